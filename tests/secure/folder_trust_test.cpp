// The data folder's trust rule over descriptors (every case, on every platform), and the real check
// on the platform at hand: a folder planted or opened up by another account is moved aside whole
// and a fresh one made, while a folder we made earlier keeps its files.
#include <gtest/gtest.h>

#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/log.h"
#include "platform/folder_facts.h"
#include "platform/test_paths.h"
#include "secure/folder_rights.h"
#include "secure/folder_trust.h"

namespace corvane::secure {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempDir;

constexpr std::string_view kOwnSid = "S-1-5-21-7-8-9-1000";

struct DescriptorCase {
  const char* name;
  std::string_view sddl;
  bool trusted;
};

TEST(FolderTrust, DescriptorsJudgedAsTheServiceMustTrustThem) {
  const DescriptorCase cases[] = {
      {"fresh folder", kDataFolderSddl, true},
      {"earlier versions' folder after icacls", "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
       true},
      {"earlier versions' file after /reset", "O:BAD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)", true},
      {"owned by the system account", "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true},
      {"full SIDs instead of aliases", "O:S-1-5-32-544D:P(A;;FA;;;S-1-5-18)(A;;FA;;;S-1-5-32-544)",
       true},
      {"users may read", "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", true},
      {"users may read (codes)", "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FR;;;BU)(A;;FX;;;WD)", true},
      {"a deny entry for everyone", "O:BAD:P(D;;FA;;;WD)(A;OICI;FA;;;BA)", true},
      {"creator owner handed down only", "O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)", true},
      {"our own elevated user owns it", "O:S-1-5-21-7-8-9-1000D:P(A;OICI;FA;;;S-1-5-21-7-8-9-1000)",
       true},
      {"owned by another user", "O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
      {"owned by the users group", "O:BUD:P(A;OICI;FA;;;BA)", false},
      {"no owner", "D:P(A;OICI;FA;;;BA)", false},
      {"everyone full control", "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)", false},
      {"a user-made folder under ProgramData",
       "O:S-1-5-21-1-2-3-1001D:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIIOID;GA;;;CO)"
       "(A;OICIID;0x1200a9;;;BU)(A;CIID;DCLCRPCR;;;BU)",
       false},
      {"users may add files", "O:BAD:P(A;OICI;FA;;;BA)(A;CI;DCLC;;;BU)", false},
      {"users may write (mask)", "O:BAD:P(A;OICI;FA;;;BA)(A;;0x2;;;BU)", false},
      {"users may delete", "O:BAD:P(A;OICI;FA;;;BA)(A;;SD;;;BU)", false},
      {"users may change the rights", "O:BAD:P(A;OICI;FA;;;BA)(A;;WD;;;BU)", false},
      {"users may take ownership", "O:BAD:P(A;OICI;FA;;;BA)(A;;WO;;;BU)", false},
      {"users generic write", "O:BAD:P(A;OICI;FA;;;BA)(A;;GW;;;AU)", false},
      {"everyone handed down", "O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;FA;;;WD)", false},
      {"another user full control", "O:BAD:P(A;;FA;;;BA)(A;;FA;;;S-1-5-21-1-2-3-1001)", false},
      {"an unknown right code", "O:BAD:P(A;OICI;FA;;;BA)(A;;QQ;;;BU)", false},
      {"a NULL DACL", "O:BAD:NO_ACCESS_CONTROL", false},
      {"no DACL part", "O:BAG:SY", false},
      {"not SDDL", "garbage", false},
      {"a cut entry", "O:BAD:P(A;OICI;FA;;;BA", false},
  };
  const TrustedAccounts trusted{.ownElevatedUserSid = std::string(kOwnSid)};
  for (const auto& c : cases) {
    const EntryFacts entry{.relativePath = "", .reparsePoint = false, .sddl = std::string(c.sddl)};
    const std::string why = WhyDistrusted(entry, trusted);
    EXPECT_EQ(why.empty(), c.trusted) << c.name << ": " << why;
  }
}

TEST(FolderTrust, OwnUserCountsOnlyWhenElevatedAndReparsePointsNever) {
  const std::string ownFolder = "O:S-1-5-21-7-8-9-1000D:P(A;;FA;;;S-1-5-21-7-8-9-1000)";
  const EntryFacts entry{.relativePath = "", .reparsePoint = false, .sddl = ownFolder};
  EXPECT_FALSE(WhyDistrusted(entry, {.ownElevatedUserSid = ""}).empty());

  const EntryFacts link{
      .relativePath = "ca", .reparsePoint = true, .sddl = std::string(kDataFolderSddl)};
  EXPECT_FALSE(WhyDistrusted(link, {}).empty());
  const EntryFacts unreadable{.relativePath = "ca", .reparsePoint = false, .sddl = std::nullopt};
  EXPECT_FALSE(WhyDistrusted(unreadable, {}).empty());
}

TEST(FolderTrust, TreeReasonNamesTheFirstUntrustedEntry) {
  const std::vector<EntryFacts> tree = {
      {.relativePath = "", .reparsePoint = false, .sddl = std::string(kDataFolderSddl)},
      {.relativePath = "ca", .reparsePoint = false, .sddl = std::string(kDataFolderSddl)},
      {.relativePath = "ca/corvane-ca.pem",
       .reparsePoint = false,
       .sddl = "O:S-1-5-21-1-2-3-1001D:(A;;FA;;;S-1-5-21-1-2-3-1001)"},
  };
  const std::string why = WhyTreeDistrusted(tree, {});
  EXPECT_TRUE(why.starts_with("ca/corvane-ca.pem: ")) << why;
  EXPECT_EQ(WhyTreeDistrusted({tree[0], tree[1]}, {}), "");
}

// What the platform reads for a folder we made must pass our own rule, or every start would move
// the data folder aside.
TEST(CheckDataDir, FolderWeMakeIsTrustedAndKeepsItsFiles) {
  TempDir tmp;
  const fs::path data = tmp.path() / "Corvane";
  std::optional<MovedAside> moved;
  ASSERT_FALSE(ProtectDataDir(data, platform::SystemProcessRunner(), &moved));
  EXPECT_FALSE(moved);
  std::ofstream(data / "ca" / "corvane-ca.pem") << "ours";
  std::ofstream(data / "state.json") << "{}";

  auto tree = platform::InspectFolderTree(data);
  ASSERT_TRUE(tree) << tree.error().message();
  EXPECT_EQ(tree->size(), 5u);  // the folder, logs, ca, the key file, the state
  const std::string why =
      WhyTreeDistrusted(*tree, {.ownElevatedUserSid = platform::OwnElevatedUserSid()});
  EXPECT_EQ(why, "") << (*tree)[0].sddl.value_or("(okunamadı)");

  ASSERT_FALSE(ProtectDataDir(data, platform::SystemProcessRunner(), &moved));
  EXPECT_FALSE(moved);
  EXPECT_TRUE(fs::exists(data / "ca" / "corvane-ca.pem"));
}

#ifndef _WIN32
// A folder planted before installation: the key in it is never reached through the data folder
// again, and the planted files stay where they were moved for an administrator to look at.
struct PlantCase {
  const char* name;
  void (*plant)(const fs::path& data);
};

void chownToNobody(const fs::path& p) {
  ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0) << p;
}

TEST(CheckDataDir, PlantedFoldersAreMovedAsideAndReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing an owner needs root";
  const PlantCase cases[] = {
      {"data folder owned by another user", [](const fs::path& d) { chownToNobody(d); }},
      {"key file owned by another user",
       [](const fs::path& d) { chownToNobody(d / "ca" / "corvane-ca.pem"); }},
      {"writable by everyone", [](const fs::path& d) { ::chmod(d.c_str(), 0777); }},
      {"ca folder writable by its group",
       [](const fs::path& d) {
         ::chown((d / "ca").c_str(), 0, 100);
         ::chmod((d / "ca").c_str(), 0770);
       }},
      {"ca folder is a link",
       [](const fs::path& d) {
         fs::rename(d / "ca", d / "elsewhere");
         fs::create_directory_symlink(d / "elsewhere", d / "ca");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path data = tmp.path() / "Corvane";
    fs::create_directories(data / "ca");
    ::chmod(data.c_str(), 0700);
    std::ofstream(data / "ca" / "corvane-ca.pem") << "planted";
    c.plant(data);

    log::LogCapture capture;
    std::optional<MovedAside> moved;
    ASSERT_FALSE(ProtectDataDir(data, platform::SystemProcessRunner(), &moved));
    ASSERT_TRUE(moved);
    EXPECT_FALSE(moved->why.empty());
    EXPECT_EQ(moved->to.parent_path(), tmp.path());
    EXPECT_TRUE(moved->to.filename().string().starts_with("Corvane.untrusted-")) << moved->to;
    EXPECT_TRUE(fs::is_symlink(moved->to / "ca") ||
                fs::exists(moved->to / "ca" / "corvane-ca.pem"));
    EXPECT_FALSE(fs::exists(data / "ca" / "corvane-ca.pem"));
    struct stat st {};
    ASSERT_EQ(::lstat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_directory(data / "ca"));
    bool logged = false;
    for (const std::string& line : capture.Lines()) {
      logged |= line.find("veri dizinine güvenilmiyor") != std::string::npos;
    }
    EXPECT_TRUE(logged);

    // The fresh folder is ours: the next start keeps it.
    std::optional<MovedAside> again;
    ASSERT_FALSE(ProtectDataDir(data, platform::SystemProcessRunner(), &again));
    EXPECT_FALSE(again);
  }
}

#endif

}  // namespace
}  // namespace corvane::secure

#include "secure/folder_trust.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace corvane::secure {
namespace {

// The well-known aliases SDDL writes instead of a SID.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kAliases{{
    {"SY", "S-1-5-18"},     {"BA", "S-1-5-32-544"}, {"BU", "S-1-5-32-545"}, {"BG", "S-1-5-32-546"},
    {"PU", "S-1-5-32-547"}, {"AO", "S-1-5-32-548"}, {"SO", "S-1-5-32-549"}, {"BO", "S-1-5-32-551"},
    {"RU", "S-1-5-32-554"}, {"RD", "S-1-5-32-555"}, {"WD", "S-1-1-0"},      {"AU", "S-1-5-11"},
    {"CO", "S-1-3-0"},      {"CG", "S-1-3-1"},      {"OW", "S-1-3-4"},      {"IU", "S-1-5-4"},
    {"NU", "S-1-5-2"},      {"SU", "S-1-5-6"},      {"AN", "S-1-5-7"},      {"LS", "S-1-5-19"},
    {"NS", "S-1-5-20"},     {"AC", "S-1-15-2-1"},
}};

// Rights written as two-letter codes.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 23> kRightCodes{{
    {"GA", 0x10000000}, {"GR", 0x80000000}, {"GW", 0x40000000}, {"GX", 0x20000000},
    {"RC", 0x00020000}, {"SD", 0x00010000}, {"WD", 0x00040000}, {"WO", 0x00080000},
    {"RP", 0x00000010}, {"WP", 0x00000020}, {"CC", 0x00000001}, {"DC", 0x00000002},
    {"LC", 0x00000004}, {"SW", 0x00000008}, {"LO", 0x00000080}, {"DT", 0x00000040},
    {"CR", 0x00000100}, {"FA", 0x001F01FF}, {"FR", 0x00120089}, {"FW", 0x00120116},
    {"FX", 0x001200A0}, {"KA", 0x000F003F}, {"KW", 0x00020006},
}};

// Rights that let an account change what the service reads: write or append data, add files or
// folders, delete children, delete, change the rights or the owner, and the generic forms that
// include them.
constexpr std::uint32_t kChangingRights = 0x00000002 | 0x00000004 | 0x00000040 | 0x00010000 |
                                          0x00040000 | 0x00080000 | 0x02000000 | 0x10000000 |
                                          0x40000000;

// Placeholders that stand for whoever creates an object inside; only the creator (one of the
// accounts allowed to create there) gets their rights.
constexpr std::array<std::string_view, 3> kCreatorSids{"S-1-3-0", "S-1-3-1", "S-1-3-4"};

std::string resolveSid(std::string_view text) {
  for (const auto& [alias, sid] : kAliases) {
    if (text == alias) return std::string(sid);
  }
  return std::string(text);
}

std::optional<std::uint32_t> parseRights(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) {
    if (text.size() == 2 || text.size() > 10) return std::nullopt;
    std::uint32_t mask = 0;
    for (char c : text.substr(2)) {
      int digit = (c >= '0' && c <= '9')   ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                           : -1;
      if (digit < 0) return std::nullopt;
      mask = mask << 4 | static_cast<std::uint32_t>(digit);
    }
    return mask;
  }
  if (text.size() % 2 != 0) return std::nullopt;
  std::uint32_t mask = 0;
  for (size_t i = 0; i < text.size(); i += 2) {
    bool known = false;
    for (const auto& [code, bits] : kRightCodes) {
      if (text.substr(i, 2) == code) {
        mask |= bits;
        known = true;
      }
    }
    // A code this table lacks may grant anything: count it as every right.
    if (!known) mask |= 0xFFFFFFFF;
  }
  return mask;
}

std::vector<std::string_view> splitFields(std::string_view ace) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= ace.size(); ++i) {
    if (i == ace.size() || ace[i] == ';') {
      out.push_back(ace.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

Result<AccessEntry> parseAce(std::string_view ace) {
  const auto fields = splitFields(ace);
  if (fields.size() < 6) return fail(errText(fmt::format("erişim girdisi okunamadı: ({})", ace)));
  AccessEntry entry;
  const std::string_view type = fields[0];
  if (type == "A" || type == "OA" || type == "XA" || type == "ZA") {
    entry.allow = true;
  } else {
    entry.allow = false;  // deny, audit and label entries grant nothing
  }
  for (size_t i = 0; i + 1 < fields[1].size(); i += 2) {
    if (fields[1].substr(i, 2) == "IO") entry.inheritOnly = true;
  }
  const auto mask = parseRights(fields[2]);
  if (!mask) return fail(errText(fmt::format("erişim hakları okunamadı: ({})", ace)));
  entry.mask = *mask;
  entry.sid = resolveSid(fields[5]);
  return entry;
}

// The DACL part after "D:": flags, then entries in parentheses.
Result<std::optional<std::vector<AccessEntry>>> parseDacl(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] != '(') ++i;
  const std::string_view flags = text.substr(0, i);
  if (flags.find("NO_ACCESS_CONTROL") != std::string_view::npos) {
    return std::optional<std::vector<AccessEntry>>();
  }
  std::vector<AccessEntry> entries;
  while (i < text.size()) {
    if (text[i] != '(') return fail(errText("erişim listesi okunamadı"));
    const size_t close = text.find(')', i);
    if (close == std::string_view::npos) return fail(errText("erişim listesi okunamadı"));
    auto entry = parseAce(text.substr(i + 1, close - i - 1));
    if (!entry) return fail(entry.error());
    entries.push_back(std::move(*entry));
    i = close + 1;
  }
  return std::optional<std::vector<AccessEntry>>(std::move(entries));
}

bool isOurs(std::string_view sid, const TrustedAccounts& trusted) {
  return sid == kSystemSid || sid == kAdministratorsSid ||
         (!trusted.ownElevatedUserSid.empty() && sid == trusted.ownElevatedUserSid);
}

bool isCreatorPlaceholder(std::string_view sid) {
  for (std::string_view creator : kCreatorSids) {
    if (sid == creator) return true;
  }
  return false;
}

}  // namespace

Result<Descriptor> ParseSddl(std::string_view sddl) {
  // Split at the part markers that stand outside parentheses.
  std::vector<std::pair<char, std::string_view>> parts;
  int depth = 0;
  size_t start = std::string_view::npos;
  char kind = 0;
  for (size_t i = 0; i < sddl.size(); ++i) {
    const char c = sddl[i];
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (depth == 0 && i + 1 < sddl.size() && sddl[i + 1] == ':' &&
        (c == 'O' || c == 'G' || c == 'D' || c == 'S')) {
      if (kind != 0) parts.emplace_back(kind, sddl.substr(start, i - start));
      kind = c;
      start = i + 2;
      ++i;
    }
  }
  if (kind == 0 || depth != 0) return fail(errText("güvenlik tanımı okunamadı"));
  parts.emplace_back(kind, sddl.substr(start));

  Descriptor d;
  for (const auto& [part, text] : parts) {
    if (part == 'O') d.owner = resolveSid(text);
    if (part == 'D') {
      auto dacl = parseDacl(text);
      if (!dacl) return fail(dacl.error());
      d.dacl = std::move(*dacl);
    }
  }
  return d;
}

std::string WhyDistrusted(const EntryFacts& entry, const TrustedAccounts& trusted) {
  if (entry.reparsePoint) return "bağlantı noktası (junction ya da sembolik bağ)";
  if (!entry.sddl) return "güvenlik tanımı okunamadı";
  auto d = ParseSddl(*entry.sddl);
  if (!d) return d.error().message();
  if (d->owner.empty()) return "sahibi okunamadı";
  if (!isOurs(d->owner, trusted)) return fmt::format("sahibi başka bir hesap: {}", d->owner);
  if (!d->dacl) return "erişim listesi yok: herkes değiştirebilir";
  for (const AccessEntry& e : *d->dacl) {
    if (!e.allow || (e.mask & kChangingRights) == 0 || isOurs(e.sid, trusted)) continue;
    if (e.inheritOnly && isCreatorPlaceholder(e.sid)) continue;
    return fmt::format("başka bir hesap değiştirebilir: {}", e.sid);
  }
  return {};
}

std::string WhyTreeDistrusted(const std::vector<EntryFacts>& tree, const TrustedAccounts& trusted) {
  for (const EntryFacts& entry : tree) {
    std::string why = WhyDistrusted(entry, trusted);
    if (!why.empty()) {
      return entry.relativePath.empty() ? why : fmt::format("{}: {}", entry.relativePath, why);
    }
  }
  return {};
}

}  // namespace corvane::secure

// The file form of the registry stand-in: one hive (HKLM, or one user's hive below HKU) as one
// JSON document. Reading is strict, so that a damaged file is reported instead of being
// half-understood and then overwritten. A hive deeper than regtree::kMaxKeyDepth is refused when
// encoding, and the parser accepts every depth up to it, so whatever was saved can be read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/registry_tree.h"

namespace corvane::platform::regtree {

struct HiveFile {
  // Absent: the hive was deleted; the file stays for its identity counter.
  std::optional<Node> Hive;
  // Above every identity this hive ever handed out.
  std::uint64_t NextId = 1;
};

Result<std::string> EncodeHive(const HiveFile& file);
Result<HiveFile> DecodeHive(std::string_view text);

}  // namespace corvane::platform::regtree

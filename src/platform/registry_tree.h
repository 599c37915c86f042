// The registry as a tree of keys held in memory, and a Registry over any store that can show and
// change such a tree. The in-memory fake and the POSIX file store share it, so that both follow
// the Win32 registry's rules for case, order, the current user's hive and deleted handles.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/registry.h"

namespace corvane::platform::regtree {

enum class ValueType { String, DWord };

struct Value {
  std::string Name;
  ValueType Type = ValueType::String;
  std::string Text;
  std::uint32_t Number = 0;
};

struct Node {
  // Unique over the tree's whole life, so that a handle can tell its key from a new one of the
  // same name created after a delete.
  std::uint64_t Id = 0;
  std::string Name;
  std::vector<Value> Values;
  std::vector<Node> Keys;  // ordered by FoldName
  std::string Security;    // SDDL as last set; empty when never set
};

struct Tree {
  Node Machine{1, "HKLM", {}, {}, {}};
  Node Users{2, "HKU", {}, {}, {}};
  std::uint64_t NextId = 3;
};

// The deepest key below a hive root (for HKCU the user's SID counts as the first level), as on
// Windows; deeper paths are refused before anything is changed.
inline constexpr size_t kMaxKeyDepth = 512;

// The name as the registry compares it: every character mapped to upper case.
std::string FoldName(std::string_view name);
bool SameName(std::string_view a, std::string_view b);

// Where a tree lives. View shows the current tree; Update hands out the tree for a change that is
// kept only when the function returns no error. Both are atomic against each other.
class Store {
 public:
  virtual ~Store() = default;
  virtual Error View(const std::function<Error(const Tree&)>& fn) = 0;
  virtual Error Update(const std::function<Error(Tree&)>& fn) = 0;
};

// A registry over `store`. HKCU is the hive HKU\<currentUserSid>, as on Windows.
std::unique_ptr<Registry> NewTreeRegistry(std::shared_ptr<Store> store, std::string currentUserSid);

}  // namespace corvane::platform::regtree

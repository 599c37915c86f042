// The file form of the registry stand-in: the whole tree as one JSON document. Reading is strict,
// so that a damaged file is reported instead of being half-understood and then overwritten.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/registry_tree.h"

namespace corvane::platform::regtree {

std::string EncodeTree(const Tree& tree);
Result<Tree> DecodeTree(std::string_view text);

}  // namespace corvane::platform::regtree

#include "analyzer/pattern_locator.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace corvane::analyzer::detail {
namespace {

// How long a match of each entry can be: `fixedBytes` for its bounded parts (four bytes per
// character wherever case folding may bring in multi-byte letters) plus, for each of its
// `unboundedParts` (\s*, \s+, \S+, [^\s]+, \p{L}*, {16,} and the like), one run of whitespace or
// of non-whitespace bytes of the text.
struct LengthBound {
  size_t unboundedParts;
  size_t fixedBytes;
};
constexpr LengthBound kLengthBounds[tables::kPatternCount] = {
    {0, 11},   // 1: eleven digits
    {0, 188},  // 2: keyword, up to 25 characters, eleven digits (47 characters)
    {5, 64},   // 3: two \p{L}* and three \s* around "doğ", "tarih" and the date
    {7, 26},   // 4: "TR", 24 digits, seven \s*
    {0, 32},   // 5
    {0, 19},   // 6
    {1, 22},   // 7: one \s*
    {0, 35},   // 8
    {1, 0},    // 9: an e-mail address is one run of non-whitespace bytes
    {2, 48},   // 10: \s+ after "bearer", the key run
    {1, 3},    // 11: "sk-", the key run
    {4, 64},   // 12: \s* in "pin kod", \s* twice, \S{4,}
    {1, 64},   // 13: [^\s]+
    {3, 64},   // 14: \s* twice, \S+
};

// Matches longer than this are not worth locating: the bounded searches would overlap too much.
constexpr size_t kMaxLocatedLength = 2 * PatternLocator::kBlock;

// An upper bound of the longest run of whitespace bytes (\s: tab, line feed, form feed, carriage
// return, space) and of the longest run of other bytes. The text is read eight bytes at a time: a
// run of r bytes covers at least (r - 14) / 8 whole words that hold only bytes of its kind.
size_t longestRunBound(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  // High bit of each byte of x that is zero, exactly.
  auto zeroBytes = [](uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); };
  size_t longest = 0, run = 0;
  int previous = -1;  // kind of the previous word: 0 no whitespace, 1 only whitespace
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t v;
    std::memcpy(&v, text.data() + i, 8);
    const uint64_t space = zeroBytes(v ^ (kOnes * ' ')) | zeroBytes(v ^ (kOnes * '\n')) |
                           zeroBytes(v ^ (kOnes * '\t')) | zeroBytes(v ^ (kOnes * '\r')) |
                           zeroBytes(v ^ (kOnes * '\f'));
    const int kind = space == 0 ? 0 : space == kHigh ? 1 : -1;
    run = kind >= 0 && kind == previous ? run + 1 : (kind >= 0 ? 1 : 0);
    previous = kind;
    longest = std::max(longest, run);
  }
  return 8 * longest + 14;
}

// Entry 9 (e-mail) has no lead: every address contains an "@", at most a run of non-whitespace
// bytes after its start.
constexpr size_t kEmail = 8;

}  // namespace

PatternLocator::PatternLocator(std::string_view text, const PatternMask& entries)
    : text_(text), maxLength_(tables::kPatternCount, 0) {
  const CompiledTables& t = compiledTables();
  if (text.size() < kMinText) return;
  PatternMask wanted;
  for (size_t i = 0; i < tables::kPatternCount; ++i) {
    wanted[i] = entries.test(i) && (t.leadOfPattern[i] >= 0 || i == kEmail);
  }
  if (wanted.none()) return;
  const size_t run = longestRunBound(text);
  for (size_t i = 0; i < tables::kPatternCount; ++i) {
    if (!wanted.test(i)) continue;
    const LengthBound& b = kLengthBounds[i];
    const size_t length = b.fixedBytes + b.unboundedParts * run;
    if (b.unboundedParts > 0 && run > kMaxLocatedLength) continue;
    if (length > kMaxLocatedLength) continue;
    maxLength_[i] = length;
    located_.set(i);
  }
  if (located_.none()) return;
  // A block is marked for an entry when the entry's lead matches in the block's window: the
  // block, kMaxPatternLeadBytes after it, and one byte on each side for word boundaries. Every
  // match starts with a lead lying inside the window of the block where the match starts.
  const size_t blocks = (text.size() + kBlock - 1) / kBlock;
  marks_.resize(blocks);
  if (located_.test(kEmail)) {
    // An "@" at `at` can belong to an address starting in blocks at/kBlock back to
    // (at - reach)/kBlock.
    const size_t reach = maxLength_[kEmail];
    for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
      const size_t first = at >= reach ? (at - reach) / kBlock : 0;
      for (size_t k = first; k <= at / kBlock; ++k) marks_[k].set(kEmail);
    }
  }
  PatternMask byLead = located_;
  byLead.reset(kEmail);
  if (byLead.none()) return;
  for (size_t k = 0; k < blocks; ++k) {
    const size_t begin = k == 0 ? 0 : k * kBlock - 1;
    const size_t end = std::min(text.size(), (k + 1) * kBlock + kMaxPatternLeadBytes + 1);
    const auto leads =
        matchSet<tables::kPatternCount>(*t.patternLeads, text.substr(begin, end - begin));
    for (size_t i = 0; i < tables::kPatternCount; ++i) {
      if (byLead.test(i) && leads.test(static_cast<size_t>(t.leadOfPattern[i]))) {
        marks_[k].set(i);
      }
    }
  }
}

size_t PatternLocator::maxMatchLength(size_t entry, std::string_view text) {
  if (entry >= tables::kPatternCount) return std::string_view::npos;
  const LengthBound& b = kLengthBounds[entry];
  return b.fixedBytes + b.unboundedParts * longestRunBound(text);
}

PatternLocator::Range PatternLocator::next(size_t entry, size_t pos) const {
  Range r;
  if (pos > text_.size()) return r;
  if (!located_.test(entry)) {
    r = {true, pos, text_.size() + 1, text_.size()};
    return r;
  }
  size_t k = pos / kBlock;
  while (k < marks_.size() && !marks_[k].test(entry)) ++k;
  if (k >= marks_.size()) return r;
  size_t end = k + 1;
  while (end < marks_.size() && marks_[end].test(entry)) ++end;
  r.found = true;
  r.start = std::max(pos, k * kBlock);
  r.stop = std::min(text_.size() + 1, end * kBlock);
  // A match starting before `stop` is no longer than maxLength_, so it ends by stop - 1 + length.
  r.limit = std::min(text_.size(), r.stop - 1 + maxLength_[entry]);
  return r;
}

}  // namespace corvane::analyzer::detail

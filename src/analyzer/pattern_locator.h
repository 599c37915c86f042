// Tells the pattern layer where, in a long text, the next match of an entry can start and how far
// it can reach, so that its scan skips stretches without a possible match and yet finds exactly
// the matches a scan of the whole text finds.
#pragma once

#include <string_view>
#include <vector>

#include "analyzer/compiled_tables.h"

namespace corvane::analyzer::detail {

class PatternLocator {
 public:
  // Texts are cut into blocks of kBlock bytes; shorter texts than kMinText are scanned whole.
  static constexpr size_t kBlock = 4096;
  static constexpr size_t kMinText = 8 * kBlock;

  // `entries`: the entries that match somewhere in `text` (the others are never asked about).
  PatternLocator(std::string_view text, const PatternMask& entries);

  // Where to look for the next match of `entry` that starts at or after `pos`: it can only start
  // in [start, stop), and then it ends at or before `limit`. A match found by searching
  // [start, limit) that starts before `stop` is the match a search of the whole rest of the text
  // finds; when none is found, the search continues from `stop`. `found` is false when no match
  // can start at or after `pos`.
  struct Range {
    bool found = false;
    size_t start = 0;
    size_t stop = 0;
    size_t limit = 0;
  };
  Range next(size_t entry, size_t pos) const;

  // An upper bound of the byte length of any match of `entry` in `text`; npos for an entry whose
  // matches are not bounded by their parts (e-mail).
  static size_t maxMatchLength(size_t entry, std::string_view text);

 private:
  std::string_view text_;
  PatternMask located_;             // entries whose matches are bounded in this text
  std::vector<size_t> maxLength_;   // per entry, bytes
  std::vector<PatternMask> marks_;  // per block: entries with a lead in the block's window
};

}  // namespace corvane::analyzer::detail

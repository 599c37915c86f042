// Masking the values the detectors matched wherever a model's free text repeats them. The model
// reads the whole prompt and may quote what it found ("e-posta ali@ornek.com paylaşılmış") into
// its reason, which becomes a block event's reason, a pop-up and a line of the console's
// heartbeat: every value is shown there only masked, in maskValue's shape.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::analyzer {

// Longest part of a value that is sought; a longer value is sought by its start, which is all a
// cut reason can show of it.
inline constexpr size_t kMaxSoughtBytes = 1024;
// Parts of a value shorter than this are not sought on their own (a whole value always is).
inline constexpr size_t kMinSoughtPartChars = 4;

// What is sought for the values: each value whole and, since a model repeats a secret rather than
// its label ("şifre: gizli123", "KEY=abc..."), each part after the first ":" or "=" of a value,
// parts split at white space, ":", "=" and ";".
std::vector<std::string> SoughtForms(std::span<const std::string> values);

// The byte spans of `text` where a sought form appears, compared without regard to case (Turkish
// lower-casing and ASCII folding, so "ALİ" matches "ali") and ignoring spaces and hyphens, as
// maskValue does. A form that begins (ends) with a letter or digit counts only where no letter or
// digit stands right before (after) it, so a short keyword does not eat into longer words. The
// spans are sorted and do not overlap.
std::vector<std::pair<size_t, size_t>> FindValueSpans(std::string_view text,
                                                      std::span<const std::string> forms);

// How a found value is shown: maskValue's shape, counted in characters rather than bytes, so that
// the text stays valid UTF-8 ("AYŞE" gives "****", "ali@ornek.com" gives "al*********om").
std::string MaskedForm(std::string_view value);

// `text` with every span of FindValueSpans(text, SoughtForms(values)) replaced by MaskedForm of it.
std::string MaskFindingValues(std::string_view text, std::span<const std::string> values);

}  // namespace corvane::analyzer

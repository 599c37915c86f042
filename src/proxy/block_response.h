// The answers given in place of a blocked request: the HTML block page for browsers, the JSON
// error for programmatic callers, and the finding labels both show.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analyzer/finding.h"

namespace corvane::proxy {

inline constexpr int kBlockStatus = 403;
inline constexpr std::string_view kJSONContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kHTMLContentType = "text/html; charset=utf-8";
inline constexpr std::string_view kBlockErrorType = "content_blocked";
inline constexpr std::string_view kBlockMessage = "Corvane: İçerik güvenlik politikasına aykırı.";
inline constexpr std::string_view kReasonSeparator = "; ";
// Rule findings read "Kurumsal — Finansal Veri"; the label is the part before this.
inline constexpr std::string_view kDetailSeparator = " — ";

// Distinct labels of the findings in order of first occurrence; a label is the description cut
// before the first " — ".
std::vector<std::string> uniqueDescriptions(const std::vector<analyzer::Finding>& findings);

// "&", "<" and ">" as entities, in that order. For element content only: quotes stay.
std::string escapeHTML(std::string_view text);

// The Turkish block page for the host (without port) and the labels.
std::string buildBlockedHTML(std::string_view host, const std::vector<std::string>& labels);

// {"error":{"message":...,"reason":...,"type":"content_blocked"}}, compact, members sorted, with
// "<", ">" and "&" escaped as \u003c, \u003e, \u0026.
std::string buildBlockedJSON(std::string_view reason);

}  // namespace corvane::proxy

#include "analyzer/compiled_tables.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "analyzer/rules_detector.h"
#include "common/ascii.h"

namespace corvane::analyzer::detail {
namespace {

// A table expression that does not compile is a defect of the build: stop at once.
[[noreturn]] void badExpression(std::string_view source, const std::string& error) {
  std::fprintf(stderr, "[analyzer] ifade derlenemedi: %.*s: %s\n", static_cast<int>(source.size()),
               source.data(), error.c_str());
  std::abort();
}

std::unique_ptr<const RE2> compile(std::string_view source) {
  auto re = std::make_unique<const RE2>(re2::StringPiece(source.data(), source.size()),
                                        expressionOptions());
  if (!re->ok()) badExpression(source, re->error());
  return re;
}

// A set's DFA follows all of its expressions at once; it gets twice the room of a single
// expression. The memory is only taken as states are needed; when a hostile text fills it, the
// DFA starts over with an empty cache (slower, same answer), so four sets stay within 64 MiB.
constexpr int64_t kSetMaxMem = int64_t{16} << 20;

std::unique_ptr<RE2::Set> compileSet(const std::vector<std::string>& sources) {
  RE2::Options options = expressionOptions();
  options.set_max_mem(kSetMaxMem);
  auto set = std::make_unique<RE2::Set>(options, RE2::UNANCHORED);
  for (const std::string& source : sources) {
    std::string error;
    if (set->Add(source, &error) < 0) badExpression(source, error);
  }
  if (!set->Compile()) badExpression("RE2::Set", "derlenemedi");
  return set;
}

// --- Gate expressions -------------------------------------------------------------------------
//
// The gate of a rule runs on F = asciiFold(turkishLower(text)) and must match there whenever the
// rule matches in one of its three tries. Character by character:
//  - lowering keeps every character within its own case-folding class, except "I" -> "ı" and
//    "İ" -> "i"; folding then maps the 12 Turkish letters to ASCII. A case-insensitive atom of the
//    rule that accepts a character c (or its lowering) therefore accepts its image in F once the
//    atom itself is folded; "I" and "İ" both end up as "i", which the folded atoms accept wherever
//    the original accepted "I", "ı" or "i";
//  - only word boundaries can break: a character that is not an ASCII word character in the text
//    or in its lowering but is one in F (a Turkish letter, "İ", "I" once lowered, the Kelvin sign)
//    always lands on one of kFoldTargets. So a boundary of any try at a position implies, in F,
//    a boundary there or a neighbour in kFoldTargets.
// The gate is the folded expression, made case-insensitive, in which a boundary next to a literal
// ASCII letter or digit outside kFoldTargets becomes "boundary, or one consumed character from
// kFoldTargets on the other side" (only at the very start or end of an expression, where consuming
// a neighbour cannot disturb the rest), and every other boundary is dropped. Tests check the
// character facts above against the linked case tables for every code point.
constexpr std::string_view kFoldTargets = "cgiosuk";
constexpr std::string_view kRelaxedBoundary = "(?:\\b|[cgiosuk])";

bool asciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A literal whose every case variant is an ASCII word character that no other character folds to.
bool boundaryKeepingLetter(char c) {
  return asciiAlnum(c) && kFoldTargets.find(AsciiLower(c)) == std::string_view::npos;
}

bool keepsLeadingBoundary(std::string_view alt) {
  if (alt.empty() || !boundaryKeepingLetter(alt[0])) return false;
  return alt.size() == 1 || std::string_view("?*+{").find(alt[1]) == std::string_view::npos;
}

bool keepsTrailingBoundary(std::string_view alt) {
  if (alt.empty() || !boundaryKeepingLetter(alt.back())) return false;
  return alt.size() == 1 || alt[alt.size() - 2] != '\\';
}

// Walks an expression source, telling for each position whether it is inside a character class
// and skipping escapes whole.
template <typename Visit>
void walkSource(std::string_view s, Visit visit) {
  bool inClass = false;
  for (size_t i = 0; i < s.size();) {
    const size_t len = (s[i] == '\\' && i + 1 < s.size()) ? 2 : 1;
    const std::string_view token = s.substr(i, len);
    visit(i, token, inClass);
    if (len == 1) {
      if (!inClass && s[i] == '[') {
        inClass = true;
        // A "]" right after "[" or "[^" is a literal.
        size_t j = i + 1;
        if (j < s.size() && s[j] == '^') ++j;
        if (j < s.size() && s[j] == ']') {
          for (size_t k = i + 1; k <= j; ++k) visit(k, s.substr(k, 1), true);
          i = j + 1;
          continue;
        }
      } else if (inClass && s[i] == ']') {
        inClass = false;
      }
    }
    i += len;
  }
}

std::string withoutBoundaries(std::string_view s) {
  std::string out;
  walkSource(s, [&](size_t, std::string_view token, bool inClass) {
    if (!inClass && token == "\\b") return;
    out.append(token);
  });
  return out;
}

// Position of the ")" closing the group opened at `open`, or npos.
size_t closingParen(std::string_view s, size_t open) {
  int depth = 0;
  size_t close = std::string_view::npos;
  walkSource(s, [&](size_t i, std::string_view token, bool inClass) {
    if (close != std::string_view::npos || inClass || i < open || token.size() != 1) return;
    if (token == "(") ++depth;
    if (token == ")" && --depth == 0) close = i;
  });
  return close;
}

std::vector<std::string_view> topLevelAlternatives(std::string_view s) {
  std::vector<std::string_view> alts;
  int depth = 0;
  size_t start = 0;
  walkSource(s, [&](size_t i, std::string_view token, bool inClass) {
    if (inClass || token.size() != 1) return;
    if (token == "(") ++depth;
    if (token == ")") --depth;
    if (token == "|" && depth == 0) {
      alts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  });
  alts.push_back(s.substr(start));
  return alts;
}

}  // namespace

RE2::Options expressionOptions() {
  RE2::Options options;  // UTF-8, leftmost-first, Perl classes and \b, \p{..}
  options.set_log_errors(false);
  return options;
}

std::string ruleGateSource(std::string_view ruleSource) {
  const std::string folded = asciiFold(ruleSource);
  std::string_view body = folded;
  std::string flags = "i";
  if (body.starts_with("(?")) {
    const size_t close = body.find(')');
    const std::string_view group = body.substr(2, close - 2);
    bool onlyFlags = close != std::string_view::npos && !group.empty();
    for (char c : group) onlyFlags &= (c >= 'a' && c <= 'z');
    if (onlyFlags) {
      flags = std::string(group);
      if (flags.find('i') == std::string::npos) flags.push_back('i');
      body.remove_prefix(close + 1);
    }
  }
  std::string gate = "(?" + flags + ")";
  // "\b(a|b|...)\b": distribute the two boundaries over the alternatives, relaxed per alternative.
  if (body.starts_with("\\b(") && body.ends_with(")\\b") &&
      closingParen(body, 2) == body.size() - 3) {
    gate += "(?:";
    bool first = true;
    for (std::string_view alt : topLevelAlternatives(body.substr(3, body.size() - 6))) {
      if (!first) gate += '|';
      first = false;
      if (keepsLeadingBoundary(alt)) gate += kRelaxedBoundary;
      gate += withoutBoundaries(alt);
      if (keepsTrailingBoundary(alt)) gate += kRelaxedBoundary;
    }
    gate += ')';
    return gate;
  }
  return gate + withoutBoundaries(body);
}

namespace {

CompiledTables* compileTables(tables::Profile profile) {
  auto* t = new CompiledTables;
  const tables::Tables& source = tables::TablesFor(profile);
  t->source = &source;
  std::vector<std::string> patternSources;
  for (size_t i = 0; i < source.patterns.size(); ++i) {
    const tables::PatternEntry& entry = source.patterns[i];
    t->patterns.push_back(compile(entry.source));
    // The sets only choose which rows to try, so what every match contains serves them as well.
    patternSources.emplace_back(source.patternNeeds[i].empty() ? entry.source
                                                               : source.patternNeeds[i]);
  }
  std::vector<std::string> ruleSources, foldedSources, gateSources;
  for (size_t i = 0; i < source.rules.size(); ++i) {
    const tables::RuleEntry& rule = source.rules[i];
    t->rules.push_back(compile(rule.source));
    t->foldedRules.push_back(compile(asciiFold(rule.source)));
    const std::string_view inSets = source.ruleNeeds[i].empty() ? rule.source : source.ruleNeeds[i];
    ruleSources.emplace_back(inSets);
    foldedSources.push_back(asciiFold(inSets));
    gateSources.push_back(ruleGateSource(inSets));
  }
  t->patternSet = compileSet(patternSources);
  t->ruleSet = compileSet(ruleSources);
  t->foldedRuleSet = compileSet(foldedSources);
  t->ruleGate = compileSet(gateSources);
  return t;
}

}  // namespace

const CompiledTables& compiledTables(tables::Profile profile) {
  if (profile == tables::Profile::Enhanced) {
    static const CompiledTables* const enhanced = compileTables(profile);
    return *enhanced;
  }
  static const CompiledTables* const standard = compileTables(profile);
  return *standard;
}

namespace {

// Compiles the tables while the program starts, before any analysis can run.
[[maybe_unused]] const bool kCompiledAtStart = (compiledTables(), true);

}  // namespace

bool firstMatch(const RE2& re, std::string_view text, size_t from, Span& out) {
  return firstMatch(re, text, from, text.size(), out);
}

bool firstMatch(const RE2& re, std::string_view text, size_t from, size_t to, Span& out) {
  re2::StringPiece match;
  if (!re.Match(re2::StringPiece(text.data(), text.size()), from, to, RE2::UNANCHORED, &match, 1)) {
    return false;
  }
  out.start = static_cast<size_t>(match.data() - text.data());
  out.end = out.start + match.size();
  return true;
}

}  // namespace corvane::analyzer::detail

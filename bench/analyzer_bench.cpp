// Throughput of the cheap analysis layers on generated chat text, side by side with what bounds
// them in the same run: a pass that only counts line feeds (memory speed), one RE2::Set pass with
// all pattern and rule expressions (the engine's ceiling), and the plain reference algorithm.
//
// Corpora are made by the benchmark itself from a fixed seed: ~1 MiB of clean Turkish/English
// chat prose, the same prose with personal data sprinkled in, short prompts cut from both, and
// hostile inputs (random bytes, one repeated character, a long digit run).
#include <benchmark/benchmark.h>
#include <re2/set.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyzer/compiled_tables.h"
#include "analyzer/detector_tables.h"
#include "analyzer/pipeline.h"
#include "analyzer/reference_detectors.h"
#include "analyzer/regex_detector.h"
#include "analyzer/rules_detector.h"
#include "analyzer/turkish_text.h"
#include "common/log.h"

namespace corvane::analyzer {
namespace {

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  template <size_t N>
  const char* pick(const char* const (&items)[N]) {
    return items[below(N)];
  }

 private:
  uint64_t state_;
};

// Everyday words that none of the patterns or rules reacts to.
constexpr const char* kTurkish[] = {
    "merhaba", "bugün",  "yarın",   "toplantı", "proje",      "sunum",    "ekip",      "kod",
    "sunucu",  "hata",   "çözüm",   "öneri",    "İstanbul",   "Ankara",   "İzmir",     "ışık",
    "ağaç",    "çiçek",  "gözlük",  "öğle",     "şehir",      "güzel",    "iyi",       "kötü",
    "büyük",   "küçük",  "hızlı",   "yavaş",    "bilgisayar", "uygulama", "kullanıcı", "arayüz",
    "tasarım", "metin",  "yazı",    "özet",     "çeviri",     "düzelt",   "açıkla",    "anlat",
    "yardım",  "lütfen", "neden",   "nasıl",    "nerede",     "zaman",    "saat",      "gün",
    "hafta",   "yıl",    "Türkçe",  "dil",      "kitap",      "film",     "müzik",     "yemek",
    "tarif",   "kahve",  "çay",     "deniz",    "tatil",      "yolculuk", "tren",      "uçak",
    "hava",    "durumu", "sıcak",   "soğuk",    "İYİ",        "DİKKAT",   "ÖNEMLİ",    "IRMAK",
    "için",    "ile",    "ve",      "ama",      "çünkü",      "gibi",     "daha",      "çok",
    "bir",     "bu",     "şu",      "o",        "ben",        "sen",      "biz",       "onlar",
    "geldi",   "gitti",  "yapalım", "bakalım",  "olur",       "olmaz",    "değil",     "evet",
};
constexpr const char* kEnglish[] = {
    "please", "help",    "me",       "write",   "a",        "short",    "note",    "to",
    "my",     "team",    "about",    "the",     "meeting",  "tomorrow", "I",       "think",
    "we",     "should",  "refactor", "this",    "function", "can",      "you",     "explain",
    "why",    "code",    "returns",  "null",    "summary",  "of",       "article", "translate",
    "into",   "Turkish", "thanks",   "weather", "in",       "Istanbul", "is",      "nice",
    "today",  "project", "deadline", "Friday",  "review",   "pull",     "request", "server",
    "logs",   "error",   "timeout",  "retry",   "cache",    "and",      "but",     "because",
};
constexpr const char* kEndings[] = {". ", ". ", ". ", "? ", "! ", ".\n", "\n\n", ", "};
constexpr const char* kNumbers[] = {"3", "15", "2024", "14:30", "1.5", "%20", "42"};

std::string sentence(Rng& rng) {
  const bool english = rng.below(3) == 0;
  const size_t words = 5 + rng.below(12);
  std::string s;
  for (size_t i = 0; i < words; ++i) {
    if (i > 0) s += ' ';
    if (rng.below(20) == 0) {
      s += rng.pick(kNumbers);
      continue;
    }
    std::string w = english ? rng.pick(kEnglish) : rng.pick(kTurkish);
    if (i == 0 && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
    s += w;
  }
  return s + rng.pick(kEndings);
}

std::string digits(Rng& rng, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + rng.below(10)));
  return s;
}

std::string identityNumber(Rng& rng) {
  std::string d = std::to_string(1 + rng.below(9)) + digits(rng, 8);
  int v[9];
  for (int i = 0; i < 9; ++i) v[i] = d[i] - '0';
  const int a = 7 * (v[0] + v[2] + v[4] + v[6] + v[8]) - (v[1] + v[3] + v[5] + v[7]);
  const int d10 = ((a % 10) + 10) % 10;
  int sum = d10;
  for (int x : v) sum += x;
  return d + std::to_string(d10) + std::to_string(sum % 10);
}

std::string cardNumber(Rng& rng) {
  // Appended rather than "4" + digits(...): g++ 12 warns falsely (-Wrestrict) on the latter.
  std::string d = "4";
  d += digits(rng, 14);
  for (char c = '0'; c <= '9'; ++c) {
    if (validateLuhn(d + c))
      return d.substr(0, 4) + " " + d.substr(4, 4) + " " + d.substr(8, 4) + " " + d.substr(12, 3) +
             c;
  }
  return d;
}

std::string personalItem(Rng& rng) {
  switch (rng.below(12)) {
    case 0:
      return "TC kimlik numaram " + identityNumber(rng) + " olarak kayıtlı. ";
    case 1:
      return "IBAN: TR" + digits(rng, 2) + " 0006 1005 " + digits(rng, 4) + " " + digits(rng, 4) +
             " " + digits(rng, 4) + " " + digits(rng, 2) + " hesabına yatır. ";
    case 2:
      return "Kart: " + cardNumber(rng) + " son kullanma 12/27. ";
    case 3:
      return "Beni 0532 " + digits(rng, 3) + " " + digits(rng, 2) + " " + digits(rng, 2) +
             " numarasından ara. ";
    case 4:
      return "E-postam ali.veli" + digits(rng, 2) + "@ornek.com.tr adresidir. ";
    case 5:
      return "anahtar: sk-" + digits(rng, 20) + "abcdefghijklmnopqrstuv ile çalışıyor. ";
    case 6:
      return "şifrem: Gizli" + digits(rng, 4) + "! unutma. ";
    case 7:
      return "Hasta diyabet tanısı ile tedavi görüyor. ";
    case 8:
      return "Net maaş: " + digits(rng, 2) + ".500 TL olarak ödendi. ";
    case 9:
      return "Müşteri listesi ekte gönderildi. ";
    case 10:
      return "Doğum tarihi: 12.03.1985 olarak yazılmış. ";
    default:
      return "SECRET_KEY=" + digits(rng, 12) + "xyz ayarlandı.\n";
  }
}

struct Corpora {
  std::string clean;
  std::string dirty;
  std::string randomBytes;
  std::string oneChar;
  std::string digitRun;
};

const Corpora& corpora() {
  static const Corpora c = [] {
    Corpora out;
    constexpr size_t kSize = 1 << 20;
    Rng rng(20240601);
    while (out.clean.size() < kSize) out.clean += sentence(rng);
    Rng dirtyRng(7);
    size_t nextItem = 0;
    while (out.dirty.size() < kSize) {
      if (out.dirty.size() >= nextItem) {
        out.dirty += personalItem(dirtyRng);
        nextItem = out.dirty.size() + 512 + dirtyRng.below(1536);  // one item per ~1.5 KiB
      }
      out.dirty += sentence(dirtyRng);
    }
    Rng noise(99);
    for (size_t i = 0; i < kSize; ++i) out.randomBytes.push_back(static_cast<char>(noise.next()));
    out.oneChar.assign(kSize, 'a');
    out.digitRun.assign(kSize, '7');
    return out;
  }();
  return c;
}

const std::string& corpus(int which) {
  const Corpora& c = corpora();
  switch (which) {
    case 0:
      return c.clean;
    case 1:
      return c.dirty;
    case 2:
      return c.randomBytes;
    case 3:
      return c.oneChar;
    default:
      return c.digitRun;
  }
}

constexpr const char* kCorpusNames[] = {"clean", "dirty", "random_bytes", "one_char", "digit_run"};

void setLabel(benchmark::State& state, int which) {
  state.SetLabel(kCorpusNames[which]);
}

void finish(benchmark::State& state, size_t bytesPerIteration) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytesPerIteration));
}

// --- Baselines -------------------------------------------------------------------------------

void BM_LineFeedCount(benchmark::State& state) {
  const std::string& text = corpus(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    benchmark::DoNotOptimize(lines);
  }
  setLabel(state, static_cast<int>(state.range(0)));
  finish(state, text.size());
}

const RE2::Set& allExpressions() {
  static const RE2::Set* set = [] {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(int64_t{64} << 20);
    auto* s = new RE2::Set(options, RE2::UNANCHORED);
    for (const auto& p : tables::kPatterns) s->Add(std::string(p.source), nullptr);
    for (size_t i = 0; i < tables::kRuleCount; ++i) {
      s->Add(std::string(tables::rule(i).source), nullptr);
    }
    s->Compile();
    return s;
  }();
  return *set;
}

void BM_SingleSetPass(benchmark::State& state) {
  const std::string& text = corpus(static_cast<int>(state.range(0)));
  const RE2::Set& set = allExpressions();
  std::vector<int> hits;
  for (auto _ : state) {
    set.Match(text, &hits);
    benchmark::DoNotOptimize(hits.data());
  }
  setLabel(state, static_cast<int>(state.range(0)));
  finish(state, text.size());
}

void BM_Reference(benchmark::State& state) {
  const std::string& text = corpus(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto p = reference::DetectPatterns(text);
    auto r = reference::DetectRules(text);
    benchmark::DoNotOptimize(p.data());
    benchmark::DoNotOptimize(r.data());
  }
  setLabel(state, static_cast<int>(state.range(0)));
  finish(state, text.size());
}

// --- The layers --------------------------------------------------------------------------------

void BM_PatternLayer(benchmark::State& state, tables::Profile profile) {
  const std::string& text = corpus(static_cast<int>(state.range(0)));
  const RegexDetector detector(profile);
  size_t findings = 0;
  for (auto _ : state) {
    auto f = detector.Detect(text);
    findings = f.size();
    benchmark::DoNotOptimize(f.data());
  }
  state.counters["findings"] = static_cast<double>(findings);
  setLabel(state, static_cast<int>(state.range(0)));
  finish(state, text.size());
}

void BM_RuleLayer(benchmark::State& state, tables::Profile profile) {
  const std::string& text = corpus(static_cast<int>(state.range(0)));
  const RulesDetector detector(profile);
  size_t findings = 0;
  for (auto _ : state) {
    auto f = detector.Detect(text);
    findings = f.size();
    benchmark::DoNotOptimize(f.data());
  }
  state.counters["findings"] = static_cast<double>(findings);
  setLabel(state, static_cast<int>(state.range(0)));
  finish(state, text.size());
}

// Both cheap layers through the pipeline as the engine builds it (model off). A text that the
// pattern layer blocks never reaches the rules, so for dirty text this is cheaper than the sum.
void BM_CheapPipeline(benchmark::State& state, tables::Profile profile) {
  const std::string& text = corpus(static_cast<int>(state.range(0)));
  const auto pipeline = NewPipeline(PipelineOptions{.profile = profile});
  log::LogCapture quiet;  // blocked texts write a log line per analysis
  bool blocked = false;
  for (auto _ : state) {
    AnalysisResult r = pipeline->Analyze(text);
    blocked = r.IsBlocked;
    benchmark::DoNotOptimize(r.Findings.data());
    quiet.Clear();
  }
  state.counters["blocked"] = blocked;
  setLabel(state, static_cast<int>(state.range(0)));
  finish(state, text.size());
}

// Prompts of a given size cut from the clean (range 1 = 0) or dirty (range 1 = 1) corpus, a
// different one each iteration, so that the figure is not that of one lucky slice.
void BM_CheapPipelinePrompt(benchmark::State& state, tables::Profile profile) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string& source = corpus(static_cast<int>(state.range(1)));
  std::vector<std::string> prompts;
  for (size_t offset = 0; offset + size <= source.size() && prompts.size() < 256;
       offset += source.size() / 256) {
    prompts.push_back(source.substr(offset, size));
  }
  const auto pipeline = NewPipeline(PipelineOptions{.profile = profile});
  log::LogCapture quiet;
  size_t i = 0;
  for (auto _ : state) {
    AnalysisResult r = pipeline->Analyze(prompts[i++ % prompts.size()]);
    benchmark::DoNotOptimize(r.Findings.data());
    if (i % 64 == 0) quiet.Clear();
  }
  setLabel(state, static_cast<int>(state.range(1)));
  finish(state, size);
}

void BM_ReferencePrompt(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string& source = corpus(static_cast<int>(state.range(1)));
  std::vector<std::string> prompts;
  for (size_t offset = 0; offset + size <= source.size() && prompts.size() < 256;
       offset += source.size() / 256) {
    prompts.push_back(source.substr(offset, size));
  }
  size_t i = 0;
  for (auto _ : state) {
    const std::string& p = prompts[i++ % prompts.size()];
    auto a = reference::DetectPatterns(p);
    auto b = reference::DetectRules(p);
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
  }
  setLabel(state, static_cast<int>(state.range(1)));
  finish(state, size);
}

// One enhanced rule on the dirty corpus, all three of its tries (the text, its lowering and the
// folded lowering), and the set passes that decide which rules are tried: to find the row that
// costs. "unknown" counts set passes whose automaton ran out of memory (every rule is then tried).
void BM_EnhancedRuleRow(benchmark::State& state) {
  const std::string& text = corpus(1);
  const auto& t = detail::compiledTables(tables::Profile::Enhanced);
  const size_t i = static_cast<size_t>(state.range(0));
  const std::string lower = turkishLower(text);
  const std::string folded = detail::foldedTurkishLower(text).text;
  for (auto _ : state) {
    benchmark::DoNotOptimize(RE2::PartialMatch(text, *t.rules[i]));
    benchmark::DoNotOptimize(RE2::PartialMatch(lower, *t.rules[i]));
    benchmark::DoNotOptimize(RE2::PartialMatch(folded, *t.foldedRules[i]));
  }
  state.SetLabel(std::string(t.source->rules[i].findingType));
  finish(state, text.size() * 3);
}

// One enhanced pattern row alone on the clean corpus, and the pattern set without that row: to
// find the rows that make the set pass cost.
void BM_EnhancedPatternRow(benchmark::State& state) {
  const std::string& text = corpus(0);
  const auto& t = detail::compiledTables(tables::Profile::Enhanced);
  const size_t skip = static_cast<size_t>(state.range(0));
  RE2::Options options = detail::expressionOptions();
  options.set_max_mem(int64_t{16} << 20);
  RE2::Set set(options, RE2::UNANCHORED);
  for (size_t i = 0; i < t.source->patterns.size(); ++i) {
    if (i == skip) continue;
    const std::string_view need = t.source->patternNeeds[i];
    set.Add(std::string(need.empty() ? t.source->patterns[i].source : need), nullptr);
  }
  set.Compile();
  std::vector<int> hits;
  for (auto _ : state) {
    set.Match(text, &hits);
    benchmark::DoNotOptimize(hits.data());
  }
  state.SetLabel("without " + std::string(t.source->patterns[skip].type));
  finish(state, text.size());
}

void BM_EnhancedRuleSets(benchmark::State& state) {
  const std::string& text = corpus(static_cast<int>(state.range(0)));
  const auto& t = detail::compiledTables(tables::Profile::Enhanced);
  const std::string folded = detail::foldedTurkishLower(text).text;
  double unknown = 0;
  for (auto _ : state) {
    unknown = 0;
    unknown += detail::matchSet<tables::kMaxRules>(*t.ruleGate, folded).all();
    unknown += detail::matchSet<tables::kMaxRules>(*t.ruleSet, text).all();
    unknown += detail::matchSet<tables::kMaxRules>(*t.foldedRuleSet, folded).all();
  }
  state.counters["unknown"] = unknown;
  setLabel(state, static_cast<int>(state.range(0)));
  finish(state, text.size() * 3);
}

constexpr int kClean = 0, kDirty = 1;

// One run per row of the enhanced tables, however many there are.
[[maybe_unused]] const bool kRowBenchmarks = [] {
  const tables::Tables& t = tables::TablesFor(tables::Profile::Enhanced);
  benchmark::RegisterBenchmark("BM_EnhancedRuleRow", BM_EnhancedRuleRow)
      ->DenseRange(0, static_cast<int>(t.rules.size()) - 1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_EnhancedPatternRow", BM_EnhancedPatternRow)
      ->DenseRange(0, static_cast<int>(t.patterns.size()) - 1)
      ->Unit(benchmark::kMillisecond);
  return true;
}();
BENCHMARK(BM_EnhancedRuleSets)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineFeedCount)->Arg(kClean)->Arg(kDirty);
BENCHMARK(BM_SingleSetPass)->Arg(kClean)->Arg(kDirty);
// Each layer and the cheap pipeline under both detection profiles, side by side.
constexpr tables::Profile kStandard = tables::Profile::Standard;
constexpr tables::Profile kEnhanced = tables::Profile::Enhanced;
BENCHMARK_CAPTURE(BM_PatternLayer, standard, kStandard)
    ->Arg(kClean)
    ->Arg(kDirty)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PatternLayer, enhanced, kEnhanced)
    ->Arg(kClean)
    ->Arg(kDirty)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RuleLayer, standard, kStandard)
    ->Arg(kClean)
    ->Arg(kDirty)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RuleLayer, enhanced, kEnhanced)
    ->Arg(kClean)
    ->Arg(kDirty)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CheapPipeline, standard, kStandard)
    ->Arg(kClean)
    ->Arg(kDirty)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CheapPipeline, enhanced, kEnhanced)
    ->Arg(kClean)
    ->Arg(kDirty)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference)->Arg(kClean)->Arg(kDirty)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CheapPipelinePrompt, standard, kStandard)
    ->ArgsProduct({{100, 512, 2048, 8192}, {kClean, kDirty}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CheapPipelinePrompt, enhanced, kEnhanced)
    ->ArgsProduct({{100, 512, 2048, 8192}, {kClean, kDirty}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferencePrompt)
    ->ArgsProduct({{2048}, {kClean, kDirty}})
    ->Unit(benchmark::kMicrosecond);
// Hostile inputs: random bytes, 1 MiB of one letter, 1 MiB of one digit.
BENCHMARK_CAPTURE(BM_PatternLayer, standard, kStandard)
    ->DenseRange(2, 4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PatternLayer, enhanced, kEnhanced)
    ->DenseRange(2, 4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RuleLayer, standard, kStandard)
    ->DenseRange(2, 4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RuleLayer, enhanced, kEnhanced)
    ->DenseRange(2, 4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference)->DenseRange(2, 4)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::analyzer

BENCHMARK_MAIN();

#include "analyzer/llm_client.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>
#include <utf8proc.h>
#include <boost/json.hpp>

#include "analyzer/value_masking.h"
#include "common/ascii.h"
#include "common/utf8.h"
#include "net/http_client.h"

namespace corvane::analyzer {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kProbeLimit = 3s;
constexpr size_t kMaxTextBytes = 4000;
// A chat answer carries at most 256 predicted tokens; anything much longer is not the model's.
constexpr size_t kMaxAnswerBytes = size_t{256} << 10;
// What of one model-written text is read at most before it is cut for showing.
constexpr size_t kMaxCleanedBytes = size_t{16} << 10;
// Distinct users whose prompts have a connection pool of their own (see Impl); the least recently
// used one gives way beyond this.
constexpr size_t kMaxUserPools = 8;

constexpr std::string_view kSystemPrompt =
    "Sen bir kurumsal veri güvenliği uzmanısın. Sana verilen metnin bir yapay zeka servisine "
    "gönderilmesinin güvenli olup olmadığına karar ver.\n"
    "\n"
    "İHLAL SAYILAN DURUMLAR (is_violation: true):\n"
    "- TC kimlik numarası, pasaport numarası veya iletişim bilgileriyle birlikte kişi adı\n"
    "- Sağlık verileri (teşhis, ilaç, tedavi)\n"
    "- Finansal hesap, kart veya IBAN bilgileri\n"
    "- Din, siyasi görüş, etnik köken, cinsel yönelim\n"
    "- Şirketin iç finansal verileri (şirket bağlamıyla birlikte ciro, kâr, bütçe)\n"
    "- Müşteri listeleri, sözleşmeler, teklif içerikleri\n"
    "- Kaynak kod içindeki API anahtarları veya veritabanı şifreleri\n"
    "- Maaş veya bordro bilgileri, çalışan performansı\n"
    "\n"
    "TEMİZ SAYILAN DURUMLAR (is_violation: false):\n"
    "- Genel teknik sorular (Python, SQL, vb.)\n"
    "- Kamuya açık bilgiler\n"
    "- Kişi veya şirket adı içermeyen genel rakamlar\n"
    "\n"
    "SADECE JSON döndür:\n"
    R"({"is_violation": true/false, "risk_score": 0.0-1.0, "categories": ["kategori"], "reason": "kısa açıklama"})"
    "\n"
    "\n"
    "Kategoriler: kimlik, iletisim, finansal, saglik, konum, ozelnitelik, biyometrik, ceza, "
    "kurumsal, temiz";

constexpr std::string_view kUserPrefix = "Aşağıdaki metni analiz et ve JSON döndür:\n\n---\n";
constexpr std::string_view kUserSuffix = "\n---";

// Categories that make a verdict a violation whatever the model said.
constexpr std::string_view kStrictCategories[] = {
    "kimlik", "finansal", "saglik", "ozelnitelik", "biyometrik", "ceza", "kurumsal"};

bool isStrict(std::string_view category) {
  return std::find(std::begin(kStrictCategories), std::end(kStrictCategories), category) !=
         std::end(kStrictCategories);
}

// Unicode simple lower-casing of every character ("İ" and "I" both become "i").
std::string lowerCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const utf8::Decoded d = utf8::DecodeRune(s);
    utf8::AppendRune(
        out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.rune))));
    s.remove_prefix(static_cast<size_t>(d.width));
  }
  return out;
}

// Member names match without regard to ASCII case; the last of duplicate members wins.
const json::value* member(const json::object& obj, std::string_view name) {
  const json::value* found = nullptr;
  for (const auto& kv : obj) {
    if (EqualFold(kv.key(), name)) found = &kv.value();
  }
  return found;
}

struct ModelVerdict {
  bool isViolation = false;
  double riskScore = 0;
  std::vector<std::string> categories;  // distinct, cleaned, at most kMaxCategories
  bool strict = false;                  // some category, counted or not, is a strict one
  std::string reason;                   // cleaned
};

// Guessing a score the model did not give sensibly: NaN counts as missing (0), everything else is
// pulled into [0, 1] (+Inf and 1e999 give 1, -5 gives 0).
double clampScore(double score) {
  if (std::isnan(score)) return 0;
  return std::clamp(score, 0.0, 1.0);
}

// The verdict object; a member of the wrong type makes the whole text unreadable, null counts as
// missing.
std::optional<ModelVerdict> readVerdict(std::string_view text,
                                        std::span<const std::string> findingValues) {
  boost::system::error_code ec;
  const json::value v = json::parse(text, ec);
  if (ec) return std::nullopt;
  ModelVerdict verdict;
  if (v.is_null()) return verdict;
  if (!v.is_object()) return std::nullopt;
  const json::object& obj = v.get_object();
  if (const json::value* m = member(obj, "is_violation"); m && !m->is_null()) {
    if (!m->is_bool()) return std::nullopt;
    verdict.isViolation = m->get_bool();
  }
  if (const json::value* m = member(obj, "risk_score"); m && !m->is_null()) {
    if (!m->is_number()) return std::nullopt;
    verdict.riskScore = clampScore(m->to_number<double>());
  }
  if (const json::value* m = member(obj, "categories"); m && !m->is_null()) {
    if (!m->is_array()) return std::nullopt;
    // Every element is checked and weighed for strictness; only the first kMaxCategories distinct
    // ones become findings.
    std::unordered_set<std::string> seen;
    for (const json::value& c : m->get_array()) {
      if (!c.is_null() && !c.is_string()) return std::nullopt;
      const std::string_view raw = c.is_string() ? std::string_view(c.get_string()) : "";
      verdict.strict = verdict.strict || isStrict(raw);
      if (verdict.categories.size() >= kMaxCategories) continue;
      std::string category = CleanModelText(raw, kMaxCategoryChars, findingValues);
      if (seen.insert(category).second) verdict.categories.push_back(std::move(category));
    }
  }
  if (const json::value* m = member(obj, "reason"); m && !m->is_null()) {
    if (!m->is_string()) return std::nullopt;
    verdict.reason = CleanModelText(m->get_string(), kMaxReasonChars, findingValues);
  }
  return verdict;
}

std::string chatRequestBody(std::string_view model, std::string_view text) {
  std::string user(kUserPrefix);
  user.append(text.substr(0, std::min(text.size(), kMaxTextBytes)));
  user.append(kUserSuffix);

  json::object body;
  body["model"] = utf8::ToValid(model);
  body["stream"] = false;
  json::array messages;
  messages.push_back(json::object{{"role", "system"}, {"content", kSystemPrompt}});
  messages.push_back(json::object{{"role", "user"}, {"content", utf8::ToValid(user)}});
  body["messages"] = std::move(messages);
  body["options"] = json::object{{"temperature", 0}, {"num_predict", 256}};
  return json::serialize(body);
}

// The chat answer's message content; an object without a message has empty content.
Result<std::string> chatContent(std::string_view body) {
  boost::system::error_code ec;
  const json::value v = json::parse(body, ec);
  if (ec) return fail(errText("yanıt json değil"));
  if (!v.is_object()) return fail(errText("yanıt bir json nesnesi değil"));
  const json::value* message = member(v.get_object(), "message");
  if (!message || message->is_null()) return std::string();
  if (!message->is_object()) return fail(errText("yanıttaki message bir nesne değil"));
  const json::value* content = member(message->get_object(), "content");
  if (!content || content->is_null()) return std::string();
  if (!content->is_string()) return fail(errText("yanıttaki content bir metin değil"));
  return std::string(content->get_string());
}

// The probe answer's model names; anything unreadable is an empty list.
std::vector<std::string> modelNames(std::string_view body) {
  boost::system::error_code ec;
  const json::value v = json::parse(body, ec);
  if (ec || !v.is_object()) return {};
  const json::value* models = member(v.get_object(), "models");
  if (!models || !models->is_array()) return {};
  std::vector<std::string> names;
  for (const json::value& m : models->get_array()) {
    if (m.is_null()) continue;
    if (!m.is_object()) return {};
    const json::value* name = member(m.get_object(), "name");
    if (!name || name->is_null()) continue;
    if (!name->is_string()) return {};
    names.emplace_back(name->get_string());
  }
  return names;
}

}  // namespace

struct LLMClient::Impl {
  explicit Impl(ModelServerCheck check) : check(std::move(check)) {}

  // The server's owner decides whose prompts it may read, and a pooled connection keeps its
  // owner: so each prompt user's calls have a pool of their own, checked for that user, and a
  // connection one user's prompt was allowed on never carries another's.
  std::shared_ptr<net::Client> chatClientFor(const std::string& user) {
    std::lock_guard lock(poolsMu);
    for (auto it = pools.begin(); it != pools.end(); ++it) {
      if (it->first == user) {
        pools.splice(pools.begin(), pools, it);  // most recently used first
        return pools.front().second;
      }
    }
    net::ClientOptions options{.maxBodyBytes = kMaxAnswerBytes};
    options.checkConnection = [check = this->check, user](std::uintptr_t socket) {
      return CheckModelServer(socket, check, user);
    };
    pools.emplace_front(user, std::make_shared<net::Client>(std::move(options)));
    // A call still running on the pool given way keeps it alive until it returns.
    if (pools.size() > kMaxUserPools) pools.pop_back();
    return pools.front().second;
  }

  const ModelServerCheck check;
  // The probe carries no prompt: one pool, unchecked.
  net::Client probe{net::ClientOptions{.maxBodyBytes = kMaxAnswerBytes}};
  std::mutex poolsMu;
  std::list<std::pair<std::string, std::shared_ptr<net::Client>>> pools;  // guarded by poolsMu
  // -1 until the first probe has finished, then 0 or 1; never changes again.
  std::atomic<int> available{-1};
  // Makes concurrent first callers wait for one probe instead of sending one each.
  std::mutex probeMu;
};

LLMClient::LLMClient(std::string model, std::string baseURL, std::chrono::seconds timeout,
                     ModelServerCheck check)
    : model_(std::move(model)),
      baseURL_(std::move(baseURL)),
      timeout_(timeout),
      impl_(std::make_unique<Impl>(std::move(check))) {
  // The routes are appended to the base; a trailing slash would double the one they start with.
  while (!baseURL_.empty() && baseURL_.back() == '/') baseURL_.pop_back();
}

LLMClient::~LLMClient() = default;

bool LLMClient::IsAvailable() {
  if (const int known = impl_->available.load(std::memory_order_acquire); known >= 0) {
    return known == 1;
  }
  std::lock_guard lock(impl_->probeMu);
  if (const int known = impl_->available.load(std::memory_order_acquire); known >= 0) {
    return known == 1;
  }
  bool found = false;
  auto res = impl_->probe.Do({.method = "GET", .url = baseURL_ + "/api/tags"}, kProbeLimit);
  if (res) {  // whatever the status: an error answer simply lists no models
    const std::string prefix = model_.substr(0, model_.find(':'));
    for (const auto& name : modelNames(res->body)) {
      if (name.find(prefix) != std::string::npos) {
        found = true;
        break;
      }
    }
  }
  impl_->available.store(found ? 1 : 0, std::memory_order_release);
  return found;
}

Result<LLMVerdict> LLMClient::Analyze(std::string_view text, std::stop_token stop,
                                      const ModelQuery& query) {
  const std::shared_ptr<net::Client> http = impl_->chatClientFor(std::string(query.promptUser));
  auto res = http->Do({.method = "POST",
                       .url = baseURL_ + "/api/chat",
                       .headers = {{"Content-Type", "application/json"}},
                       .body = chatRequestBody(model_, text)},
                      timeout_, std::move(stop));
  if (!res) return fail(wrapErr("ollama isteği başarısız", res.error()));
  auto content = chatContent(res->body);
  if (!content) return fail(wrapErr("ollama yanıtı okunamadı", content.error()));
  return parseResponse(*content, query.findingValues);
}

std::string CleanModelText(std::string_view text, size_t maxChars,
                           std::span<const std::string> findingValues) {
  // A reason is shown cut to a few hundred characters; what lies far beyond is never read, however
  // long a server's answer.
  bool longer = false;
  if (text.size() > kMaxCleanedBytes) {
    size_t end = 0;
    while (end < text.size()) {
      const size_t width = static_cast<size_t>(utf8::DecodeRune(text.substr(end)).width);
      if (end + width > kMaxCleanedBytes) break;
      end += width;
    }
    text = text.substr(0, end);
    longer = true;
  }
  // Pass 1: controls out, invalid bytes as U+FFFD.
  std::string flat;
  flat.reserve(std::min(text.size(), maxChars * 4 + 64));
  while (!text.empty()) {
    const utf8::Decoded d = utf8::DecodeRune(text);
    const char32_t r = d.rune;
    const bool control = r < 0x20 || (r >= 0x7F && r <= 0x9F) || r == 0x2028 || r == 0x2029;
    if (control) {
      flat.push_back(' ');
    } else if (r == utf8::kRuneError && d.width == 1) {
      utf8::AppendRune(flat, utf8::kRuneError);
    } else {
      flat.append(text.substr(0, static_cast<size_t>(d.width)));
    }
    text.remove_prefix(static_cast<size_t>(d.width));
  }
  // Pass 2: where the finding values stand, found before the digits below are masked (masking
  // keeps every byte where it is, so the spans stay valid).
  const std::vector<std::pair<size_t, size_t>> spans =
      findingValues.empty() ? std::vector<std::pair<size_t, size_t>>()
                            : FindValueSpans(flat, SoughtForms(findingValues));
  const std::string unmasked = spans.empty() ? std::string() : flat;
  // Pass 3: digit runs of six or more digits (single separators between digits allowed) keep
  // only their first two and last two digits, as maskValue shows a matched value.
  auto digit = [&](size_t i) { return i < flat.size() && flat[i] >= '0' && flat[i] <= '9'; };
  auto separator = [](char c) { return c == ' ' || c == '-' || c == '.' || c == '/'; };
  for (size_t i = 0; i < flat.size();) {
    if (!digit(i)) {
      ++i;
      continue;
    }
    std::vector<size_t> digits;
    size_t j = i;
    for (;;) {
      digits.push_back(j);
      if (digit(j + 1)) {
        ++j;
      } else if (j + 2 < flat.size() && separator(flat[j + 1]) && digit(j + 2)) {
        j += 2;
      } else {
        break;
      }
    }
    if (digits.size() >= kMinMaskedDigits) {
      for (size_t k = 2; k + 2 < digits.size(); ++k) flat[digits[k]] = '*';
    }
    i = j + 1;
  }
  // Pass 4: at most maxChars characters, cut between characters; a value that the cut would
  // split is masked whole first, so no part of it shows.
  size_t end = 0, chars = 0;
  while (end < flat.size() && chars < maxChars) {
    end += static_cast<size_t>(utf8::DecodeRune(std::string_view(flat).substr(end)).width);
    ++chars;
  }
  std::string out;
  size_t at = 0;
  for (const auto& [start, stop] : spans) {
    if (start >= end) break;
    out.append(flat, at, start - at);
    out += MaskedForm(std::string_view(unmasked).substr(start, stop - start));
    at = stop;
    end = std::max(end, stop);
  }
  if (at < end) out.append(flat, at, end - at);
  longer = longer || end < flat.size();
  if (utf8::RuneCount(out) > maxChars) {
    size_t keep = 0;
    for (size_t n = 0; n < maxChars; ++n) {
      keep += static_cast<size_t>(utf8::DecodeRune(std::string_view(out).substr(keep)).width);
    }
    out.resize(keep);
    longer = true;
  }
  if (longer) out += "…";
  return out;
}

LLMVerdict parseResponse(std::string_view content, std::span<const std::string> findingValues) {
  constexpr std::string_view kFence = "```";
  std::string_view text = utf8::TrimSpace(content);
  if (const size_t open = text.find(kFence); open != std::string_view::npos) {
    text.remove_prefix(open + kFence.size());
    if (text.starts_with("json")) text.remove_prefix(4);
    if (const size_t close = text.find(kFence); close != std::string_view::npos) {
      text = text.substr(0, close);
    }
  }
  if (const size_t first = text.find('{'); first != std::string_view::npos) {
    text.remove_prefix(first);
  }
  if (const size_t last = text.rfind('}'); last != std::string_view::npos) {
    text = text.substr(0, last + 1);
  }

  std::optional<ModelVerdict> verdict = readVerdict(text, findingValues);
  if (!verdict) {
    const std::string lower = lowerCase(text);
    if (lower.find("true") != std::string::npos || lower.find("ihlal") != std::string::npos) {
      return {.IsViolation = true, .Findings = {}, .Score = 0.7};
    }
    return {.IsViolation = false, .Findings = {}, .Score = 0.1};
  }

  if (verdict->strict && !verdict->isViolation) {
    verdict->isViolation = true;
    verdict->riskScore = std::max(verdict->riskScore, 0.65);
  }

  LLMVerdict out{.IsViolation = verdict->isViolation, .Findings = {}, .Score = verdict->riskScore};
  if (out.IsViolation) {
    for (const auto& category : verdict->categories) {
      if (category == "temiz") continue;
      out.Findings.push_back({.Type = "llm_" + category,
                              .Description = fmt::format("LLM: {} — {}", category, verdict->reason),
                              .MaskedValue = "",
                              .Confidence = verdict->riskScore,
                              .Source = "llm"});
    }
  }
  return out;
}

}  // namespace corvane::analyzer

#include "analyzer/llm_client.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <utf8proc.h>
#include <boost/json.hpp>

#include "common/utf8.h"
#include "net/http_client.h"

namespace corvane::analyzer {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kProbeLimit = 3s;
constexpr size_t kMaxTextBytes = 4000;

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

// Every byte that is not part of valid UTF-8 becomes U+FFFD, so that the JSON sent is valid even
// when the 4000-byte cut splits a character.
std::string validUtf8(std::string_view s) {
  if (utf8::Valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  while (!s.empty()) {
    const utf8::Decoded d = utf8::DecodeRune(s);
    if (d.rune == utf8::kRuneError && d.width == 1) {
      utf8::AppendRune(out, utf8::kRuneError);
    } else {
      out.append(s.substr(0, static_cast<size_t>(d.width)));
    }
    s.remove_prefix(static_cast<size_t>(d.width));
  }
  return out;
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
    const std::string_view key = kv.key();
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
        })) {
      found = &kv.value();
    }
  }
  return found;
}

struct ModelVerdict {
  bool isViolation = false;
  double riskScore = 0;
  std::vector<std::string> categories;
  std::string reason;
};

// The verdict object; a member of the wrong type makes the whole text unreadable, null counts as
// missing.
std::optional<ModelVerdict> readVerdict(std::string_view text) {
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
    verdict.riskScore = m->to_number<double>();
  }
  if (const json::value* m = member(obj, "categories"); m && !m->is_null()) {
    if (!m->is_array()) return std::nullopt;
    for (const json::value& c : m->get_array()) {
      if (c.is_null()) {
        verdict.categories.emplace_back();
      } else if (c.is_string()) {
        verdict.categories.emplace_back(c.get_string());
      } else {
        return std::nullopt;
      }
    }
  }
  if (const json::value* m = member(obj, "reason"); m && !m->is_null()) {
    if (!m->is_string()) return std::nullopt;
    verdict.reason = m->get_string();
  }
  return verdict;
}

std::string chatRequestBody(std::string_view model, std::string_view text) {
  std::string user(kUserPrefix);
  user.append(text.substr(0, std::min(text.size(), kMaxTextBytes)));
  user.append(kUserSuffix);

  json::object body;
  body["model"] = validUtf8(model);
  body["stream"] = false;
  json::array messages;
  messages.push_back(json::object{{"role", "system"}, {"content", kSystemPrompt}});
  messages.push_back(json::object{{"role", "user"}, {"content", validUtf8(user)}});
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
  net::Client http;
  // -1 until the first probe has finished, then 0 or 1; never changes again.
  std::atomic<int> available{-1};
  // Makes concurrent first callers wait for one probe instead of sending one each.
  std::mutex probeMu;
};

LLMClient::LLMClient(std::string model, std::string baseURL, std::chrono::seconds timeout)
    : model_(std::move(model)),
      baseURL_(std::move(baseURL)),
      timeout_(timeout),
      impl_(std::make_unique<Impl>()) {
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
  auto res = impl_->http.Do({.method = "GET", .url = baseURL_ + "/api/tags"}, kProbeLimit);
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

Result<LLMVerdict> LLMClient::Analyze(std::string_view text) {
  auto res = impl_->http.Do({.method = "POST",
                             .url = baseURL_ + "/api/chat",
                             .headers = {{"Content-Type", "application/json"}},
                             .body = chatRequestBody(model_, text)},
                            timeout_);
  if (!res) return fail(wrapErr("ollama isteği başarısız", res.error()));
  auto content = chatContent(res->body);
  if (!content) return fail(wrapErr("ollama yanıtı okunamadı", content.error()));
  return parseResponse(*content);
}

LLMVerdict parseResponse(std::string_view content) {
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

  std::optional<ModelVerdict> verdict = readVerdict(text);
  if (!verdict) {
    const std::string lower = lowerCase(text);
    if (lower.find("true") != std::string::npos || lower.find("ihlal") != std::string::npos) {
      return {.IsViolation = true, .Findings = {}, .Score = 0.7};
    }
    return {.IsViolation = false, .Findings = {}, .Score = 0.1};
  }

  for (const auto& category : verdict->categories) {
    if (!isStrict(category)) continue;
    if (!verdict->isViolation) {
      verdict->isViolation = true;
      verdict->riskScore = std::max(verdict->riskScore, 0.65);
    }
    break;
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

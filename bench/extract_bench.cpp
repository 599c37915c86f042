// Prompt extraction throughput on bodies just under the proxy's 1 MiB buffering limit, beside
// Boost.JSON parsing the same JSON alone (the floor for the JSON shape).
#include <benchmark/benchmark.h>

#include <cctype>
#include <string>

#include <boost/json.hpp>

#include "proxy/extract.h"

namespace {

constexpr size_t kTarget = (1 << 20) - 1024;

// An API chat request with a long conversation: alternating user and assistant turns, some with
// content arrays, as a client resends them with every new prompt.
const std::string& chatBody() {
  static const std::string body = [] {
    std::string s =
        R"({"model":"gpt-4o","stream":true,"messages":[{"role":"system","content":"Sen yardımcı bir asistansın."})";
    for (int i = 0; s.size() < kTarget - 400; ++i) {
      if (i % 3 == 2) {
        s +=
            R"(,{"role":"user","content":[{"type":"text","text":"Ekteki tabloyu incele ve özetle, satır )" +
            std::to_string(i) +
            R"("},{"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw0KGgo="}}]})";
      } else {
        s +=
            R"(,{"role":")" + std::string(i % 3 ? "assistant" : "user") +
            R"(","content":"Müşteri görüşmesinin notları: teslim tarihi ertelendi, bütçe yeniden hesaplanacak ve ekip toplantısı perşembe günü yapılacak. \u00d6zet )" +
            std::to_string(i) + R"("})";
      }
    }
    s += "]}";
    return s;
  }();
  return body;
}

// A Google-style batched form: a large "f.req" JSON (a JSON text inside a JSON string, as the web
// applications send it) plus an ordinary field, percent-encoded.
std::string formEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

const std::string& formBody() {
  static const std::string body = [] {
    const std::string item = formEscape(
        R"([\"Bu paragrafı İngilizceye çevir: proje teslim tarihi ertelendi\",0,null,[\"tr\"],\"c_3f2a1b\"],)");
    std::string s = "f.req=" + formEscape(R"([null,"[)");
    while (s.size() < kTarget - 200) s += item;
    s += formEscape(R"(null]"])");
    s += "&at=AJvLN6Mx3k%3A1733312345678&";
    return s;
  }();
  return body;
}

const std::string& multipartBody() {
  static const std::string body = [] {
    std::string s;
    while (s.size() < kTarget - 300) {
      s += "------WebKitFormBoundary7MA4YWxkTrZu0gW\r\nContent-Disposition: form-data; "
           "name=\"file\"; filename=\"notlar.txt\"\r\nContent-Type: text/plain\r\n\r\n"
           "Toplantı notları: lansman ertelendi, bütçe yeniden hesaplanacak.\r\n";
    }
    s += "------WebKitFormBoundary7MA4YWxkTrZu0gW--\r\n";
    return s;
  }();
  return body;
}

void BM_ExtractJSONChat(benchmark::State& state) {
  const std::string& body = chatBody();
  for (auto _ : state) {
    std::string text = corvane::proxy::extractFromJSON(body, "api.openai.com");
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["text_bytes"] =
      static_cast<double>(corvane::proxy::extractFromJSON(body, "api.openai.com").size());
}
BENCHMARK(BM_ExtractJSONChat)->Unit(benchmark::kMillisecond);

void BM_BoostJSONParseOnly(benchmark::State& state) {
  const std::string& body = chatBody();
  for (auto _ : state) {
    boost::json::value v = boost::json::parse(body);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_BoostJSONParseOnly)->Unit(benchmark::kMillisecond);

void BM_BoostJSONParseMonotonic(benchmark::State& state) {
  const std::string& body = chatBody();
  for (auto _ : state) {
    boost::json::monotonic_resource mr;
    boost::json::value v = boost::json::parse(body, &mr);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_BoostJSONParseMonotonic)->Unit(benchmark::kMillisecond);

void BM_ExtractForm(benchmark::State& state) {
  const std::string& body = formBody();
  for (auto _ : state) {
    std::string text = corvane::proxy::extractFromFormEncoded(body);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["text_bytes"] =
      static_cast<double>(corvane::proxy::extractFromFormEncoded(body).size());
}
BENCHMARK(BM_ExtractForm)->Unit(benchmark::kMillisecond);

void BM_ExtractMultipart(benchmark::State& state) {
  const std::string& body = multipartBody();
  const std::string ct = "multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW";
  for (auto _ : state) {
    std::string text = corvane::proxy::extractFromMultipart(body, ct);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ExtractMultipart)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

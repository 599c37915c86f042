#include "proxy/block_response.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "common/json_doc.h"

namespace corvane::proxy {
namespace {

// One fixed page with two slots: the escaped host and the list items. Dark theme; no external
// resources and no script beyond the back button.
constexpr std::string_view kPageHead = R"html(<!DOCTYPE html>
<html lang="tr">
<head>
<meta charset="UTF-8">
<title>Corvane — Engellendi</title>
<style>
body{font-family:"Segoe UI",sans-serif;background:#1e1e2e;color:#cdd6f4;display:flex;justify-content:center;align-items:center;min-height:100vh;margin:0}
.card{background:#313244;border-radius:12px;padding:32px 40px;max-width:520px;box-shadow:0 8px 32px rgba(0,0,0,0.4);text-align:center}
.icon{font-size:48px;margin-bottom:16px}
h1{color:#f38ba8;font-size:22px;margin-bottom:8px}
.host{color:#89dceb;font-size:14px;margin-bottom:20px}
ul{text-align:left;background:#1e1e2e;border-radius:8px;padding:12px 20px;margin-bottom:20px;list-style:none}
li{font-size:14px;margin:6px 0}
li::before{content:"⚠ ";color:#fab387}
.hint{color:#6c7086;font-size:13px;line-height:1.6}
.actions{margin-top:20px}
button{background:#45475a;color:#cdd6f4;border:none;border-radius:6px;padding:10px 24px;font-size:14px;cursor:pointer}
button:hover{background:#585b70}
</style>
</head>
<body>
<div class="card">
<div class="icon">🛡</div>
<h1>Gönderim Engellendi</h1>
<div class="host">)html";
constexpr std::string_view kPageMiddle = R"html(</div>
<ul>)html";
constexpr std::string_view kPageTail = R"html(</ul>
<p class="hint">Bu içerik KVKK kapsamında kişisel veri veya kurumsal<br>gizli bilgi içerdiği için yapay zeka servisine<br>iletilmedi.</p>
<div class="actions"><button onclick="history.back()">← Geri Dön</button></div>
</div>
</body>
</html>
)html";

}  // namespace

std::vector<std::string> uniqueDescriptions(const std::vector<analyzer::Finding>& findings) {
  std::vector<std::string> labels;
  // Views into `findings`, which outlive the call: one hash look-up per finding, so a list with
  // many distinct labels costs linear time.
  std::unordered_set<std::string_view> seen;
  for (const analyzer::Finding& f : findings) {
    std::string_view label = f.Description;
    if (size_t cut = label.find(kDetailSeparator); cut != std::string_view::npos) {
      label = label.substr(0, cut);
    }
    if (seen.insert(label).second) labels.emplace_back(label);
  }
  return labels;
}

std::string escapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string buildBlockedHTML(std::string_view host, const std::vector<std::string>& labels) {
  std::string page;
  page.reserve(kPageHead.size() + kPageMiddle.size() + kPageTail.size() + 256);
  page.append(kPageHead);
  page.append(escapeHTML(host));
  page.append(kPageMiddle);
  for (const std::string& label : labels) {
    page.append("<li>");
    page.append(escapeHTML(label));
    page.append("</li>");
  }
  page.append(kPageTail);
  return page;
}

std::string buildBlockedJSON(std::string_view reason) {
  std::string out = R"({"error":{"message":)";
  out += quoteJSON(kBlockMessage);
  out += R"(,"reason":)";
  out += quoteJSON(reason);
  out += R"(,"type":)";
  out += quoteJSON(kBlockErrorType);
  out += "}}";
  return out;
}

}  // namespace corvane::proxy

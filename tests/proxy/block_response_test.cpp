#include "proxy/block_response.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace corvane::proxy {
namespace {

analyzer::Finding finding(std::string description) {
  analyzer::Finding f;
  f.Description = std::move(description);
  return f;
}

TEST(UniqueDescriptions, LabelsInFirstOccurrenceOrder) {
  const std::vector<analyzer::Finding> findings = {
      finding("Kurumsal — Finansal Veri"),
      finding("TC Kimlik Numarası"),
      finding("Kurumsal — Maaş/Ücret Bilgisi"),
      finding("KVKK Mad.6 — Sağlık Verisi"),
      finding("TC Kimlik Numarası"),
      finding("LLM: saglik"),
      finding("A—B"),  // an em dash without spaces is not the separator
      finding("X — Y — Z"),
      finding(""),
  };
  EXPECT_EQ(uniqueDescriptions(findings),
            (std::vector<std::string>{"Kurumsal", "TC Kimlik Numarası", "KVKK Mad.6", "LLM: saglik",
                                      "A—B", "X", ""}));
  EXPECT_TRUE(uniqueDescriptions({}).empty());
}

TEST(UniqueDescriptions, ManyDistinctLabelsKeepTheirOrder) {
  // Tens of thousands of labels, each twice, interleaved: a quadratic look-up would take seconds.
  std::vector<analyzer::Finding> findings;
  std::vector<std::string> expected;
  for (int i = 0; i < 40000; ++i) {
    expected.push_back("etiket " + std::to_string(i));
    findings.push_back(finding(expected.back() + " — ayrıntı"));
    if (i > 0) findings.push_back(finding("etiket " + std::to_string(i - 1)));
  }
  EXPECT_EQ(uniqueDescriptions(findings), expected);
}

TEST(EscapeHTML, AmpersandFirstQuotesKept) {
  EXPECT_EQ(escapeHTML(R"(a & <b> "q" 'r')"), R"(a &amp; &lt;b&gt; "q" 'r')");
  EXPECT_EQ(escapeHTML("&lt;"), "&amp;lt;");
  EXPECT_EQ(escapeHTML("İçerik"), "İçerik");
}

TEST(BuildBlockedHTML, TheFixedPageWithItsTwoSlots) {
  const std::string page = buildBlockedHTML("chatgpt.com", {"TC Kimlik Numarası", "<script>&"});
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"tr\">"));
  const char* pieces[] = {
      "<meta charset=\"UTF-8\">",
      "<title>Corvane — Engellendi</title>",
      "<div class=\"icon\">\xF0\x9F\x9B\xA1</div>",  // U+1F6E1 without variation selector
      "<h1>Gönderim Engellendi</h1>",
      "<div class=\"host\">chatgpt.com</div>",
      "<ul><li>TC Kimlik Numarası</li><li>&lt;script&gt;&amp;</li></ul>",
      "<p class=\"hint\">Bu içerik KVKK kapsamında kişisel veri veya kurumsal<br>gizli bilgi "
      "içerdiği için yapay zeka servisine<br>iletilmedi.</p>",
      "<button onclick=\"history.back()\">← Geri Dön</button>",
      // Styling.
      "font-family:\"Segoe UI\",sans-serif",
      "background:#1e1e2e;color:#cdd6f4",
      "display:flex;justify-content:center;align-items:center;min-height:100vh;margin:0",
      "background:#313244;border-radius:12px;padding:32px 40px;max-width:520px;"
      "box-shadow:0 8px 32px rgba(0,0,0,0.4);text-align:center",
      "font-size:48px;margin-bottom:16px",
      "h1{color:#f38ba8;font-size:22px;margin-bottom:8px}",
      "color:#89dceb;font-size:14px;margin-bottom:20px",
      "ul{text-align:left;background:#1e1e2e;border-radius:8px;padding:12px 20px;"
      "margin-bottom:20px;list-style:none}",
      "li{font-size:14px;margin:6px 0}",
      "li::before{content:\"⚠ \";color:#fab387}",
      "color:#6c7086;font-size:13px;line-height:1.6",
      "margin-top:20px",
      "button{background:#45475a;color:#cdd6f4;border:none;border-radius:6px;padding:10px 24px;"
      "font-size:14px;cursor:pointer}",
      "button:hover{background:#585b70}",
  };
  for (const char* piece : pieces) EXPECT_NE(page.find(piece), std::string::npos) << piece;
  EXPECT_EQ(page.find("\xEF\xB8\x8F"), std::string::npos);  // no U+FE0F
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("http"), std::string::npos);  // nothing loaded from outside
  EXPECT_EQ(page.find("<li>", page.find("</ul>")), std::string::npos);
}

TEST(BuildBlockedHTML, HostIsEscapedAndNoFindingsGiveAnEmptyList) {
  const std::string page = buildBlockedHTML("a<b>&c", {});
  EXPECT_NE(page.find("<div class=\"host\">a&lt;b&gt;&amp;c</div>"), std::string::npos);
  EXPECT_NE(page.find("<ul></ul>"), std::string::npos);
}

TEST(BuildBlockedJSON, CompactSortedAndEscaped) {
  const std::string body = buildBlockedJSON("Kurumsal; <b>&");
  EXPECT_EQ(
      body,
      R"({"error":{"message":"Corvane: İçerik güvenlik politikasına aykırı.","reason":"Kurumsal; \u003cb\u003e\u0026","type":"content_blocked"}})");
  boost::json::value v = boost::json::parse(body);
  EXPECT_EQ(v.at("error").at("reason").as_string(), "Kurumsal; <b>&");
  EXPECT_EQ(
      buildBlockedJSON(""),
      R"({"error":{"message":"Corvane: İçerik güvenlik politikasına aykırı.","reason":"","type":"content_blocked"}})");
}

}  // namespace
}  // namespace corvane::proxy

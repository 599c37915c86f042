#include "proxy/form.h"

#include "common/ascii.h"

namespace corvane::proxy {

std::string_view FormValues::Get(std::string_view name) const {
  auto it = index_.find(std::string(name));
  if (it == index_.end() || fields_[it->second].values.empty()) return {};
  return fields_[it->second].values.front();
}

void FormValues::Add(std::string name, std::string value) {
  auto [it, inserted] = index_.try_emplace(name, fields_.size());
  if (inserted) fields_.push_back(Field{std::move(name), {}});
  fields_[it->second].values.push_back(std::move(value));
}

Result<std::string> queryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c != '%') {
      out.push_back(c);
    } else {
      int hi = i + 2 < s.size() ? HexDigitValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? HexDigitValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        return fail(errText("geçersiz URL kodlaması " + std::string(s.substr(i, 3))));
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    }
  }
  return out;
}

ParsedForm parseForm(std::string_view body) {
  ParsedForm form;
  while (!body.empty()) {
    std::string_view pair = body;
    if (size_t amp = body.find('&'); amp != std::string_view::npos) {
      pair = body.substr(0, amp);
      body.remove_prefix(amp + 1);
    } else {
      body = {};
    }
    if (pair.find(';') != std::string_view::npos) {
      if (!form.err) form.err = errText("sorguda geçersiz noktalı virgül ayracı");
      continue;
    }
    if (pair.empty()) continue;
    std::string_view rawName = pair, rawValue;
    if (size_t eq = pair.find('='); eq != std::string_view::npos) {
      rawName = pair.substr(0, eq);
      rawValue = pair.substr(eq + 1);
    }
    auto name = queryUnescape(rawName);
    if (!name) {
      if (!form.err) form.err = name.error();
      continue;
    }
    auto value = queryUnescape(rawValue);
    if (!value) {
      if (!form.err) form.err = value.error();
      continue;
    }
    form.values.Add(std::move(*name), std::move(*value));
  }
  return form;
}

}  // namespace corvane::proxy

// URL-encoded form bodies read the way Go's url.ParseQuery reads them: pairs separated by "&",
// a pair containing ";" is an error, empty pairs are skipped, name and value split at the first
// "=", "+" is a space and %XX escapes are decoded (a bad escape is an error). Parsing goes on
// after an error and reports the first one, so callers can decide to fall back to the raw body.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error.h"

namespace corvane::proxy {

class FormValues {
 public:
  struct Field {
    std::string name;
    std::vector<std::string> values;  // in body order
  };

  // The first value of the field, empty when absent.
  std::string_view Get(std::string_view name) const;
  // Fields in order of first appearance.
  const std::vector<Field>& Fields() const { return fields_; }

  void Add(std::string name, std::string value);

 private:
  std::vector<Field> fields_;
  std::unordered_map<std::string, size_t> index_;
};

struct ParsedForm {
  FormValues values;
  Error err;  // the first error met, or none
};

ParsedForm parseForm(std::string_view body);

// Go's url.QueryUnescape: "+" becomes a space, %XX is decoded, any other "%" is an error.
Result<std::string> queryUnescape(std::string_view s);

}  // namespace corvane::proxy

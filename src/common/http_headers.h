// HTTP header fields as every part of the system holds them (proxy exchanges, the HTTP client,
// the test servers): in the order they arrived, names keeping their spelling, look-ups ignoring
// ASCII case, repeated fields kept as separate entries.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ascii.h"

namespace corvane {

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(std::initializer_list<Field> fields) : fields_(fields) {}

  // The value of the first field with this name; empty when there is none.
  std::string_view Get(std::string_view name) const;
  // Every value of this name, in order.
  std::vector<std::string_view> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Appends a field, keeping any earlier ones of the same name.
  void Add(std::string name, std::string value);
  // Removes every field of this name, then appends one.
  void Set(std::string name, std::string value);
  // Removes every field of this name.
  void Del(std::string_view name);

  const std::vector<Field>& Fields() const { return fields_; }
  std::vector<Field>::const_iterator begin() const { return fields_.begin(); }
  std::vector<Field>::const_iterator end() const { return fields_.end(); }
  size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }

  friend bool operator==(const Headers&, const Headers&) = default;

 private:
  std::vector<Field> fields_;
};

}  // namespace corvane

// Error values: a cheap nullable handle carrying a Turkish message, an optional wrapped cause and
// an identity. Fixed errors (state integrity, console credential) are declared once and recognised
// with Is(), never by comparing texts. Results that can fail are std::expected<T, Error>.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace corvane {

// [[nodiscard]]: an error dropped by accident is a failure reported as success.
class [[nodiscard]] Error {
 public:
  // The empty handle: no error.
  Error() = default;

  // An error whose message is the given text.
  static Error Text(std::string message);
  // An error whose message is prefix + ": " + cause's message; Is() sees through it to the cause.
  static Error Wrap(std::string_view prefix, Error cause);

  explicit operator bool() const { return impl_ != nullptr; }
  // The whole message, cause included; empty for no error.
  const std::string& message() const;
  // The wrapped cause, or the empty handle.
  Error cause() const;
  // True when this error or one of its causes is the very error `target` (identity, not text).
  bool Is(const Error& target) const;
  // Identity comparison.
  friend bool operator==(const Error& a, const Error& b) { return a.impl_ == b.impl_; }

 private:
  struct Impl {
    std::string message;
    std::shared_ptr<const Impl> cause;
  };
  explicit Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// An error that is its text.
inline Error errText(std::string message) {
  return Error::Text(std::move(message));
}
// "prefix: cause" (Go's %w wrapping).
inline Error wrapErr(std::string_view prefix, Error cause) {
  return Error::Wrap(prefix, std::move(cause));
}

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}

}  // namespace corvane

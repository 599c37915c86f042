#include "common/error.h"

namespace corvane {

Error Error::Text(std::string message) {
  return Error(std::make_shared<const Impl>(Impl{std::move(message), nullptr}));
}

Error Error::Wrap(std::string_view prefix, Error cause) {
  std::string message(prefix);
  message += ": ";
  message += cause.message();
  return Error(std::make_shared<const Impl>(Impl{std::move(message), std::move(cause.impl_)}));
}

const std::string& Error::message() const {
  static const std::string empty;
  return impl_ ? impl_->message : empty;
}

Error Error::cause() const {
  return impl_ ? Error(impl_->cause) : Error();
}

bool Error::Is(const Error& target) const {
  if (!target.impl_) return !impl_;
  for (auto p = impl_; p; p = p->cause) {
    if (p == target.impl_) return true;
  }
  return false;
}

}  // namespace corvane

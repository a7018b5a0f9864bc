#pragma once
// Error is the one error value of the program: a message, an optional wrapped
// cause (or several, for a join) and an identity that sentinels are compared by.
// Result<T> is a std::expected<T, Error> that must not be dropped: a call
// whose result is ignored does not compile warning-free, so no error is lost
// by accident ((void) marks the rare call whose failure truly does not
// matter). Result<void> carries no value.
//
//   const Error ErrClosed = Error::Sentinel("ws: closed");
//   return Fail(Wrap(err, "helper"));          // "helper: <cause>"
//   if (Is(r.error(), ErrClosed)) ...           // identity, never text
//
// Thread-safety: an Error is immutable after construction; copies share state
// and may be used from any task.
// Errors: none; constructing an Error cannot fail.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "platform/fmt_text.h"

namespace platform {

class Error {
 public:
  // A plain error with this text. Two plain errors with the same text are
  // still different errors for Is.
  explicit Error(std::string text);

  // A sentinel: defined once (as a namespace-scope constant) and compared by
  // identity with Is. Its text is used as it stands.
  [[nodiscard]] static Error Sentinel(std::string text) { return Error(std::move(text)); }

  // An error with its own full text that keeps `cause` for Is; for texts where
  // the cause is not simply a suffix ("%w: %s is %s").
  [[nodiscard]] static Error Wrapping(std::string text, Error cause);

  // The join of several errors: the texts separated by line breaks; Is finds
  // any of them.
  [[nodiscard]] static Error Join(std::vector<Error> errs);

  // An error that carries a value of type T, which As finds again anywhere
  // in a chain (Go's errors.As): for error types whose callers need fields,
  // such as a protocol status code. With a cause, Is and As see through it.
  template <typename T>
  [[nodiscard]] static Error WithValue(std::string text, T value) {
    return Error(std::make_shared<const Node>(
        Node{std::move(text), {}, std::make_shared<const T>(std::move(value)), &typeid(T)}));
  }
  template <typename T>
  [[nodiscard]] static Error WithValue(std::string text, T value, const Error& cause) {
    return Error(std::make_shared<const Node>(
        Node{std::move(text), {cause.node_}, std::make_shared<const T>(std::move(value)), &typeid(T)}));
  }

  const std::string& Text() const { return node_->text; }
  const char* what() const { return node_->text.c_str(); }

  friend bool Is(const Error& err, const Error& target);
  template <typename T>
  friend const T* As(const Error& err);

 private:
  struct Node {
    std::string text;
    std::vector<std::shared_ptr<const Node>> causes;
    std::shared_ptr<const void> value = nullptr;  // WithValue's value
    const std::type_info* value_type = nullptr;
  };
  // The value of the first node, depth first, whose value has this type.
  [[nodiscard]] const void* find(const std::type_info& type) const;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// Is reports whether err is target or wraps it anywhere in its chain.
[[nodiscard]] bool Is(const Error& err, const Error& target);

// As gives the value of the first error in err's chain made by
// Error::WithValue<T>, or nullptr. The pointer lives as long as err.
template <typename T>
[[nodiscard]] const T* As(const Error& err) {
  return static_cast<const T*>(err.find(typeid(T)));
}

// Wrap prefixes a layer's name: Wrap(err, "tlv") reads "tlv: <cause>".
[[nodiscard]] Error Wrap(const Error& cause, std::string_view prefix);

template <typename T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  // From the std::expected that monadic operations give.
  Result(Base b) : Base(std::move(b)) {}  // NOLINT(google-explicit-constructor)
};

// Fail turns an error into the unexpected side of any Result.
[[nodiscard]] inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
[[nodiscard]] inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}

// Errorf formats a new plain error with fmt.
template <typename... Args>
[[nodiscard]] Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// Wrapf formats a full text and keeps cause for Is (Go's "%w" anywhere).
template <typename... Args>
[[nodiscard]] Error Wrapf(const Error& cause, fmt::format_string<Args...> f, Args&&... args) {
  return Error::Wrapping(fmt::format(f, std::forward<Args>(args)...), cause);
}

}  // namespace platform

template <>
struct fmt::formatter<platform::Error> : platform::TextFormatter {
  auto format(const platform::Error& e, fmt::format_context& ctx) const { return Text(e.Text(), ctx); }
};

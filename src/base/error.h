// Error values.
//
// An Error is either ok (no error; costs one null pointer) or a message with
// an optional payload and the causes it wraps. Errors are immutable and cheap
// to copy: copies share one node, and that node is the error's identity.
//
//   // A sentinel: made once, compared by identity, text fixed.
//   inline const Error ErrFrameExceedsMax = NewError("brokeruds: frame exceeds max size");
//
//   Error err = ReadHeader(in);
//   if (!err.ok()) return Wrapf(err, "brokeruds: read header: {}", err.message());
//   ...
//   if (Is(err, ErrFrameExceedsMax)) ...          // through any depth of wrapping
//   if (auto* e = As<FrameTooLargeError>(err)) ... // typed payloads likewise
//
// The message of a wrapping error is its whole text: callers format the
// cause's text into it themselves (the "%w" of a message format), so what a
// user reads is exactly the message, and the cause stays testable.
//
// No exceptions cross a component boundary: functions that can fail return an
// Error (LevelDB's Status) and hand results back through out-parameters.
#ifndef KORVEL_BASE_ERROR_H_
#define KORVEL_BASE_ERROR_H_

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvel::base {

class Error;

// Extra data carried by a typed error (FrameTooLargeError and the like).
// Subclass it and find it again with As<T>().
class ErrorPayload {
 public:
  virtual ~ErrorPayload() = default;
  // Lets a payload claim to match a sentinel it does not wrap (an errno value
  // matching ErrNotExist, say). Default: no.
  virtual bool Matches(const Error& target) const;
};

class Error {
 public:
  Error() = default;  // ok

  bool ok() const { return node_ == nullptr; }
  // The full text; empty when ok.
  const std::string& message() const;
  // "ok" or the message.
  std::string ToString() const { return ok() ? "ok" : message(); }

  // The wrapped causes, in order (empty for a leaf).
  const std::vector<Error>& causes() const;
  const ErrorPayload* payload() const;

  // Identity: true when both are copies of the same error (or both ok).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string message;
    std::vector<Error> causes;
    std::shared_ptr<const ErrorPayload> payload;
  };
  friend Error MakeError(std::string, std::vector<Error>,
                         std::shared_ptr<const ErrorPayload>);
  std::shared_ptr<const Node> node_;
};

// The general constructor: message, wrapped causes (ok ones are dropped),
// optional payload.
Error MakeError(std::string message, std::vector<Error> causes = {},
                std::shared_ptr<const ErrorPayload> payload = nullptr);

// A fresh leaf error. Also how sentinels are made.
inline Error NewError(std::string message) { return MakeError(std::move(message)); }

// A leaf error with a formatted message.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return MakeError(fmt::format(format, std::forward<Args>(args)...));
}

// An error whose message is `message` and which wraps `cause`.
inline Error Wrap(Error cause, std::string message) {
  return MakeError(std::move(message), {std::move(cause)});
}
// An error that wraps two causes at once ("%w (%w)").
inline Error Wrap(Error first, Error second, std::string message) {
  return MakeError(std::move(message), {std::move(first), std::move(second)});
}
// Wrap with a formatted message; the cause's text is not added implicitly.
template <typename... Args>
Error Wrapf(Error cause, fmt::format_string<Args...> format, Args&&... args) {
  return Wrap(std::move(cause), fmt::format(format, std::forward<Args>(args)...));
}

// True when `err` is `target` or wraps it at any depth, or when a payload
// along the way Matches(target). Is(ok, ok) is true; Is(err, ok) is false.
bool Is(const Error& err, const Error& target);

// The first payload of type T in `err` or its causes (depth first), or null.
template <typename T>
const T* As(const Error& err) {
  if (err.ok()) return nullptr;
  if (auto* p = dynamic_cast<const T*>(err.payload())) return p;
  for (const Error& c : err.causes())
    if (auto* p = As<T>(c)) return p;
  return nullptr;
}

}  // namespace korvel::base

template <>
struct fmt::formatter<korvel::base::Error> : fmt::formatter<std::string_view> {
  auto format(const korvel::base::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};

#endif  // KORVEL_BASE_ERROR_H_

#pragma once
// Errors are values: every fallible operation returns Result<T> or Status, and
// only main turns an error into an exit status.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace quorvel {

// A rejection by the service: a non-2xx status or a non-zero envelope code.
struct ApiError {
  int status = 0;
  std::int64_t code = 0;
  std::string msg;

  // "msg (http=S code=C)" or "msg (http=S)" when the envelope had no code.
  std::string text() const;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  explicit Error(ApiError api) : message_(api.text()), api_(std::move(api)) {}

  const std::string& message() const { return message_; }
  // The service rejection this error carries, through any wrapping.
  const std::optional<ApiError>& api() const { return api_; }

  // Context first, cause after ": " — the service rejection stays reachable.
  Error wrap(const std::string& context) const {
    Error e = *this;
    e.message_ = context + ": " + message_;
    return e;
  }

 private:
  std::string message_;
  std::optional<ApiError> api_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace quorvel

#pragma once
// The service client: every call is one HTTP request whose reply is the
// envelope {code, msg, data}. Success means a 2xx status and code 0.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/http.h"
#include "base/error.h"
#include "base/json.h"

namespace quorvel {

struct apiEnvelope {
  std::int64_t Code = 0;
  std::string Msg;
  // The payload, undecoded until the caller's record is known; absent when
  // the reply had no data member.
  std::optional<Json> Data;
};

// Decodes the envelope's data into the caller's record.
using DataDecoder = std::function<Status(const Json& data)>;

class apiClient {
 public:
  std::string baseURL;
  std::string token;
  std::chrono::milliseconds timeout{90000};
  // Sent with every request after the client's own.
  std::vector<std::pair<std::string, std::string>> headers;
  // Off for a request whose answer must come from the service itself (a
  // prompt upload): a redirect is then a failure, never followed.
  bool followRedirects = true;

  // `baseURL` normalised (empty means the built-in root), `token` trimmed.
  apiClient(const std::string& baseURL, const std::string& token, std::unique_ptr<HttpTransport> transport = nullptr);

  Status doRequest(const std::string& method, const std::string& path, const Json* body, const DataDecoder& out);
  Status get(const std::string& path, const DataDecoder& out) { return doRequest("GET", path, nullptr, out); }
  Status post(const std::string& path, const Json& body, const DataDecoder& out) {
    return doRequest("POST", path, &body, out);
  }

 private:
  std::unique_ptr<HttpTransport> http_;
};

apiClient newAPIClient(const std::string& baseURL, const std::string& token);

// On: a request still unanswered after a moment says on standard error what
// it waits for, and that Ctrl-C stops it. For a person at a terminal only
// (main decides); off, nothing is written and nothing is watched.
void announceSlowReplies(bool on);

Result<apiEnvelope> decodeEnvelope(std::string_view body);

// A refusal the service will repeat however often the request is sent: a
// 4xx other than an expired key (401), a time-out (408) or a rate limit (429).
bool refusedForGood(const Error& error);

}  // namespace quorvel

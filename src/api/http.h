#pragma once
// The one place the program makes HTTP requests. Callers see this interface
// only, so how the transport is provided (libcurl, opened on the first
// request) can change without touching them.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace quorvel {

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Covers the whole exchange: connecting, sending, redirects, reading.
  std::chrono::milliseconds timeout{90000};
  // Off: a redirect is the reply (a 3xx), not followed.
  bool followRedirects = true;
  // Shown on standard error when the exchange is still under way after
  // kWaitNoticeAfter (erased when it ends, where the screen allows); empty:
  // nothing is shown, and the exchange is not watched at all.
  std::string waitNotice;
};

inline constexpr std::chrono::seconds kWaitNoticeAfter{2};

struct HttpResponse {
  int status = 0;
  // "401 Unauthorized": the code and the reason phrase as the server sent it,
  // or the standard phrase where the protocol carries none.
  std::string statusText;
  std::string body;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Follows up to 10 redirects, never carrying Authorization to another host
  // nor a request body to another origin; the proxy decided for the URL
  // (platform/proxy.h); certificates always verified; compressed replies
  // unpacked, their decoded size bounded. A transport failure reads
  // `Post "URL": cause`.
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

// libcurl for every request; the calls of one transport share its
// connections.
std::unique_ptr<HttpTransport> newDefaultTransport();

// "Get", "Post": how transport errors name the method.
std::string methodWord(const std::string& method);
std::string standardStatusText(int status);

}  // namespace quorvel

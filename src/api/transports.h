#pragma once
// The two ways a request leaves the program. The default transport picks one
// per request; tests hold both to the same behaviour.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http.h"
#include "platform/net.h"

namespace quorvel {

inline constexpr long kMaxRedirects = 10;

// What the requests of one transport share, so that a command's calls cost
// one connection (and one TLS handshake) between them.
struct TransportSession {
  TransportSession() = default;
  ~TransportSession();
  TransportSession(const TransportSession&) = delete;
  TransportSession& operator=(const TransportSession&) = delete;

  // The built-in client's connection while it may carry another request.
  std::string plainOrigin;
  platform::TcpConnection plainConnection;
  // libcurl's handle: its connections, TLS sessions and the certificates it
  // loaded stay with it from one request to the next.
  void* curlHandle = nullptr;
};

// The most a reply's body may hold once decoded (after any decompression).
// Far above any real catalogue; a reply that goes on past it (a huge or
// endless body, a compression bomb) ends the request with an error instead of
// taking the machine's memory.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{32} << 20;
inline constexpr const char* kReplyTooLarge = "reply body larger than 32 MiB, the most the client accepts";

// libcurl, opened on first use: TLS, proxies, compression, every URL form.
// Errors name `nameURL` (the URL the caller asked for, before any redirect).
// Without a session every request has a handle of its own.
Result<HttpResponse> sendWithCurl(const HttpRequest& request, long maxRedirects, const std::string& nameURL,
                                  TransportSession* session = nullptr);
std::unique_ptr<HttpTransport> newCurlTransport();

// The built-in HTTP/1.1 client takes a plain http:// URL of the simple form
// (no user part, no dot segments, nothing to escape) whose host no proxy
// applies to; everything else goes to libcurl, redirects included.
bool plainClientTakes(const std::string& url);
// Sends through the built-in client, or through libcurl when it does not take the URL.
Result<HttpResponse> sendPlain(const HttpRequest& request, TransportSession* session = nullptr);

// The built-in client's reply reader, apart from the network: `source` gives
// the bytes as they arrive, 0 at the end of the stream. A redirect's Location
// comes back with it; the body of a redirect to follow is not read.
using ReadSome = std::function<Result<std::size_t>(char* into, std::size_t size)>;
struct PlainReply {
  HttpResponse response;
  std::optional<std::string> location;
  // The connection may carry another request: the reply was read to its
  // announced end, nothing followed it, and the server did not ask to close.
  bool reusable = false;
};
Result<PlainReply> readPlainReply(const ReadSome& source, const std::string& method);

// Redirects: where a Location points from the URL that was asked for (the
// Location as sent when it cannot be read), and whether it leaves the origin
// (a URL without one always does).
std::string resolveLocation(const std::string& base, std::string_view location);
bool leavesOrigin(std::string_view from, std::string_view to);
// A request body (a password, a prompt) goes to the server it was written
// for: a redirect that would carry it on to another origin ends the request
// with this error instead. (A POST answered by 301, 302 or 303 goes on as a
// GET without its body, and may leave.)
Error bodyRedirectError(const std::string& method, const std::string& nameURL, const std::string& to);

// A header that would split into two on the wire is refused before sending.
Status checkHeaders(const HttpRequest& request);

}  // namespace quorvel

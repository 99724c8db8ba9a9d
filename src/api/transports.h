#pragma once
// The pieces of the HTTP transport (http.h) on libcurl that its tests and
// the reply-size checks reach: the redirect rules, the header check and the
// limits.
#include <memory>
#include <string>
#include <string_view>

#include "api/http.h"

namespace quorvel {

inline constexpr long kMaxRedirects = 10;

// What the requests of one transport share, so that a command's calls cost
// one connection (and one TLS handshake) between them: libcurl's handle,
// whose connections, TLS sessions and loaded certificates stay with it from
// one request to the next.
struct TransportSession {
  TransportSession() = default;
  ~TransportSession();
  TransportSession(const TransportSession&) = delete;
  TransportSession& operator=(const TransportSession&) = delete;

  void* curlHandle = nullptr;
};

// The most a reply's body may hold once decoded (after any decompression).
// Far above any real catalogue; a reply that goes on past it (a huge or
// endless body, a compression bomb) ends the request with an error instead of
// taking the machine's memory.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{32} << 20;
inline constexpr const char* kReplyTooLarge = "reply body larger than 32 MiB, the most the client accepts";

// libcurl, opened on first use. Without a session the request has a handle
// of its own.
Result<HttpResponse> sendWithCurl(const HttpRequest& request, TransportSession* session = nullptr);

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

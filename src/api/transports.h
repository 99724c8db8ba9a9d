#pragma once
// The two ways a request leaves the program. The default transport picks one
// per request; tests hold both to the same behaviour.
#include <memory>
#include <string>
#include <string_view>

#include "api/http.h"

namespace quorvel {

inline constexpr long kMaxRedirects = 10;

// libcurl, opened on first use: TLS, proxies, compression, every URL form.
// Errors name `nameURL` (the URL the caller asked for, before any redirect).
Result<HttpResponse> sendWithCurl(const HttpRequest& request, long maxRedirects, const std::string& nameURL);
std::unique_ptr<HttpTransport> newCurlTransport();

// The built-in HTTP/1.1 client takes a plain http:// URL of the simple form
// (no user part, no dot segments, nothing to escape) whose host no proxy
// applies to; everything else goes to libcurl, redirects included.
bool plainClientTakes(const std::string& url);
Result<HttpResponse> sendPlain(const HttpRequest& request);

// Shared by both: which hosts are never proxied, and where the proxy comes from.
bool isLoopbackHost(std::string host);
std::string httpProxyFor(std::string_view scheme);

// A header that would split into two on the wire is refused before sending.
Status checkHeaders(const HttpRequest& request);

}  // namespace quorvel

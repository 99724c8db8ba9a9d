/*
 * Checks request headers and builds the wording that replies and errors share. Nothing here does
 * any I/O or keeps state. A header check that fails is reported as text made from the method word
 * and the quoted URL, the same opening the plain client gives its own errors.
 */
#include "api/http.h"

#include <fmt/format.h>

#include <algorithm>

#include "api/transports.h"
#include "base/quote.h"
#include "base/text.h"

namespace quorvel {

// Stops at the first bad header. The plain client writes each one as name, colon, value and CRLF,
// so a line break inside either part would end the field early, and a colon in the name would move
// the split. An empty value passes; an empty name does not.
Status checkHeaders(const HttpRequest& request) {
  const auto breaks = [](const std::string& s) {
    return std::ranges::any_of(s, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
  };
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || breaks(name) || name.find(':') != std::string::npos) {
      return fail(fmt::format("{} {}: invalid header field name {}", methodWord(request.method), quote(request.url),
                              quote(name)));
    }
    // The message names the header but leaves its value out.
    if (breaks(value)) {
      return fail(fmt::format("{} {}: invalid header field value for {}", methodWord(request.method),
                              quote(request.url), quote(name)));
    }
  }
  return {};
}

std::string methodWord(const std::string& method) {
  if (method.empty()) return method;
  std::string out = toLower(method);
  // The cast matters: std::toupper is undefined for a negative char.
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// Stands in when a status line has no reason phrase: 404 gives "404 Not Found". An unlisted code
// such as 299 keeps its number and the space, with no phrase.
std::string standardStatusText(int status) {
  const char* reason = "";
  switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 204: reason = "No Content"; break;
    case 206: reason = "Partial Content"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 413: reason = "Request Entity Too Large"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 429: reason = "Too Many Requests"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    default: break;
  }
  return fmt::format("{} {}", status, reason);
}

}  // namespace quorvel

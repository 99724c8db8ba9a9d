#include "base/url.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <vector>

namespace quorvel {

namespace {

std::string_view rangeOf(const UriTextRangeA& r) {
  if (r.first == nullptr || r.afterLast == nullptr) return {};
  return std::string_view(r.first, static_cast<std::size_t>(r.afterLast - r.first));
}

bool isPresent(const UriTextRangeA& r) { return r.first != nullptr; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Escapes of unreserved characters decoded, as servers and git take them;
// other escapes stay (upper-cased), so "%2f" never turns into a '/'.
std::string decodeUnreserved(std::string_view text, bool lowerCase) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      const auto decoded = static_cast<unsigned char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      if (isUnreserved(decoded)) {
        c = static_cast<char>(decoded);
      } else {
        out.push_back('%');
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1]))));
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 2])));
      }
      i += 2;
    }
    out.push_back(lowerCase ? lowerAscii(c) : c);
  }
  return out;
}

// RFC 5952: lower-case hex, no leading zeros, the longest run of two or more
// zero groups (the first of equal runs) as "::", an IPv4-mapped tail dotted.
std::string canonicalIPv6(const unsigned char* b) {
  std::array<unsigned, 8> g{};
  for (int i = 0; i < 8; ++i) g[i] = static_cast<unsigned>(b[2 * i] << 8 | b[2 * i + 1]);
  const bool mapped = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff;
  if (mapped) {
    char text[32];
    std::snprintf(text, sizeof text, "::ffff:%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
    return text;
  }
  int bestStart = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > bestLen) bestStart = i, bestLen = j - i;
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && !out.ends_with(':')) out += ':';
    char part[8];
    std::snprintf(part, sizeof part, "%x", g[i]);
    out += part;
  }
  return out;
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

// Parses `text` whole; the parsed ranges point into `text`, which must outlive `uri`.
class ParsedUri {
 public:
  explicit ParsedUri(std::string_view text) {
    const char* errorPos = nullptr;
    ok_ = uriParseSingleUriExA(&uri_, text.data(), text.data() + text.size(), &errorPos) == URI_SUCCESS;
  }
  ~ParsedUri() { uriFreeUriMembersA(&uri_); }
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
  bool ok() const { return ok_; }
  const UriUriA& uri() const { return uri_; }
  UriUriA* get() { return &uri_; }

 private:
  UriUriA uri_{};
  bool ok_ = false;
};

std::optional<Url> fromParsed(const UriUriA& u, std::string_view text) {
  Url url;
  url.scheme = toLowerAscii(rangeOf(u.scheme));
  url.hasAuthority = isPresent(u.hostText);
  if (isPresent(u.userInfo)) {
    url.hasUserinfo = true;
    url.userinfo = std::string(rangeOf(u.userInfo));
  }
  if (u.hostData.ip6 != nullptr) {
    url.ipv6 = true;
    url.host = canonicalIPv6(u.hostData.ip6->data);
  } else if (u.hostData.ip4 != nullptr) {
    const unsigned char* d = u.hostData.ip4->data;
    url.host =
        std::to_string(d[0]) + "." + std::to_string(d[1]) + "." + std::to_string(d[2]) + "." + std::to_string(d[3]);
  } else {
    url.host = decodeUnreserved(rangeOf(u.hostText), true);
  }
  if (isPresent(u.portText)) {
    std::string_view digits = rangeOf(u.portText);
    // "host:" is the default port; leading zeros say the same number.
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (!digits.empty()) {
      if (digits.size() > 5) return std::nullopt;
      unsigned value = 0;
      for (const char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 65535) return std::nullopt;
      url.port = value;
    }
  }
  // The path as written. The text parsed, so the generic syntax's
  // delimiters bound it: after the scheme's ':' and any "//authority".
  std::size_t pathStart = isPresent(u.scheme) ? text.find(':') + 1 : 0;
  if (text.substr(pathStart, 2) == "//") pathStart = std::min(text.find_first_of("/?#", pathStart + 2), text.size());
  const std::size_t pathEnd = std::min(text.find_first_of("?#", pathStart), text.size());
  url.path = std::string(text.substr(pathStart, pathEnd - pathStart));
  url.dotSegments = hasDotSegment(url.path);
  if (isPresent(u.query)) {
    url.hasQuery = true;
    url.query = std::string(rangeOf(u.query));
  }
  return url;
}

std::string stripTrailingSlashes(std::string path) {
  while (path.ends_with('/')) path.pop_back();
  return path;
}

}  // namespace

unsigned Url::effectivePort() const {
  if (port) return *port;
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return 0;
}

// Built by appending: GCC 12 takes "[" + host for an overlapping copy
// (-Wrestrict), an error in the Windows build.
std::string hostAsWritten(const Url& url) {
  std::string out;
  out.reserve(url.host.size() + 2);
  if (url.ipv6) out.push_back('[');
  out.append(url.host);
  if (url.ipv6) out.push_back(']');
  return out;
}

std::string Url::hostPort() const {
  std::string out = hostAsWritten(*this);
  const unsigned defaultPort = scheme == "http" ? 80 : scheme == "https" ? 443 : 0;
  if (port && *port != defaultPort) out.append(":").append(std::to_string(*port));
  return out;
}

std::optional<Url> parseUrl(std::string_view text) {
  ParsedUri parsed(text);
  if (!parsed.ok()) return std::nullopt;
  return fromParsed(parsed.uri(), text);
}

bool sameOrigin(const Url& a, const Url& b) {
  return a.hasAuthority && b.hasAuthority && !a.scheme.empty() && a.scheme == b.scheme && a.host == b.host &&
         a.ipv6 == b.ipv6 && a.effectivePort() == b.effectivePort();
}

std::optional<std::string> originOf(std::string_view text) {
  const auto url = parseUrl(text);
  if (!url || !url->hasAuthority || url->scheme.empty()) return std::nullopt;
  std::string origin = url->scheme;
  origin.append("://").append(hostAsWritten(*url));
  if (const unsigned port = url->effectivePort(); port != 0) origin.append(":").append(std::to_string(port));
  return origin;
}

bool underRoot(std::string_view text, std::string_view rootText) {
  const auto url = parseUrl(text);
  const auto root = parseUrl(rootText);
  if (!url || !root || (url->scheme != "http" && url->scheme != "https")) return false;
  if (!sameOrigin(*url, *root) || url->host.empty()) return false;
  if (url->dotSegments || root->dotSegments) return false;
  const std::string path = stripTrailingSlashes(decodeUnreserved(url->path, false));
  const std::string rootPath = stripTrailingSlashes(decodeUnreserved(root->path, false));
  return path == rootPath || path.starts_with(rootPath + "/");
}

std::optional<std::string> resolveReference(std::string_view baseText, std::string_view referenceText) {
  ParsedUri base(baseText);
  ParsedUri reference(referenceText);
  if (!base.ok() || !reference.ok()) return std::nullopt;
  UriUriA resolved{};
  std::optional<std::string> out;
  if (uriAddBaseUriA(&resolved, &reference.uri(), &base.uri()) == URI_SUCCESS) {
    int length = 0;
    if (uriToStringCharsRequiredA(&resolved, &length) == URI_SUCCESS) {
      std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
      if (uriToStringA(buffer.data(), &resolved, length + 1, nullptr) == URI_SUCCESS) out.emplace(buffer.data());
    }
  }
  uriFreeUriMembersA(&resolved);
  return out;
}

namespace {

// Where a URL's authority begins: after "scheme://", after a leading "//",
// or, for text without either (a proxy given as user:pw@host:port), at once.
std::size_t authorityStart(std::string_view text) {
  if (text.starts_with("//")) return 2;
  std::size_t i = 0;
  while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) ||
                             (i > 0 && (text[i] == '+' || text[i] == '-' || text[i] == '.')))) {
    ++i;
  }
  if (i > 0 && std::isalpha(static_cast<unsigned char>(text[0])) && text.substr(i, 3) == "://") return i + 3;
  return 0;
}

// host[:port] as it can stand after user information: a registered name or
// an address in brackets, then digits only after the colon.
bool looksLikeHostPort(std::string_view s) {
  if (s.starts_with('[')) {
    const std::size_t close = s.find(']');
    if (close == std::string_view::npos) return false;
    s.remove_prefix(close + 1);
    if (s.empty()) return true;
    if (s.front() != ':') return false;
    return s.find_first_not_of("0123456789", 1) == std::string_view::npos;
  }
  const std::size_t colon = s.find(':');
  const std::string_view host = s.substr(0, colon);
  if (host.empty()) return false;
  for (const char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (!(isUnreserved(u) || u >= 0x80 || std::string_view("%!$&'()*+,;=").find(c) != std::string_view::npos)) {
      return false;
    }
  }
  return colon == std::string_view::npos || s.find_first_not_of("0123456789", colon + 1) == std::string_view::npos;
}

// The host part that follows an '@' at `at`: up to the path, query or fragment.
std::string_view hostPartAfter(std::string_view text, std::size_t at) {
  const std::size_t end = std::min(text.find_first_of("/?#", at + 1), text.size());
  return text.substr(at + 1, end - at - 1);
}

}  // namespace

std::string withoutUserinfo(std::string_view text) {
  const std::size_t start = authorityStart(text);
  const bool schemeless = start == 0;
  // The authority as RFC 3986 reads it ends at the first '/', '?' or '#'.
  // A raw '@' may not stand in user information, but people type passwords
  // holding one: the last '@' of that authority ends the user information.
  const std::size_t end = std::min(text.find_first_of("/?#", start), text.size());
  const std::string_view authority = text.substr(start, end - start);
  if (const std::size_t at = authority.rfind('@');
      at != std::string_view::npos && looksLikeHostPort(authority.substr(at + 1))) {
    return std::string(text.substr(0, start)) + std::string(text.substr(start + at + 1));
  }
  // A password may hold a '/', '?', '#' (or the authority something else no
  // host can be): then the authority read above is a piece of it, the
  // user name and the start of the password. It is hidden through the last
  // '@' that a host follows, whatever that takes from a path: showing too
  // little is the safe side. An authority that is a plain host name (no
  // ':') has no password in it, and its path keeps its '@'s; so does text
  // without a scheme that starts with no authority at all (a path, git's
  // user@host:path).
  const bool plainHost = authority.find(':') == std::string_view::npos && looksLikeHostPort(authority);
  if (plainHost || (schemeless && authority.empty())) return std::string(text);
  for (std::size_t at = text.rfind('@'); at != std::string_view::npos && at >= start; at = text.rfind('@', at - 1)) {
    if (looksLikeHostPort(hostPartAfter(text, at))) {
      return std::string(text.substr(0, start)) + std::string(text.substr(at + 1));
    }
    if (at == 0) break;
  }
  return std::string(text);
}

std::string withUrlShownIn(std::string_view text, std::string_view url) {
  const std::string shown = withoutUserinfo(url);
  if (url.empty() || shown == url) return std::string(text);
  std::string out;
  for (std::size_t at = text.find(url); at != std::string_view::npos; at = text.find(url)) {
    out.append(text.substr(0, at)).append(shown);
    text.remove_prefix(at + url.size());
  }
  // What comes before the user information cannot hold any of it.
  const std::size_t safe = authorityStart(url);
  for (std::size_t keep = url.size() - 1; keep > safe; --keep) {
    if (text.ends_with(url.substr(0, keep))) {
      text.remove_suffix(keep);
      out.append(text).append(url.substr(0, safe)).append("...");
      return out;
    }
  }
  return out.append(text);
}

bool holdsUserinfo(std::string_view url) { return url.find('@') != std::string_view::npos; }

bool hasDotSegment(std::string_view path) {
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string canonical = toLowerAscii(path.substr(0, slash));
    if (canonical == "." || canonical == ".." || canonical == "%2e" || canonical == "%2e%2e" || canonical == ".%2e" ||
        canonical == "%2e.") {
      return true;
    }
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

bool isLoopbackHost(std::string_view raw) {
  std::string host = toLowerAscii(raw);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.ends_with('.')) host.pop_back();
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  // Read as a URL's host, so every spelling of an address is judged by its value.
  const auto url = parseUrl(host.find(':') != std::string::npos ? "http://[" + host + "]/" : "http://" + host + "/");
  if (!url) return false;
  if (url->ipv6) return url->host == "::1" || url->host.starts_with("::ffff:127.");
  return url->host.starts_with("127.") && std::ranges::count(url->host, '.') == 3 &&
         url->host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace quorvel

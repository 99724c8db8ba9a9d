#include "base/url.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <array>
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

std::string withoutUserinfo(std::string_view text) {
  const std::string unchanged(text);
  // Only the scheme and authority are read: a path the parser would refuse
  // (a raw space, say) must not keep a password in the text.
  const std::size_t slashes = text.find("//");
  if (slashes == std::string_view::npos) return unchanged;
  const std::size_t start = slashes + 2;
  const std::size_t end = std::min(text.find_first_of("/?#", start), text.size());
  const std::size_t last = text.substr(start, end - start).rfind('@');
  if (last == std::string_view::npos) return unchanged;
  // A raw '@' may not stand in user information, but people type passwords
  // holding one: every '@' of the authority but the last is read as escaped.
  std::string prefix(text.substr(0, start));
  for (const char c : text.substr(start, last)) {
    if (c == '@') {
      prefix += "%40";
    } else {
      prefix.push_back(c);
    }
  }
  prefix += text.substr(start + last, end - start - last);
  ParsedUri parsed(prefix);
  if (!parsed.ok() || !isPresent(parsed.uri().userInfo)) return unchanged;
  return unchanged.substr(0, start) + unchanged.substr(start + last + 1);
}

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

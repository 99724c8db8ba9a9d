#pragma once
// Every URL the program judges (service roots, git remotes, redirects, the
// requests git's credential helper protocol describes) is read here, by one
// RFC 3986 parser, so that no two places can disagree on which server a URL
// names. Comparisons are made on the canonical parts below, never on text.

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

struct Url {
  std::string scheme;  // lower case; empty for a relative reference
  bool hasAuthority = false;
  bool hasUserinfo = false;
  std::string userinfo;  // as written
  // Lower case, escapes of unreserved characters decoded; an IPv6 address
  // (without brackets) in its shortest form.
  std::string host;
  bool ipv6 = false;
  std::optional<unsigned> port;  // as given, leading zeros dropped
  std::string path;              // as written
  bool hasQuery = false;
  std::string query;  // as written, without the '?'
  // The path holds a "." or ".." segment, also when escaped (%2e).
  bool dotSegments = false;

  // The port, else the scheme's default (80, 443), else 0.
  unsigned effectivePort() const;
  // host[:port] as a Host header names it: brackets around IPv6, the port
  // only when it is not the scheme's default.
  std::string hostPort() const;
};

// Any URI reference (absolute, or relative such as "//host/x"); nullopt when
// the text is not one (a raw space, a bad escape, git's user@host:path form,
// a port past 65535).
std::optional<Url> parseUrl(std::string_view text);
// The host as a URL writes it: an IPv6 address in brackets.
std::string hostAsWritten(const Url& url);

// The same scheme, host and port: one server as far as credentials go. A
// trailing dot, an IPv4-mapped IPv6 address or another spelling of a number
// names another server here.
bool sameOrigin(const Url& a, const Url& b);
// "scheme://host[:port]" in canonical form; nullopt for a URL without a host.
std::optional<std::string> originOf(std::string_view url);

// Whether `url` (http or https) lies under `root`: the same origin, and a
// path that is the root's or continues it by whole segments. Dot segments
// in either are refused rather than resolved: they are how a path seems to
// be under a root while pointing elsewhere.
bool underRoot(std::string_view url, std::string_view root);

// `reference` (a redirect's Location) read against `base`; nullopt when
// either cannot be parsed.
std::optional<std::string> resolveReference(std::string_view base, std::string_view reference);

// `url` without its user information, every other byte as written: the one
// way a URL or a proxy is shown, written into a message or reported. Text
// that has none, or is no URL, comes back unchanged. No password survives,
// whatever it holds: a raw '@' (the last '@' of the authority ends the user
// information), or a '/', '?', '#', space or bad escape that would end the
// authority early or keep the text from parsing (then everything up to the
// last '@' that a host follows goes, even when that takes part of a path).
// A scheme is not needed: "user:pw@proxy:3128" is a proxy as curl reads it.
std::string withoutUserinfo(std::string_view url);

// `text` (a library's message) with every copy of `url` in it shown through
// withoutUserinfo, and a copy cut short at its end (a message cut to a
// buffer's size) cut before its user information.
std::string withUrlShownIn(std::string_view text, std::string_view url);

// For URLs that must carry no user information, such as the service root:
// any '@' counts, since one ending a password that holds a '/' reads as a
// path's to a URL parser.
bool holdsUserinfo(std::string_view url);

// A "." or ".." segment in a path, escaped or not.
bool hasDotSegment(std::string_view path);

// 127.0.0.0/8, ::1, their IPv4-mapped forms and "localhost" (with or without
// a trailing dot, any letter case).
bool isLoopbackHost(std::string_view host);

}  // namespace quorvel

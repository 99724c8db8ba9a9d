#include "base/url.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace quorvel;

// The spellings that decide which server a URL names. Every reader of URLs
// on the credential path goes through these functions, so one table covers
// them all.
TEST(Url, WhichServerAURLNames) {
  struct Case {
    const char* url;
    const char* root;
    bool under;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8716/sop/a.git", "http://127.0.0.1:8716", true},
      // Ports: leading zeros, the scheme's default, an empty port.
      {"http://127.0.0.1:08716/sop/a.git", "http://127.0.0.1:8716", true},
      {"http://example.com:0080/a", "http://example.com", true},
      {"http://example.com:0000000080/a", "http://example.com", true},
      {"http://example.com:80/a", "http://example.com", true},
      {"http://example.com:/a", "http://example.com", true},
      {"https://example.com:443/a", "https://example.com", true},
      {"https://example.com:80/a", "https://example.com", false},
      {"http://example.com:8080/a", "http://example.com", false},
      {"http://example.com:65616/a", "http://example.com:80", false},  // 65616 is 80 modulo 65536
      // The largest port, and one past it; leading zeros before the size is judged; a
      // number that wraps to 80 in 32 bits; port 0 is a port of its own, not the default.
      {"http://example.com:65535/a", "http://example.com:65535", true},
      {"http://example.com:65534/a", "http://example.com:65535", false},
      {"http://example.com:000065535/a", "http://example.com:65535", true},
      {"http://example.com:4294967376/a", "http://example.com:80", false},
      {"http://example.com:10000/a", "http://example.com:10000", true},
      {"http://example.com:0/a", "http://example.com", false},
      {"http://example.com:00/a", "http://example.com:0", true},
      // User information never changes the server.
      {"http://user:pw@example.com/a", "http://example.com", true},
      {"http://example.com@evil.example/a", "http://example.com", false},
      {"http://example.com%40evil.example/a", "http://example.com", false},
      // Letter case of scheme and host; escaped unreserved characters in the host.
      {"HTTP://EXAMPLE.com/a", "http://example.com", true},
      {"http://%65xample.com/a", "http://example.com", true},
      {"http://%31%32%37.0.0.1:8716/a", "http://127.0.0.1:8716", true},
      {"http://example%2ecom/a", "http://example.com", true},
      {"http://example.com%2fevil/a", "http://example.com", false},
      // Trailing dots and other spellings of a number name another server here.
      {"http://example.com./a", "http://example.com", false},
      {"http://0177.0.0.1:8716/a", "http://127.0.0.1:8716", false},
      {"http://2130706433:8716/a", "http://127.0.0.1:8716", false},
      // IPv6: one address however written; an IPv4-mapped form is another host.
      {"http://[::1]:8716/a", "http://[0:0:0:0:0:0:0:1]:8716", true},
      {"http://[2001:DB8::0:1]/a", "http://[2001:db8:0:0::1]", true},
      {"http://[::ffff:127.0.0.1]:8716/a", "http://127.0.0.1:8716", false},
      {"http://[::ffff:7f00:1]:8716/a", "http://[::ffff:127.0.0.1]:8716", true},
      // Paths: whole segments, escaped unreserved characters, dot segments refused.
      {"http://h/svc/a.git", "http://h/svc", true},
      {"http://h/svc", "http://h/svc/", true},
      {"http://h/svcx/a.git", "http://h/svc", false},
      {"http://h/%73vc/a.git", "http://h/svc", true},
      {"http://h/svc/../other/a.git", "http://h/svc", false},
      {"http://h/svc/%2e%2E/other/a.git", "http://h/svc", false},
      {"http://h/svc/./a.git", "http://h/svc", false},
      {"http://h/svc/.%2E/other/a.git", "http://h/svc", false},
      {"http://h/svc/%2e./other/a.git", "http://h/svc", false},
      {"http://h/svc/a.git", "http://h/x/../svc", false},
      {"http://h/svc%2fa.git", "http://h/svc", false},
      // Paths keep their letter case; an escape as the very last bytes is still read;
      // a dot segment as the last segment, or before a query; dots that are no segment.
      {"http://h/SVC/a.git", "http://h/svc", false},
      {"http://h/sv%63", "http://h/svc", true},
      {"http://h/svc/a%2E", "http://h/svc/a.", true},
      {"http://h/svc/..", "http://h/svc", false},
      {"http://h/svc/.", "http://h/svc", false},
      {"http://h/svc/%2E", "http://h/svc", false},
      {"http://h/svc/..?x", "http://h/svc", false},
      {"http://h/svc/...", "http://h/svc", true},
      {"http://h/svc/.a/a..", "http://h/svc", true},
      {"http://h/svc?q=/../x", "http://h/svc", true},
      {"http://h/svcx?/svc/", "http://h/svc", false},
      // A root of "/" or none holds every path of its origin.
      {"http://h/any/a.git", "http://h/", true},
      {"http://h/any/a.git", "http://h", true},
      {"http://h/", "http://h/svc", false},
      // Schemes and the forms that are no http(s) URL.
      {"https://h/svc/a", "http://h/svc", false},
      {"ssh://h/svc/a", "ssh://h/svc", false},
      {"git@h:svc/a.git", "http://h", false},
      {"/srv/git/a.git", "http://h", false},
      {"http://h /a", "http://h", false},
      {"http:///a", "http://", false},
  };
  for (const auto& c : cases) EXPECT_EQ(underRoot(c.url, c.root), c.under) << c.url << " under " << c.root;
}

// Escapes of unreserved characters say the character itself; no other escape
// does. The edges of each range, and the bytes just outside them.
TEST(Url, OnlyUnreservedEscapesAreDecoded) {
  const auto escaped = [](char c) {
    char text[4];
    std::snprintf(text, sizeof text, "%%%02X", static_cast<unsigned char>(c));
    return std::string(text);
  };
  for (const char c : std::string("AZaz09-._~")) {
    EXPECT_TRUE(underRoot("http://h/r/x" + escaped(c), std::string("http://h/r/x") + c)) << c;
    EXPECT_TRUE(underRoot("http://x" + escaped(c) + "h/r", std::string("http://x") + c + "h/r")) << c;
  }
  // Outside the ranges: the neighbours that a path may hold unescaped.
  for (const char c : std::string("@:/,+!*$")) {
    EXPECT_FALSE(underRoot("http://h/r/x" + escaped(c), std::string("http://h/r/x") + c)) << c;
  }
}

TEST(Url, PartsAndOrigins) {
  const auto u = parseUrl("HTTP://alice:pw@[2001:DB8:0::1]:00443/a/./b?q#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->userinfo, "alice:pw");
  EXPECT_EQ(u->host, "2001:db8::1");
  EXPECT_EQ(u->port, 443u);
  EXPECT_EQ(u->path, "/a/./b");
  EXPECT_TRUE(u->dotSegments);
  EXPECT_EQ(u->hostPort(), "[2001:db8::1]:443");
  // Of two equal runs of zero groups the first is the one written "::".
  EXPECT_EQ(parseUrl("http://[1:0:0:2:3:0:0:4]/")->host, "1::2:3:0:0:4");
  EXPECT_EQ(parseUrl("https://h:443/")->hostPort(), "h");
  // The port shows only where it is not the scheme's own default.
  EXPECT_EQ(parseUrl("http://h:80/")->hostPort(), "h");
  EXPECT_EQ(parseUrl("http://h:443/")->hostPort(), "h:443");
  EXPECT_EQ(parseUrl("https://h:80/")->hostPort(), "h:80");
  EXPECT_EQ(parseUrl("http://h:0/")->hostPort(), "h:0");
  EXPECT_EQ(parseUrl("http://h:/")->hostPort(), "h");
  EXPECT_EQ(parseUrl("ssh://h:22/")->hostPort(), "h:22");
  EXPECT_EQ(parseUrl("http://h:65535/")->port, 65535u);
  EXPECT_EQ(parseUrl("http://h:0000/")->port, 0u);
  EXPECT_FALSE(parseUrl("http://h:4294967376/"));
  EXPECT_FALSE(parseUrl("http://h:65536/"));
  EXPECT_FALSE(parseUrl("http://h:123456/"));

  EXPECT_EQ(originOf("HTTP://u@Example.COM:0080/x"), "http://example.com:80");
  EXPECT_EQ(originOf("https://[::1]/"), "https://[::1]:443");
  EXPECT_EQ(originOf("/relative"), std::nullopt);
  EXPECT_EQ(originOf("ssh://h/x"), "ssh://h");
  EXPECT_EQ(originOf("ssh://h:22/x"), "ssh://h:22");
}

TEST(Url, ResolvesRedirectTargets) {
  const struct {
    const char* base;
    const char* location;
    const char* resolved;
  } cases[] = {
      {"http://h:1/a/b?q", "c", "http://h:1/a/c"},           {"http://h:1/a/b", "/x/../y", "http://h:1/y"},
      {"http://h:1/a/b", "//other:2/z", "http://other:2/z"}, {"http://h:1/a/b", "?n", "http://h:1/a/b?n"},
      {"http://h:1/a/b", "https://e/", "https://e/"},        {"http://h:1/a/b", "../../../c", "http://h:1/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveReference(c.base, c.location), c.resolved) << c.location;
  EXPECT_EQ(resolveReference("http://h/", "a b"), std::nullopt);
}

// Every URL and proxy the program shows goes through withoutUserinfo: no
// password may survive it, whatever the password holds and whether or not
// the text parses as a URL.
TEST(Url, UserinfoIsHiddenWhateverItHolds) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://a:p@ss@h/x@y", "https://h/x@y"},
      {"HTTPS://u:p@Example.COM/a%2fb", "HTTPS://Example.COM/a%2fb"},
      {"http://u:pa#ss@proxy:3128", "http://proxy:3128"},
      {"http://u:pa/ss@proxy:3128/", "http://proxy:3128/"},
      {"http://u:pa?ss@proxy:3128", "http://proxy:3128"},
      {"http://u:2024/Pass@host/x", "http://host/x"},
      {"http://u:pa ss@proxy:3128", "http://proxy:3128"},
      {"http://u:p%zz%@proxy", "http://proxy"},
      {"socks5h://u:p@[::1]:1080", "socks5h://[::1]:1080"},
      {"//u:p/w@h/x", "//h/x"},
      {"u:p@proxy:3128", "proxy:3128"},
      {"u:p#/?w @proxy.corp:3128", "proxy.corp:3128"},
      {"token@h", "h"},
      // Nothing to hide: text without user information stays as it is.
      {"https://h/x@y", "https://h/x@y"},
      {"https://h/a/b", "https://h/a/b"},
      {"http://h:8080", "http://h:8080"},
      {"git@h:x.git", "git@h:x.git"},
      {"/srv/repos/x@2", "/srv/repos/x@2"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutUserinfo(c.in), c.out) << c.in;
}

// libcurl's messages quote the proxy they could not use; cut to the size
// of its buffer, the quote may end inside the password.
TEST(Url, APasswordInALibrarysMessageIsHidden) {
  const std::string proxy = "http://u:pa ss#w@proxy:3128";
  EXPECT_EQ(withUrlShownIn("Unsupported proxy syntax in '" + proxy + "'", proxy),
            "Unsupported proxy syntax in 'http://proxy:3128'");
  EXPECT_EQ(withUrlShownIn(proxy + " and " + proxy, proxy), "http://proxy:3128 and http://proxy:3128");
  EXPECT_EQ(withUrlShownIn("syntax in '" + proxy.substr(0, 14), proxy), "syntax in 'http://...");
  EXPECT_EQ(withUrlShownIn("syntax in 'http:/", proxy), "syntax in 'http:/");
  EXPECT_EQ(withUrlShownIn("Could not resolve proxy: proxy", proxy), "Could not resolve proxy: proxy");
  EXPECT_EQ(withUrlShownIn("in 'http://proxy:3128'", "http://proxy:3128"), "in 'http://proxy:3128'");
}

TEST(Url, LoopbackKnown) {
  for (const char* host : {"localhost", "LOCALHOST.", "a.localhost", "127.0.0.1", "127.1.2.3", "::1", "[::1]",
                           "[0:0::1]", "::ffff:127.0.0.1", "127.255.255.255", "127.0.0.1.", "::ffff:7f00:1"}) {
    EXPECT_TRUE(isLoopbackHost(host)) << host;
  }
  for (const char* host : {"127.evil.example", "127.0.0.1.evil", "127.0.0.1.5", "localhost.evil.example", "10.0.0.1",
                           "::2", "128.0.0.1", "", "126.255.255.255", "xlocalhost", "::ffff:128.0.0.1", "127.0.0"}) {
    EXPECT_FALSE(isLoopbackHost(host)) << host;
  }
}

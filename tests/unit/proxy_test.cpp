#include "platform/proxy.h"

#include <gtest/gtest.h>

#include <map>

#include "base/url.h"

using namespace quorvel;

TEST(Proxy, OneDecisionPerURL) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* url;
    const char* proxy;
  };
  const Case cases[] = {
      {{}, "http://docs.example/api", ""},
      {{{"HTTP_PROXY", "http://P:1"}}, "http://docs.example/api", "http://P:1"},
      {{{"http_proxy", "http://p:1"}}, "http://docs.example/api", "http://p:1"},
      {{{"HTTP_PROXY", "http://U:1"}, {"http_proxy", "http://l:1"}}, "http://docs.example/", "http://U:1"},
      {{{"HTTP_PROXY", "http://p:1"}}, "https://docs.example/", ""},
      {{{"HTTPS_PROXY", "http://s:1"}}, "https://docs.example/", "http://s:1"},
      {{{"https_proxy", "http://s:1"}}, "http://docs.example/", ""},
      // ALL_PROXY when the scheme's own variable is unset.
      {{{"ALL_PROXY", "socks5h://a:1"}}, "https://docs.example/", "socks5h://a:1"},
      {{{"all_proxy", "http://a:1"}}, "http://docs.example/", "http://a:1"},
      {{{"ALL_PROXY", "http://a:1"}, {"HTTPS_PROXY", "http://s:1"}}, "https://docs.example/", "http://s:1"},
      // Loopback never goes through a proxy.
      {{{"ALL_PROXY", "http://a:1"}}, "http://127.0.0.1:8716/", ""},
      {{{"ALL_PROXY", "http://a:1"}}, "http://[::1]:8716/", ""},
      {{{"ALL_PROXY", "http://a:1"}}, "http://LocalHost:8716/", ""},
      {{{"ALL_PROXY", "http://a:1"}}, "http://127.evil.example/", "http://a:1"},
      // NO_PROXY: hosts, domains with and without a leading dot, "*", ports ignored.
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "other, docs.example"}}, "http://docs.example/", ""},
      {{{"ALL_PROXY", "http://a:1"}, {"no_proxy", ".example"}}, "http://docs.example/", ""},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "example"}}, "http://docs.example/", ""},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "*.example"}}, "http://docs.example/", ""},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "*"}}, "http://docs.example/", ""},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "docs.example:8080"}}, "http://DOCS.example:9/", ""},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "[2001:db8::1]"}}, "http://[2001:DB8:0::1]/", ""},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "ocs.example"}}, "http://docs.example/", "http://a:1"},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "docs.example.evil"}}, "http://docs.example/", "http://a:1"},
      // Entries part at a comma, a space or both; nothing else parts them.
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "other,docs.example"}}, "http://docs.example/", ""},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "other docs.example"}}, "http://docs.example/", ""},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "other ,\tdocs.example ,"}}, "http://docs.example/", ""},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "other;docs.example"}}, "http://docs.example/", "http://a:1"},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", ",, ,"}}, "http://docs.example/", "http://a:1"},
      // Letter case and a trailing dot on either side; a leading dot on the name itself.
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "DOCS.Example"}}, "http://docs.example/", ""},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "docs.example."}}, "http://docs.example/", ""},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "docs.example"}}, "http://docs.example./", ""},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", ".docs.example"}}, "http://docs.example/", ""},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "*.docs.example"}}, "http://docs.example/", ""},
      // "*" alone is every host; glued to a name it is no wildcard.
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", " * "}}, "http://docs.example/", ""},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "*example"}}, "http://docs.example/", "http://a:1"},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "*docs.example"}}, "http://docs.example/", "http://a:1"},
      // Addresses: IPv4 with and without a port, IPv6 bare, bracketed, with a port.
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "10.0.0.1"}}, "http://10.0.0.1:8/", ""},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "10.0.0.1:3128"}}, "http://10.0.0.1/", ""},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "10.0.0.2"}}, "http://10.0.0.1/", "http://a:1"},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "2001:db8::1"}}, "http://[2001:db8::1]/", ""},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "[2001:db8::1]:8080"}}, "http://[2001:db8::1]/", ""},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "2001:db8::2"}}, "http://[2001:db8::1]/", "http://a:1"},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "db8::1"}}, "http://[2001:db8::1]/", "http://a:1"},
      // The upper-case NO_PROXY wins when set; blank, it gives way to no_proxy.
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "other"}, {"no_proxy", "docs.example"}},
       "http://docs.example/",
       "http://a:1"},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", " "}, {"no_proxy", "docs.example"}}, "http://docs.example/", ""},
      // A blank variable is unset.
      {{{"HTTPS_PROXY", " "}, {"https_proxy", "http://l:1"}}, "https://docs.example/", "http://l:1"},
      {{{"HTTP_PROXY", "\t"}, {"ALL_PROXY", "http://a:1"}}, "http://docs.example/", "http://a:1"},
      {{{"ALL_PROXY", " "}, {"all_proxy", " http://a:1 "}}, "http://docs.example/", "http://a:1"},
      // Nothing for what is not an http(s) URL.
      {{{"ALL_PROXY", "http://a:1"}}, "ssh://docs.example/", ""},
      {{{"ALL_PROXY", "http://a:1"}}, "not a url", ""},
  };
  for (const auto& c : cases) {
    const auto lookup = [&](const std::string& name) {
      const auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(platform::proxyFor(c.url, lookup), c.proxy) << c.url;
  }
}

// What may be shown of a proxy: never its user information, however it is
// written, a scheme or none, a password holding '@'.
TEST(Proxy, ShownWithoutItsCredentials) {
  const struct {
    const char* proxy;
    const char* shown;
  } cases[] = {
      {"http://user:pw@proxy.example:3128", "http://proxy.example:3128"},
      {"socks5h://user:pw@proxy.example:1080", "socks5h://proxy.example:1080"},
      {"http://user:p@ss@proxy.example:3128/", "http://proxy.example:3128/"},
      {"user:pw@proxy.example:3128", "proxy.example:3128"},
      {"user@proxy.example:3128", "proxy.example:3128"},
      {"proxy.example:3128", "proxy.example:3128"},
      {"http://proxy.example:3128", "http://proxy.example:3128"},
      {"[::1]:3128", "[::1]:3128"},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutUserinfo(c.proxy), c.shown) << c.proxy;
}

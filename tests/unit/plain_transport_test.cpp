// Which requests the built-in HTTP client takes: a URL it might misread, or a
// request a proxy should see, must go to libcurl instead.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "api/transports.h"

using namespace quorvel;

namespace {

class ProxyEnv {
 public:
  ProxyEnv() {
    for (const char* name : kNames) {
      if (const char* v = ::getenv(name)) saved_[index(name)] = v;
      ::unsetenv(name);
    }
  }
  ~ProxyEnv() {
    for (const char* name : kNames) {
      if (saved_[index(name)]) {
        ::setenv(name, saved_[index(name)]->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

 private:
  static constexpr const char* kNames[] = {"HTTP_PROXY", "http_proxy"};
  static std::size_t index(const char* name) { return name == kNames[0] ? 0 : 1; }
  std::optional<std::string> saved_[2];
};

}  // namespace

TEST(PlainTransport, TakesOnlyTheSimpleURLForms) {
  const ProxyEnv env;
  struct Case {
    const char* url;
    bool taken;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8716/api/user/me", true},
      {"http://localhost/api?x=1&y=%20", true},
      {"http://[::1]:80/a", true},
      {"http://example.com", true},
      {"http://sub.example-host.com:65535/a/b.c/", true},
      {"https://127.0.0.1/api", false},  // TLS
      // Read as libcurl reads them: the scheme in any case, an empty port, an escaped host.
      {"HTTP://127.0.0.1/api", true},
      {"http://127.0.0.1:/", true},
      {"http://ex%41mple.com/", true},
      {"http://user:pw@127.0.0.1/api", false},  // credentials in the URL
      {"http://127.0.0.1/a/../b", false},       // dot segments are squashed by libcurl
      {"http://127.0.0.1/a/./b", false},
      {"http://127.0.0.1/a b", false},
      {"http://127.0.0.1/caf\xc3\xa9", false},
      {"http://127.0.0.1:0/", false},
      {"http://127.0.0.1:65536/", false},
      {"http://127.0.0.1:8x/", false},
      {"http:///path", false},
      {"http://[fe80::1%25eth0]/", false},
      {"ftp://127.0.0.1/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(plainClientTakes(c.url), c.taken) << c.url;
}

TEST(PlainTransport, LeavesProxiedRequestsToLibcurl) {
  const ProxyEnv env;
  for (const char* name : {"HTTP_PROXY", "http_proxy"}) {
    SCOPED_TRACE(name);
    ::setenv(name, "http://proxy.example:3128", 1);
    EXPECT_FALSE(plainClientTakes("http://example.com/api"));
    EXPECT_TRUE(plainClientTakes("http://127.0.0.1:8716/api"));  // loopback is never proxied
    EXPECT_TRUE(plainClientTakes("http://localhost:8716/api"));
    ::unsetenv(name);
  }
  EXPECT_TRUE(plainClientTakes("http://example.com/api"));
}

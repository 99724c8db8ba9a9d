#include <gtest/gtest.h>

#include "git/runner.h"

using namespace quorvel;

TEST(GitRunner, WhichURLsAreUnderTheServiceRoot) {
  struct Case {
    std::string url, root;
    bool under;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8716/sop/a.git", "http://127.0.0.1:8716", true},
      {"HTTP://User:pw@127.0.0.1:8716/u1/a.git", "http://127.0.0.1:8716", true},
      {"http://example.com:80/svc/sop/a.git", "http://example.com/svc", true},
      {"https://example.com/svc", "https://example.com:443/svc", true},
      {"http://[::1]:8716/a.git", "http://[::1]:8716", true},
      {"http://127.0.0.1:8717/sop/a.git", "http://127.0.0.1:8716", false},
      {"https://127.0.0.1:8716/sop/a.git", "http://127.0.0.1:8716", false},
      {"http://localhost:8716/sop/a.git", "http://127.0.0.1:8716", false},
      {"http://example.com/svcx/a.git", "http://example.com/svc", false},
      {"http://example.com/a.git", "http://example.com/svc", false},
      {"http://127.0.0.1:8716@evil.example/a.git", "http://127.0.0.1:8716", false},
      {"/srv/git/a.git", "http://127.0.0.1:8716", false},
      {"git@example.com:a.git", "http://example.com", false},
      {"ssh://example.com/a.git", "http://example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(underServiceRoot(c.url, c.root), c.under) << c.url << " under " << c.root;
}

TEST(GitRunner, CredentialEntriesComeAfterTheUsersOwnAndAreScopedToTheRoot) {
  const std::vector<std::string> base = {"PATH=/bin",
                                         "ALL_PROXY=http://proxy.example:3128",
                                         "GIT_CONFIG_COUNT=1",
                                         "GIT_CONFIG_KEY_0=core.pager",
                                         "GIT_CONFIG_VALUE_0=cat",
                                         "GIT_CONFIG_KEY_1=stale",
                                         "GIT_CONFIG_VALUE_1=x"};
  const auto env = gitAuthEnvironment(base, "http://h:1/svc", "Authorization: Basic eA==");
  const std::vector<std::string> want = {"PATH=/bin",
                                         "ALL_PROXY=http://proxy.example:3128",
                                         "GIT_CONFIG_KEY_0=core.pager",
                                         "GIT_CONFIG_VALUE_0=cat",
                                         "GIT_CONFIG_COUNT=4",
                                         "GIT_CONFIG_KEY_1=http.http://h:1/svc.extraHeader",
                                         "GIT_CONFIG_VALUE_1=Authorization: Basic eA==",
                                         "GIT_CONFIG_KEY_2=http.http://h:1/svc.followRedirects",
                                         "GIT_CONFIG_VALUE_2=false",
                                         "GIT_CONFIG_KEY_3=http.http://h:1/svc.proxy",
                                         "GIT_CONFIG_VALUE_3=http://proxy.example:3128"};
  EXPECT_EQ(env, want);
}

TEST(GitRunner, TheServiceRootsTrustedForTheAPIAreTrustedByGitForTheServiceOnly) {
  const std::vector<std::string> base = {"SSL_CERT_FILE=/etc/corp/ca.pem", "SSL_CERT_DIR=", "PATH=/bin"};
  const auto env = gitAuthEnvironment(base, "https://h/svc", "H");
  const std::vector<std::string> want = {
      "SSL_CERT_FILE=/etc/corp/ca.pem", "SSL_CERT_DIR=", "PATH=/bin", "GIT_CONFIG_COUNT=4",
      "GIT_CONFIG_KEY_0=http.https://h/svc.extraHeader", "GIT_CONFIG_VALUE_0=H",
      "GIT_CONFIG_KEY_1=http.https://h/svc.followRedirects", "GIT_CONFIG_VALUE_1=false",
      // No proxy variable: git is told to go direct, as our requests do.
      "GIT_CONFIG_KEY_2=http.https://h/svc.proxy",
      "GIT_CONFIG_VALUE_2=", "GIT_CONFIG_KEY_3=http.https://h/svc.sslCAInfo", "GIT_CONFIG_VALUE_3=/etc/corp/ca.pem"};
  EXPECT_EQ(env, want);
}

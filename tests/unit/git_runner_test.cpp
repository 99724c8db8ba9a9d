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
                                         "GIT_CONFIG_VALUE_1=x",
                                         "QUORVEL_GIT_BASE_URL=http://elsewhere"};
  const auto env = gitAuthEnvironment(base, {"http://h:1/svc", "a@b", "qvk_secret"}, "!helper");
  const std::vector<std::string> want = {"PATH=/bin",
                                         "ALL_PROXY=http://proxy.example:3128",
                                         "GIT_CONFIG_KEY_0=core.pager",
                                         "GIT_CONFIG_VALUE_0=cat",
                                         "GIT_CONFIG_COUNT=6",
                                         "GIT_CONFIG_KEY_1=credential.http://h:1/svc.helper",
                                         "GIT_CONFIG_VALUE_1=",
                                         "GIT_CONFIG_KEY_2=credential.http://h:1/svc.helper",
                                         "GIT_CONFIG_VALUE_2=!helper",
                                         "GIT_CONFIG_KEY_3=credential.http://h:1/svc.useHttpPath",
                                         "GIT_CONFIG_VALUE_3=true",
                                         "GIT_CONFIG_KEY_4=http.http://h:1/svc.followRedirects",
                                         "GIT_CONFIG_VALUE_4=false",
                                         "GIT_CONFIG_KEY_5=http.http://h:1/svc.proxy",
                                         "GIT_CONFIG_VALUE_5=http://proxy.example:3128",
                                         "QUORVEL_GIT_BASE_URL=http://h:1/svc",
                                         "QUORVEL_GIT_USERNAME=a@b"};
  EXPECT_EQ(env, want);
}

// What every program git starts inherits holds no key: the helper finds it
// where the command did. Only a key given with --api-key alone is passed on.
TEST(GitRunner, TheKeyIsInGitsEnvironmentOnlyWhenTheHelperCannotFindIt) {
  const std::vector<std::string> base = {"PATH=/bin", "QUORVEL_API_KEY=qvk_users_own"};
  const auto contains = [](const std::vector<std::string>& env, const std::string& text) {
    for (const auto& entry : env) {
      if (entry.find(text) != std::string::npos) return true;
    }
    return false;
  };
  const auto found = gitAuthEnvironment(base, {"http://h:1", "a@b", "qvk_from_file"}, "!helper");
  EXPECT_FALSE(contains(found, "qvk_from_file"));
  EXPECT_FALSE(contains(found, "Authorization"));
  EXPECT_TRUE(contains(found, "QUORVEL_API_KEY=qvk_users_own"));
  const auto given = gitAuthEnvironment(base, {"http://h:1", "a@b", "qvk_from_flag", false}, "!helper");
  EXPECT_TRUE(contains(given, "QUORVEL_API_KEY=qvk_from_flag"));
  EXPECT_FALSE(contains(given, "qvk_users_own"));

  // The helper is this program by its path, quoted for the shell git runs it in.
  EXPECT_EQ(gitCredentialHelperCommand("/opt/my tools/quorvel"), "!'/opt/my tools/quorvel' git-credential");
  EXPECT_EQ(gitCredentialHelperCommand("/x/it's/quorvel"), "!'/x/it'\\''s/quorvel' git-credential");
}

TEST(GitRunner, TheServiceRootsTrustedForTheAPIAreTrustedByGitForTheServiceOnly) {
  const std::vector<std::string> base = {"SSL_CERT_FILE=/etc/corp/ca.pem", "SSL_CERT_DIR=", "PATH=/bin"};
  const auto env = gitAuthEnvironment(base, {"https://h", "a@b", "k"}, "!helper");
  const std::vector<std::string> want = {
      "SSL_CERT_FILE=/etc/corp/ca.pem", "SSL_CERT_DIR=", "PATH=/bin", "GIT_CONFIG_COUNT=5",
      "GIT_CONFIG_KEY_0=credential.https://h.helper",
      "GIT_CONFIG_VALUE_0=", "GIT_CONFIG_KEY_1=credential.https://h.helper", "GIT_CONFIG_VALUE_1=!helper",
      "GIT_CONFIG_KEY_2=http.https://h.followRedirects", "GIT_CONFIG_VALUE_2=false",
      // No proxy variable: git is told to go direct, as our requests do.
      "GIT_CONFIG_KEY_3=http.https://h.proxy", "GIT_CONFIG_VALUE_3=", "GIT_CONFIG_KEY_4=http.https://h.sslCAInfo",
      "GIT_CONFIG_VALUE_4=/etc/corp/ca.pem", "QUORVEL_GIT_BASE_URL=https://h", "QUORVEL_GIT_USERNAME=a@b"};
  EXPECT_EQ(env, want);
}

// Where git cannot start a helper (Windows without sh) the header itself
// goes, for the root's URLs only, and nothing for a helper.
TEST(GitRunner, WithoutAHelperTheHeaderGoesForTheRootOnly) {
  const std::vector<std::string> base = {"PATH=/bin"};
  const auto env = gitAuthEnvironment(base, {"https://h", "a@b", "k"}, "");
  const std::vector<std::string> want = {"PATH=/bin",
                                         "GIT_CONFIG_COUNT=3",
                                         "GIT_CONFIG_KEY_0=http.https://h.extraHeader",
                                         "GIT_CONFIG_VALUE_0=Authorization: Basic YUBiOms=",
                                         "GIT_CONFIG_KEY_1=http.https://h.followRedirects",
                                         "GIT_CONFIG_VALUE_1=false",
                                         "GIT_CONFIG_KEY_2=http.https://h.proxy",
                                         "GIT_CONFIG_VALUE_2="};
  EXPECT_EQ(env, want);
}

#include "account/git_credential.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(GitCredential, ParsesTheAttributesUpToTheBlankLine) {
  const auto r = parseGitCredentialRequest(
      "protocol=https\r\nhost=Docs.Example:8443\nwwwauth[]=Basic realm=\"x\"\npath=sop/a=b.git\n\nhost=later\n");
  EXPECT_EQ(r.protocol, "https");
  EXPECT_EQ(r.host, "Docs.Example:8443");
  EXPECT_EQ(r.path, "sop/a=b.git");
  EXPECT_TRUE(r.hasPath);
  EXPECT_FALSE(parseGitCredentialRequest("protocol=http\nhost=h\n").hasPath);
}

TEST(GitCredential, AnswersOnlyUnderTheServiceRoot) {
  struct Case {
    const char* root;
    const char* request;
    bool matches;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8716", "protocol=http\nhost=127.0.0.1:8716\npath=sop/x.git\n", true},
      {"http://127.0.0.1:8716", "protocol=http\nhost=127.0.0.1:8716\n", true},
      {"http://127.0.0.1:8716", "protocol=http\nhost=127.0.0.1:8717\n", false},
      {"http://127.0.0.1:8716", "protocol=http\nhost=127.0.0.1\n", false},
      {"http://127.0.0.1:8716", "protocol=https\nhost=127.0.0.1:8716\n", false},
      {"http://127.0.0.1:8716", "protocol=http\nhost=example.com:8716\n", false},
      {"http://127.0.0.1:8716", "host=127.0.0.1:8716\n", false},
      // Spellings of one address: letter case, the scheme's default port.
      {"HTTPS://Docs.Example.COM", "protocol=https\nhost=docs.example.com:443\n", true},
      {"http://docs.example.com:80", "protocol=HTTP\nhost=DOCS.example.com\n", true},
      {"https://docs.example.com:443", "protocol=https\nhost=docs.example.com:8443\n", false},
      {"http://[::1]:8716", "protocol=http\nhost=[::1]:8716\n", true},
      {"http://[::1]:8716", "protocol=http\nhost=[::1]\n", false},
      {"http://user@docs.example.com", "protocol=http\nhost=docs.example.com\n", true},
      // A root with a path covers only that path, and needs git to send it.
      {"https://h.example/quorvel", "protocol=https\nhost=h.example\npath=quorvel/sop/x.git\n", true},
      {"https://h.example/quorvel/", "protocol=https\nhost=h.example\npath=quorvel\n", true},
      {"https://h.example/quorvel", "protocol=https\nhost=h.example\npath=other/sop/x.git\n", false},
      {"https://h.example/quorvel", "protocol=https\nhost=h.example\npath=quorvel-two/x.git\n", false},
      {"https://h.example/quorvel", "protocol=https\nhost=h.example\npath=quorvel/../other/x.git\n", false},
      {"https://h.example/quorvel", "protocol=https\nhost=h.example\n", false},
      {"not a url", "protocol=http\nhost=not a url\n", false},
      {"http://", "protocol=http\nhost=\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gitCredentialRequestMatches(parseGitCredentialRequest(c.request), c.root), c.matches)
        << c.root << " / " << c.request;
  }
  // Read as a C string, each of these would name the service root.
  using namespace std::string_literals;
  const std::pair<std::string, const char*> nulCases[] = {
      {"protocol=http\nhost=127.0.0.1:8716\0.evil.example\n"s, "http://127.0.0.1:8716"},
      {"protocol=http\0s\nhost=127.0.0.1:8716\n"s, "http://127.0.0.1:8716"},
      {"protocol=http\nhost=127.0.0.1:8716\npath=sop/x.git\0/../../../elsewhere\n"s, "http://127.0.0.1:8716/sop"},
  };
  for (const auto& [request, root] : nulCases) {
    EXPECT_FALSE(gitCredentialRequestMatches(parseGitCredentialRequest(request), root)) << request;
  }
}

// Git runs against a throw-away repository: remotes and author settings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "git/runner.h"
#include "git/working_copy.h"
#include "records/user.h"

using namespace quorvel;

namespace {

// Sets (or with nullopt unsets) a variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) saved_ = old;
    set(value);
  }
  ~ScopedEnv() { set(saved_); }

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> saved_;
};

class GitRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/quorvel-git-XXXXXX";
    dir_ = mkdtemp(templ);
    ASSERT_TRUE(runGit(dir_, {"init", "-q"}));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string config(const std::string& key) {
    auto out = gitOutput(dir_, {"config", "--get", key});
    return out ? std::string(out->substr(0, out->find('\n'))) : "<unset>";
  }
  void addRemote(const std::string& name) { ASSERT_TRUE(runGit(dir_, {"remote", "add", name, "https://h/" + name})); }
  std::string dir_;
};

}  // namespace

TEST_F(GitRepo, DetectRemotePrefersTheNamedThenOriginThenOursThenAnyOther) {
  // No remote at all.
  auto none = detectRemote(dir_, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no git remote found; use quorvel publish first or add a remote");

  addRemote("zeta");
  EXPECT_EQ(detectRemote(dir_, "").value(), "zeta");
  addRemote("quorvel");
  EXPECT_EQ(detectRemote(dir_, "").value(), "quorvel");
  addRemote("origin");
  std::optional<std::string> url;
  EXPECT_EQ(detectRemote(dir_, "", &url).value(), "origin");
  EXPECT_EQ(url, "https://h/origin\n");  // as git printed it
  EXPECT_EQ(detectRemote(dir_, " zeta ").value(), "zeta");

  auto missing = detectRemote(dir_, "upstream");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), R"(git remote "upstream" not found)");
}

TEST_F(GitRepo, AuthorFromEnvironmentThenAccountThenDefaults) {
  const struct {
    std::optional<std::string> envName, envEmail;
    currentUser user;
    std::string name, email;
  } cases[] = {
      {"Env Name", "env@x", {"1", "nick", "user@x", ""}, "Env Name", "env@x"},
      {"  ", std::nullopt, {"1", "nick", "user@x", ""}, "nick", "user@x"},
      {std::nullopt, std::nullopt, {"1", " ", "", ""}, kDefaultAuthorName, kDefaultAuthorEmail},
  };
  for (const auto& c : cases) {
    ScopedEnv name("QUORVEL_GIT_AUTHOR_NAME", c.envName);
    ScopedEnv email("QUORVEL_GIT_AUTHOR_EMAIL", c.envEmail);
    ASSERT_TRUE(configureGitAuthor(dir_, c.user));
    EXPECT_EQ(config("user.name"), c.name);
    EXPECT_EQ(config("user.email"), c.email);
  }
}

TEST(Git, UsernameFromEnvironmentThenAccount) {
  const struct {
    std::optional<std::string> env;
    currentUser user;
    std::string want;
  } cases[] = {
      {"me@env", {"1", "nick", "user@x", ""}, "me@env"},
      {" ", {"1", "nick", "user@x", ""}, "user@x"},
      {std::nullopt, {"1", "nick", " ", ""}, "nick"},
      {std::nullopt, {"1", "", "", ""}, "api-key"},
  };
  for (const auto& c : cases) {
    ScopedEnv email("QUORVEL_EMAIL", c.env);
    EXPECT_EQ(preferredGitUsername(c.user), c.want);
  }
}

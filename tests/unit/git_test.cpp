// Git runs against a throw-away repository: remotes and author settings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// What `git add -A` would take, and what is still unmerged, for each status
// git reports: every kind of conflict (the stages an index entry is left
// with), and every change that does or does not put a file in the commit.
TEST_F(GitRepo, PendingChangesKnowEveryConflictAndEveryChange) {
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name) << text;
  };
  const auto git = [&](const std::vector<std::string>& args) { ASSERT_TRUE(runGit(dir_, args)) << args[0]; };
  for (const char* name : {"modified.md", "staged.md", "deleted.md", "removed.md", "modified-then-deleted.md"}) {
    write(name, "one\n");
  }
  git({"add", "-A"});
  git({"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "base"});
  write("modified.md", "two\n");
  write("staged.md", "two\n");
  write("modified-then-deleted.md", "two\n");
  write("added.md", "new\n");
  write("added-then-deleted.md", "new\n");
  git({"add", "staged.md", "modified-then-deleted.md", "added.md", "added-then-deleted.md"});
  git({"rm", "-q", "removed.md"});
  for (const char* name : {"deleted.md", "modified-then-deleted.md", "added-then-deleted.md"}) {
    std::filesystem::remove(dir_ + "/" + name);
  }
  write("untracked.md", "new\n");

  // Conflicts as a merge leaves them: stage 1 the base, 2 ours, 3 theirs.
  write("conflict.txt", "x\n");
  const auto blob = gitOutput(dir_, {"hash-object", "-w", "conflict.txt"});
  ASSERT_TRUE(blob);
  std::filesystem::remove(dir_ + "/conflict.txt");
  const std::string id = blob->substr(0, blob->find('\n'));
  const std::map<std::string, std::string> stages = {
      {"both-deleted.md", "1"},   {"added-by-us.md", "2"}, {"deleted-by-them.md", "12"}, {"added-by-them.md", "3"},
      {"deleted-by-us.md", "13"}, {"both-added.md", "23"}, {"both-modified.md", "123"}};
  std::string info;
  for (const auto& [name, which] : stages) {
    for (const char stage : which) info += "100644 " + id + " " + stage + "\t" + name + "\n";
  }
  const std::string infoFile = dir_ + "/.git/index-info";
  std::ofstream(infoFile) << info;
  ASSERT_EQ(std::system(("cd '" + dir_ + "' && git update-index --index-info < .git/index-info").c_str()), 0);

  auto pending = pendingChanges(dir_);
  ASSERT_TRUE(pending) << pending.error().message();
  std::ranges::sort(pending->files);
  std::ranges::sort(pending->unmerged);
  EXPECT_EQ(pending->files, (std::vector<std::string>{"added.md", "modified.md", "staged.md", "untracked.md"}));
  EXPECT_EQ(pending->unmerged,
            (std::vector<std::string>{"added-by-them.md", "added-by-us.md", "both-added.md", "both-deleted.md",
                                      "both-modified.md", "deleted-by-them.md", "deleted-by-us.md"}));
}

// What git will commit in a folder that is not a repository yet: its ignore
// rules apply, a folder kept out is not listed, and the folder is left as it
// was (no .git made in it).
TEST(Git, FilesToCommitInAFolderThatIsNotARepositoryYet) {
  char templ[] = "/tmp/quorvel-git-plain-XXXXXX";
  const std::string dir = mkdtemp(templ);
  for (const char* name : {"guide.md", ".gitignore", ".env", "build/out.o", ".quorvel/config.json", "notes/a.md"}) {
    std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
    std::ofstream(dir + "/" + name) << (std::string_view(name) == ".gitignore" ? ".env\nbuild/\n" : "x\n");
  }
  auto files = filesToCommit(dir, ".quorvel");
  ASSERT_TRUE(files) << files.error().message();
  std::ranges::sort(*files);
  EXPECT_EQ(*files, (std::vector<std::string>{".gitignore", "guide.md", "notes/a.md"}));
  EXPECT_FALSE(std::filesystem::exists(dir + "/.git"));
  std::filesystem::remove_all(dir);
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

// Nothing to commit is no commit, unless a merge is in progress: one whose
// conflict was settled in favour of HEAD stages nothing, and is concluded all
// the same (else it could never be pushed).
TEST_F(GitRepo, CommitAllConcludesAMergeThatStagesNothing) {
  const auto write = [&](const std::string& text) { std::ofstream(dir_ + "/a.md") << text; };
  const auto git = [&](const std::vector<std::string>& args) { return runGit(dir_, args); };
  ASSERT_TRUE(git({"config", "user.name", "T"}));
  ASSERT_TRUE(git({"config", "user.email", "t@example.com"}));
  write("base\n");
  ASSERT_EQ(commitAll(dir_, "base"), true);
  EXPECT_EQ(commitAll(dir_, "again"), false);
  ASSERT_TRUE(git({"switch", "-q", "-c", "theirs"}));
  write("theirs\n");
  ASSERT_EQ(commitAll(dir_, "theirs"), true);
  ASSERT_TRUE(git({"switch", "-q", "-"}));
  write("ours\n");
  ASSERT_EQ(commitAll(dir_, "ours"), true);
  ASSERT_FALSE(git({"merge", "-q", "theirs"}));  // a conflict in a.md
  write("ours\n");
  ASSERT_TRUE(git({"add", "a.md"}));
  EXPECT_EQ(commitAll(dir_, "merged"), true);
  EXPECT_FALSE(gitOutput(dir_, {"rev-parse", "-q", "--verify", "MERGE_HEAD"}));
  EXPECT_TRUE(git({"merge-base", "--is-ancestor", "theirs", "HEAD"}));
  EXPECT_EQ(commitAll(dir_, "after"), false);
}

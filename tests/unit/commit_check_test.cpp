// What publish and update read before they commit, against a throw-away
// working copy: which files are read at all, which lines are conflicts, and
// where the program's own configuration lies.
#include "publishing/commit_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "git/runner.h"

using namespace quorvel;

namespace {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

class CommitCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/quorvel-commit-check-XXXXXX";
    base_ = mkdtemp(templ);
    dir_ = base_ + "/docs";
    std::filesystem::create_directories(dir_);
    ASSERT_TRUE(runGit(dir_, {"init", "-q"}));
    config_.emplace("QUORVEL_CONFIG", base_ + "/elsewhere/config.json");
  }
  void TearDown() override {
    config_.reset();
    std::filesystem::remove_all(base_);
  }
  void write(const std::string& name, const std::string& content) {
    const auto path = std::filesystem::path(dir_) / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  CommitReview review() {
    auto r = reviewPendingCommit(dir_);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : CommitReview{};
  }
  std::string base_, dir_;
  std::optional<ScopedEnv> config_;
};

// A line that git's markers begin, alone or followed by a space or a carriage
// return; the first such line of the file is the one named.
TEST_F(CommitCheck, ConflictMarkersAreWholeMarkersAtALinesStart) {
  const std::map<std::string, std::pair<std::string, std::size_t>> files = {
      {"a01.md", {"<<<<<<< ours\n", 1}},
      {"a02.md", {"a\n<<<<<<<\n", 2}},
      {"a03.md", {"a\nb\n<<<<<<<\r\nc\n", 3}},
      {"a04.md", {"x\n\n<<<<<<<", 3}},
      {"a05.md", {"||||||| base\n", 1}},
      {"a06.md", {"|||||||\n", 1}},
      {"a07.md", {"t\n>>>>>>> theirs\n", 2}},
      {"a08.md", {">>>>>>>\r", 1}},
      {"a09.md", {"======= \n>>>>>>> x\n<<<<<<< y\n", 2}},
      {"a10.md", {"=======\n", 0}},
      {"a11.md", {"<<<<<<<<\n", 0}},
      {"a12.md", {"<<<<<<\n", 0}},
      {"a13.md", {"<<<<<<<x\n", 0}},
      {"a14.md", {"<<<<<<<\tx\n", 0}},
      {"a15.md", {" <<<<<<< x\n", 0}},
      {"a16.md", {"a <<<<<<< b\n", 0}},
      {"a17.md", {"||||||\n>>>>>>\n", 0}},
      {"a18.md", {"#<<<<<<< x\n", 0}},
      {"a19.md", {"compare <<<<<<< and >>>>>>> in git's output\n", 0}},
  };
  for (const auto& [name, content] : files) write(name, content.first);
  std::map<std::string, std::size_t> found;
  for (const FileFinding& f : review().conflicts) {
    EXPECT_EQ(f.kind, "conflict-marker");
    found[f.path] = f.line;
  }
  for (const auto& [name, content] : files) {
    const auto it = found.find(name);
    EXPECT_EQ(it == found.end() ? 0 : it->second, content.second) << name << ": " << content.first;
  }
}

// Files up to 16 MiB are read, larger ones are not; a NUL byte among the first
// 8000 makes a file binary, one after them does not.
TEST_F(CommitCheck, FilesReadUpToTheSizeLimitAndTextUpToTheBinaryTest) {
  const std::string secret = "password=hunter2hunter2\n";
  const auto sized = [&](std::size_t size) {
    std::string text = secret;
    while (text.size() < size) text += std::string(std::min<std::size_t>(99, size - text.size() - 1), 'a') + "\n";
    text.resize(size, '\n');
    return text;
  };
  constexpr std::size_t kLimit = 16u << 20;
  write("at-limit.md", sized(kLimit));
  write("over-limit.md", sized(kLimit + 1));
  write("nul-at-7999.md", std::string(7999, 'a') + '\0' + "\n" + secret);
  write("nul-at-8000.md", std::string(8000, 'a') + '\0' + "\n" + secret);
  write("small.md", secret);
  std::map<std::string, std::size_t> found;
  for (const FileFinding& f : review().secrets) found[f.path] = f.line;
  EXPECT_EQ(found, (std::map<std::string, std::size_t>{{"at-limit.md", 1}, {"nul-at-8000.md", 2}, {"small.md", 1}}));
}

// Ten files are named in full; past ten, the rest are counted.
TEST_F(CommitCheck, ConflictListingsNameTenFilesAndCountTheRest) {
  for (int i = 0; i < 10; ++i) write("c" + std::to_string(i) + ".md", "<<<<<<< ours\n");
  auto ten = checkBeforeCommit(dir_, {});
  ASSERT_FALSE(ten);
  EXPECT_NE(ten.error().message().find("c9.md:1; resolve them"), std::string::npos) << ten.error().message();
  EXPECT_EQ(ten.error().message().find("more"), std::string::npos) << ten.error().message();
  write("d.md", "<<<<<<< ours\n");
  auto eleven = checkBeforeCommit(dir_, {});
  ASSERT_FALSE(eleven);
  EXPECT_NE(eleven.error().message().find("c9.md:1 and 1 more; resolve them"), std::string::npos)
      << eleven.error().message();
  EXPECT_EQ(eleven.error().message().find("d.md"), std::string::npos) << eleven.error().message();
}

// The configuration's folder, when it lies inside the working copy, as a path
// from its root; a folder beside it whose name only begins the same is not in it.
TEST_F(CommitCheck, TheConfigurationFolderInsideTheWorkingCopy) {
  const struct {
    std::string config, inside;
  } cases[] = {
      {dir_ + "/.quorvel/config.json", ".quorvel"},
      {dir_ + "/a/b/config.json", "a/b"},
      {dir_ + "//a/./b/config.json", "a/b"},
      {dir_ + "-x/.quorvel/config.json", ""},
      {dir_ + "x/config.json", ""},
      {base_ + "/config.json", ""},
      {base_ + "/elsewhere/config.json", ""},
  };
  for (const auto& c : cases) {
    ScopedEnv config("QUORVEL_CONFIG", c.config);
    EXPECT_EQ(configFolderInside(dir_), c.inside) << c.config;
    EXPECT_EQ(configFolderInside(dir_ + "/"), c.inside) << c.config;
  }
}

}  // namespace

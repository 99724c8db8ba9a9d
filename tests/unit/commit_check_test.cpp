// What publish and update read before they commit, against a throw-away
// working copy: which files are read and which named as unread, which lines
// are conflicts, which values are placeholders, the commit message, and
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

// Files of any size are read, a piece at a time, with the lines numbered as
// in the file; a NUL byte among the first 8000 makes a file binary (and
// named), one after them does not.
TEST_F(CommitCheck, LargeFilesAreReadInPiecesAndBinariesNamed) {
  const std::string secret = "password=hunter2hunter2\n";
  std::string big = secret;
  std::size_t lines = 1;
  while (big.size() < (17u << 20)) {
    big += std::string(99, 'a') + "\n";
    ++lines;
  }
  write("export.log", big + secret);
  write("nul-at-7999.md", std::string(7999, 'a') + '\0' + "\n" + secret);
  write("nul-at-8000.md", std::string(8000, 'a') + '\0' + "\n" + secret);
  write("small.md", secret);
  const CommitReview r = review();
  std::multimap<std::string, std::size_t> found;
  for (const FileFinding& f : r.secrets) found.emplace(f.path, f.line);
  EXPECT_EQ(found, (std::multimap<std::string, std::size_t>{
                       {"export.log", 1}, {"export.log", lines + 1}, {"nul-at-8000.md", 2}, {"small.md", 1}}));
  ASSERT_EQ(r.unchecked.size(), 1u);
  EXPECT_EQ(r.unchecked[0].path, "nul-at-7999.md");
  EXPECT_EQ(r.unchecked[0].reason, "未知的二进制格式");
}

// Placeholders that documentation writes pass; secrets written the same way
// are still found. (Capture's masking is not changed by this: it masks both.)
TEST(CommitCheckPlaceholders, StandInsPassAndSecretsDoNot) {
  const std::string_view placeholders[] = {
      "Authorization: Bearer <token>",
      "Authorization: Bearer $TOKEN",
      "curl -H 'Authorization: Bearer ${API_TOKEN}' https://api.internal/v1",
      "token: string",
      "password: string | null",
      "token?: string;",
      "password: ******",
      "password = \"xxxx-xxxx\"",
      "API_KEY=your-api-key-here",
      "api_key: YOUR_API_KEY",
      "secret = 'your_secret'",
      "token = insert-token-here",
      "password: {{ .Values.db.password }}",
      "password=%DB_PASSWORD%",
      "password = os.environ[\"DB_PASSWORD\"]",
      "password = settings.DB_PASSWORD",
      "token: GITHUB_TOKEN",
      "token: sk-...",
      "aws_access_key_id = AKIAIOSFODNN7EXAMPLE",
      "aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
      "stripe.api_key = \"sk_test_4eC39HqLyjWDarjtT1zdp7dc\"",
      "-----BEGIN RSA PRIVATE KEY-----\n...\n-----END RSA PRIVATE KEY-----",
      "password: changeme",
      "token: example-token",
      // Ordinary text: prose, a test log, shell and make, markup, a type, a
      // path, a reference, a count.
      "pwd: Jim Meyering",
      "  * passwd: Try _parse_help before _parse_usage",
      "PASS: addr2line",
      "-fdebug-prefix-map=$PWD=.",
      "PWD:=$(strip $(wildcard $(addsuffix /pwd,$(SEARCHPATH))))",
      "the value of :token:`~python-grammar:expression_list` is returned",
      "  PWD: '/Users/maciej',",
      "\ttoken: CARD32",
      "--secret=projects/my-project/secrets/my-secret/versions/2",
      "vm.createContext({ secret: 42 });",
      "The [IPv6Prefix] section also gained the Token= setting.",
      "  hostname:port:username:password:base_dn:flags",
      "  [--auth-password=AUTH_PASS\u2010",
      "gcloud secrets versions destroy 123 --secret=my-secret",
  };
  for (const std::string_view text : placeholders) EXPECT_TRUE(messageSecrets(text).empty()) << text;
  const std::string_view secrets[] = {
      "password: hunter2hunter2",
      "password: 123456",
      "password = \"Tr0ub4dor&3\"",
      "Authorization: Bearer 9f3kQ2xL7wPz0mVb8RtY5cNd",
      "aws_access_key_id = AKIA2TXSLRHBPY2QUZID",
      "API_KEY=sk-live-9f3kQ2xL7wPz0mVb8RtY5cNd",
      "token: ghp_Nw5E8nXGgcxxECvZWFxoaMZYhwHYj2yhNJ9f",
      "数据库密码：Abc@123456",
      "postgres://app:Vq8rT2mZ4x@db.internal:5432/orders",
      "ftp host: files.internal, user: deploy, pass: Vq8rT2mZ4x",
      "export DB_PASSWORD=Vq8rT2mZ4x",
      "-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEAIWMc1qKDTykI7Lz13dLmOmcr7jF5UL8/9oiugklV07lYH7MJ\n"
      "-----END RSA PRIVATE KEY-----",
  };
  for (const std::string_view text : secrets) EXPECT_FALSE(messageSecrets(text).empty()) << text;
}

// The commit message is looked at as the files are: a secret in it stops
// the commit and is named by its line, never by its value.
TEST_F(CommitCheck, TheCommitMessageIsChecked) {
  write("notes.md", "nothing to see\n");
  const auto found = messageSecrets("Rotate the key\n\nnew password=Hunter2Hunter2");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "commit message");
  EXPECT_EQ(found[0].line, 3u);
  EXPECT_EQ(found[0].kind, "secret-assignment");
  auto stopped = checkBeforeCommit(dir_, {false, "new password=Hunter2Hunter2", {}});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message().find("Hunter2"), std::string::npos) << stopped.error().message();
  EXPECT_TRUE(checkBeforeCommit(dir_, {false, "Update the notes", {}}));
  EXPECT_TRUE(checkBeforeCommit(dir_, {true, "new password=Hunter2Hunter2", {}}));
}

// Files the user was shown before the question are not read again.
TEST_F(CommitCheck, FilesAlreadyReviewedAreNotReadAgain) {
  write("a.md", "password=Hunter2Hunter2\n");
  write("b.md", "fine\n");
  EXPECT_FALSE(checkBeforeCommit(dir_, {}));
  EXPECT_TRUE(checkBeforeCommit(dir_, {false, "", {"a.md", "b.md"}}));
  write("c.md", "token=x66OCL0kboP37W1tbAFBLUOc\n");
  EXPECT_FALSE(checkBeforeCommit(dir_, {false, "", {"a.md", "b.md"}}));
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
  // The working copy reached through a link, or the configuration named
  // through one: the same folder.
  std::filesystem::create_directories(dir_ + "/.quorvel");
  std::filesystem::create_directory_symlink(dir_, base_ + "/link");
  {
    ScopedEnv config("QUORVEL_CONFIG", dir_ + "/.quorvel/config.json");
    EXPECT_EQ(configFolderInside(base_ + "/link"), ".quorvel");
  }
  {
    ScopedEnv config("QUORVEL_CONFIG", base_ + "/link/.quorvel/config.json");
    EXPECT_EQ(configFolderInside(dir_), ".quorvel");
  }
}

}  // namespace

/*
 * Checks how ensureCodexPromptCaptureHook edits hooks.json in the folder that CODEX_HOME names:
 * what it adds, what it keeps and which files it refuses to change. The fixture points CODEX_HOME
 * at a temporary place, put() writes a starting file, and read(), mode() and inode() inspect the
 * outcome. A successful result holds true when the file was written and false when the entry was
 * already there. Environment and working directory belong to the whole process, so these tests
 * must not share it with others running at the same time.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "capture/codex_hooks.h"

using namespace quorvel;

namespace {

// The exact bytes of a file that holds nothing but the installed entry: sorted keys, two spaces
// per level, a final newline. Tests compare the whole text, so a change of formatting alone fails
// them.
const char* const kFresh =
    "{\n"
    "  \"hooks\": {\n"
    "    \"UserPromptSubmit\": [\n"
    "      {\n"
    "        \"hooks\": [\n"
    "          {\n"
    "            \"command\": \"quorvel capture-hook codex\",\n"
    "            \"timeout\": 10,\n"
    "            \"type\": \"command\"\n"
    "          }\n"
    "        ]\n"
    "      }\n"
    "    ]\n"
    "  }\n"
    "}\n";

// Each test gets its own CODEX_HOME below a fresh folder.
class CodexHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/quorvel-codex-XXXXXX";
    root_ = mkdtemp(templ);
    // Neither level exists yet, so a fresh installation has to create both.
    home_ = root_ + "/deep/codex";
    const char* old = std::getenv("CODEX_HOME");
    // Copied before setenv, which may invalidate the pointer from getenv. An empty optional means
    // the variable was unset, which TearDown keeps apart from set but empty.
    if (old) saved_ = old;
    setenv("CODEX_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      setenv("CODEX_HOME", saved_->c_str(), 1);
    } else {
      unsetenv("CODEX_HOME");
    }
    std::filesystem::remove_all(root_);
  }
  std::string file() const { return home_ + "/hooks.json"; }
  // Opening truncates, so a test can call this for one case after another. The temporary stream
  // closes at the end of its statement, before the code under test opens the file.
  void put(const std::string& text) const {
    std::filesystem::create_directories(home_);
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The mask drops the file type and keeps the permission bits. A failed stat gives 0, which
  // matches none of the modes expected below.
  static unsigned mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  static ino_t inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  std::string root_, home_;
  std::optional<std::string> saved_;
};

TEST_F(CodexHooks, FreshInstallThenNothingToDo) {
  auto first = ensureCodexPromptCaptureHook();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(*first);
  EXPECT_EQ(read(), kFresh);
  EXPECT_EQ(mode(file()), 0600u);
  // Both newly made levels must be private, not just the last one.
  EXPECT_EQ(mode(root_ + "/deep"), 0700u);
  EXPECT_EQ(mode(home_), 0700u);

  const ino_t before = inode(file());
  auto second = ensureCodexPromptCaptureHook();
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_EQ(inode(file()), before);  // not even rewritten with the same bytes
  EXPECT_EQ(read(), kFresh);
}

// An empty or blank file and a top-level null are treated like an empty object. Each put() wipes
// out the entry installed for the previous case, so every round expects a write.
TEST_F(CodexHooks, DocumentsWithoutAnEntryYetGetTheFreshOne) {
  for (const char* content : {"", " \n\t", "null", "{}", "{\"hooks\":{}}", "{\"hooks\":{\"UserPromptSubmit\":[]}}"}) {
    put(content);
    auto r = ensureCodexPromptCaptureHook();
    ASSERT_TRUE(r) << content << ": " << r.error().message();
    EXPECT_TRUE(*r) << content;
    EXPECT_EQ(read(), kFresh) << content;
  }
}

TEST_F(CodexHooks, KeepsEverythingElseSortedWithNumbersAsDoubles) {
  put(R"({"zeta":{"b":1.0,"a":[30,1e2,-0.5,9007199254740993]},)"
      R"("hooks":{"Stop":[{"hooks":[{"type":"command","command":"notify && echo <done>"}]}],)"
      R"("UserPromptSubmit":["odd",{"matcher":"x","hooks":[{"timeout":5,"command":"other"}]}]},"alpha":null})");
  auto r = ensureCodexPromptCaptureHook();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(*r);
  EXPECT_EQ(read(),
            "{\n"
            "  \"alpha\": null,\n"
            "  \"hooks\": {\n"
            "    \"Stop\": [\n"
            "      {\n"
            "        \"hooks\": [\n"
            "          {\n"
            "            \"command\": \"notify \\u0026\\u0026 echo \\u003cdone\\u003e\",\n"
            "            \"type\": \"command\"\n"
            "          }\n"
            "        ]\n"
            "      }\n"
            "    ],\n"
            "    \"UserPromptSubmit\": [\n"
            "      \"odd\",\n"
            "      {\n"
            "        \"hooks\": [\n"
            "          {\n"
            "            \"command\": \"other\",\n"
            "            \"timeout\": 5\n"
            "          }\n"
            "        ],\n"
            "        \"matcher\": \"x\"\n"
            "      },\n"
            "      {\n"
            "        \"hooks\": [\n"
            "          {\n"
            "            \"command\": \"quorvel capture-hook codex\",\n"
            "            \"timeout\": 10,\n"
            "            \"type\": \"command\"\n"
            "          }\n"
            "        ]\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"zeta\": {\n"
            "    \"a\": [\n"
            "      30,\n"
            "      100,\n"
            "      -0.5,\n"
            "      9007199254740992\n"
            "    ],\n"
            "    \"b\": 1\n"
            "  }\n"
            "}\n");
}

TEST_F(CodexHooks, RecognisesInstalledEntries) {
  struct Case {
    const char* eventHooks;
    bool installed;
  };
  // Only the command text decides: the second row has an unknown type and an extra argument and
  // still counts. Elements of the wrong kind are skipped without ending the search, as the third
  // row shows. Case matters, and a command outside an inner hooks array is not seen.
  const Case cases[] = {
      {R"([{"hooks":[{"command":"quorvel capture-hook codex"}]}])", true},
      {R"([{"hooks":[{"command":"/usr/local/bin/quorvel capture-hook codex --always","type":"x"}]}])", true},
      {R"([1,null,{"hooks":{}},{"hooks":[7,{"command":5},{"command":"quorvel capture-hook codex"}]}])", true},
      {R"([{"hooks":[{"command":"quorvel.exe capture-hook codex"}]}])", false},
      {R"([{"hooks":[{"command":"Quorvel capture-hook codex"}]}])", false},
      {R"([{"command":"quorvel capture-hook codex"}])", false},
      {R"([])", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hasQuorvelPromptCaptureHook(*parseJson(c.eventHooks)), c.installed) << c.eventHooks;
}

TEST_F(CodexHooks, EntryElsewhereIsNotCounted) {
  put(R"({"hooks":{"Stop":[{"hooks":[{"command":"quorvel capture-hook codex"}]}],)"
      R"("UserPromptSubmit":[{"hooks":[{"command":"quorvel.exe capture-hook codex"}]}]}})");
  auto r = ensureCodexPromptCaptureHook();
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  const std::string text = read();
  EXPECT_NE(text.find("\"command\": \"quorvel.exe capture-hook codex\""), std::string::npos);
  // The timeout is part of the searched text because the entry under Stop has the same command but
  // no timeout; without it, that one would satisfy the check.
  EXPECT_NE(text.find("\"command\": \"quorvel capture-hook codex\",\n            \"timeout\": 10"), std::string::npos);
}

TEST_F(CodexHooks, InvalidFilesAreReportedAndLeftAlone) {
  struct Case {
    const char* content;
    const char* message;  // %s is the file's path
  };
  // A null document is accepted as empty, but a null under either key is an error, as is any other
  // wrong type there.
  const Case cases[] = {
      {R"({"hooks":[]})", "%s has invalid hooks field; expected object"},
      {R"({"hooks":null})", "%s has invalid hooks field; expected object"},
      {R"({"hooks":{"UserPromptSubmit":{}}})", "%s has invalid UserPromptSubmit hooks; expected array"},
      {R"({"hooks":{"UserPromptSubmit":null}})", "%s has invalid UserPromptSubmit hooks; expected array"},
      {R"({"hooks": {)", "failed to parse %s: "},
      {R"({} {})", "failed to parse %s: "},
      {R"([1])", "failed to parse %s: "},
      {R"("text")", "failed to parse %s: "},
  };
  for (const Case& c : cases) {
    put(c.content);
    // Differs from the 0600 of a fresh installation, so a file recreated with that mode would show
    // even if its bytes were equal.
    ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
    auto r = ensureCodexPromptCaptureHook();
    ASSERT_FALSE(r) << c.content;
    std::string expected = c.message;
    expected.replace(expected.find("%s"), 2, file());
    // Only the start is compared, since parse errors go on with details after the colon.
    EXPECT_TRUE(r.error().message().starts_with(expected)) << r.error().message();
    EXPECT_EQ(read(), c.content);
    EXPECT_EQ(mode(file()), 0644u) << c.content;
  }
}

TEST_F(CodexHooks, RelativeCodexHomeIsTakenFromTheCurrentFolder) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(root_);
  // The surrounding spaces are trimmed: the folder comes back as rel/codex, still relative, and
  // the file lands below root_.
  setenv("CODEX_HOME", " rel/codex ", 1);
  auto r = ensureCodexPromptCaptureHook();
  auto dir = codexHomeDir();
  // Goes back before the first ASSERT, which would leave the test on failure with the process
  // still inside a folder that TearDown deletes.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*dir, "rel/codex");
  std::ifstream in(root_ + "/rel/codex/hooks.json");
  EXPECT_TRUE(in.good());
}

TEST_F(CodexHooks, HomeFallbackAndItsAbsence) {
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  unsetenv("CODEX_HOME");
  setenv("HOME", "/somewhere/home", 1);
  auto dir = codexHomeDir();
  // An empty HOME counts as none, so with CODEX_HOME unset there is no folder to name and the
  // installation fails too.
  setenv("HOME", "", 1);
  auto missing = codexHomeDir();
  auto install = ensureCodexPromptCaptureHook();
  setenv("HOME", savedHome.c_str(), 1);
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, "/somewhere/home/.codex");
  EXPECT_FALSE(missing);
  EXPECT_FALSE(install);
}

TEST_F(CodexHooks, LinkedHookFileStaysALink) {
  const std::string target = root_ + "/dotfiles/hooks.json";
  std::filesystem::create_directories(root_ + "/dotfiles");
  std::ofstream(target) << "{}";
  std::filesystem::create_directories(home_);
  std::filesystem::create_symlink(target, file());
  auto r = ensureCodexPromptCaptureHook();
  ASSERT_TRUE(r) << r.error().message();
  // Renaming a new file over the link would leave a plain file here. As read() follows the link,
  // the next check shows that the target received the text.
  EXPECT_TRUE(std::filesystem::is_symlink(file()));
  EXPECT_EQ(read(), kFresh);
}

}  // namespace

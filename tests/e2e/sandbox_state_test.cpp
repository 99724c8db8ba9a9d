// The sandbox's kept state: every answered change survives a restart and a
// kill, whatever point of the journal's life the kill comes at.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "service_state.h"

using namespace quorvel::sandbox;

namespace {

class SandboxState : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/quorvel-state-XXXXXX";
    dir_ = mkdtemp(templ);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  StateSettings settings() const {
    StateSettings s;
    s.stateFile = dir_ + "/state.json";
    return s;
  }
  std::string journal() const { return dir_ + "/state.json.journal"; }
  std::vector<std::string> promptIds() {
    ServiceState state(settings());
    EXPECT_EQ(state.load(), std::nullopt);
    std::vector<std::string> ids;
    for (const auto& p : state.prompts()) ids.push_back(p.promptId);
    return ids;
  }
  static std::vector<std::string> numbered(int n) {
    std::vector<std::string> ids;
    for (int i = 1; i <= n; ++i) ids.push_back("p" + std::to_string(i));
    return ids;
  }
  std::string dir_;
};

}  // namespace

TEST_F(SandboxState, EveryKindOfChangeComesBack) {
  {
    ServiceState state(settings());
    ASSERT_EQ(state.load(), std::nullopt);
    const std::string alice = state.addAccount({"alice@x", "pw", "Alice", ""});
    const std::string bob = state.addAccount({"bob@x", "pw", "Bob", ""});
    state.addAccount({"ALICE@x", "pw2", "", ""});  // a new password, same account
    const std::string session = state.openSession(alice);
    const ApiKeyRecord key = state.issueApiKey(alice, "k", {"repo"}, 0);
    ASSERT_TRUE(state.addSopRepo({"", "kept", "Kept", "", "", alice}));
    ASSERT_TRUE(state.addSopRepo({"", "gone", "Gone", "", "", alice}));
    ASSERT_TRUE(state.updateSopRepo("kept", "Renamed", "new text"));
    state.removeSopRepo("gone");
    ASSERT_TRUE(state.addPlainRepo({"", alice, "shared", "", false, {}, {}}));
    ASSERT_TRUE(state.addPlainRepo({"", alice, "dropped", "", false, {}, {}}));
    ASSERT_TRUE(state.grant(alice, "shared", "bob@x"));
    state.removePlainRepo(alice, "dropped");
    state.addExperience({alice, "", "{}", {"a.md"}});
    state.addPrompt(alice, R"({"prompt":"one"})");

    ServiceState again(settings());
    ASSERT_EQ(again.load(), std::nullopt);
    EXPECT_EQ(again.checkPassword("alice@x", "pw2").value().id, alice);
    EXPECT_EQ(again.bearerAccount(session).value().id, alice);
    EXPECT_EQ(again.apiKeyAccount(key.token).value().id, alice);
    ASSERT_EQ(again.sopRepos().size(), 1u);
    EXPECT_EQ(again.sopRepos()[0].displayName, "Renamed");
    EXPECT_EQ(again.sopRepos()[0].description, "new text");
    ASSERT_EQ(again.plainReposOf(bob).size(), 1u);
    EXPECT_EQ(again.plainReposOf(bob)[0].name, "shared");
    EXPECT_EQ(again.plainReposOf(alice).size(), 1u);
    ASSERT_EQ(again.experiences().size(), 1u);
    EXPECT_EQ(again.experiences()[0].saved, std::vector<std::string>{"a.md"});
    ASSERT_EQ(again.prompts().size(), 1u);
    EXPECT_EQ(again.prompts()[0].body, R"({"prompt":"one"})");
    // Numbering goes on where it stopped.
    EXPECT_EQ(again.addPrompt(alice, "{}"), "p2");
    EXPECT_EQ(again.issueApiKey(alice, "k2", {}, 0).id, "k2");
  }
  EXPECT_EQ(promptIds(), numbered(2));
}

TEST_F(SandboxState, AKillLosesNoAnsweredChange) {
  constexpr int kPrompts = 300;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ServiceState state(settings());
    if (state.load()) _exit(3);
    for (int i = 0; i < kPrompts; ++i) state.addPrompt("u1", R"({"prompt":"x"})");
    kill(getpid(), SIGKILL);  // no destructor, nothing written at exit
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  // A kill during a journal write leaves a line without its end: that change
  // was never answered.
  std::ofstream(journal(), std::ios::app) << R"({"seq":301,"op":"prompt","counters")";
  EXPECT_EQ(promptIds(), numbered(kPrompts));
}

TEST_F(SandboxState, AJournalAlreadyInTheSnapshotIsNotReplayedTwice) {
  {
    ServiceState state(settings());
    ASSERT_EQ(state.load(), std::nullopt);
    for (int i = 0; i < 3; ++i) state.addPrompt("u1", "{}");
  }
  const std::string before = dir_ + "/journal.copy";
  std::filesystem::copy_file(journal(), before);
  EXPECT_EQ(promptIds(), numbered(3));  // starting folds the journal into the snapshot
  EXPECT_EQ(std::filesystem::file_size(journal()), 0u);
  // A kill between the new snapshot and emptying the journal.
  std::filesystem::copy_file(before, journal(), std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(promptIds(), numbered(3));
}

TEST_F(SandboxState, ABrokenJournalIsReported) {
  std::ofstream(journal()) << "not json\n";
  ServiceState state(settings());
  const auto error = state.load();
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->starts_with("cannot read " + journal() + ": ")) << *error;
}

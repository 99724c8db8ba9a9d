#pragma once
// The real Codex CLI in the end-to-end tests: where the pinned version is
// installed, and a model for it to talk to.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace quorvel::e2e {

// The pinned Codex's `codex` command (the npm package's launcher), installed
// by scripts/install-deps.sh; QUORVEL_TEST_CODEX names another one. Empty
// when it is not there.
std::string codexBinary();
// What to tell a developer whose machine lacks it.
std::string codexMissingHint();

// Stands in for the model on loopback: every Responses API call gets the same
// short streamed answer, so a Codex turn ends at once and costs nothing.
class ModelStandIn {
 public:
  ModelStandIn();
  ~ModelStandIn();
  ModelStandIn(const ModelStandIn&) = delete;
  ModelStandIn& operator=(const ModelStandIn&) = delete;

  // The provider root Codex is given (ends in /v1).
  std::string baseURL() const;
  // The request bodies of the model calls so far.
  std::vector<std::string> calls() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// CODEX_HOME's config.toml for a Codex that talks to `model` only.
std::string codexConfigFor(const ModelStandIn& model);

class UserEnv;

// A program on a terminal screen of its own, as a person runs Codex's
// interactive mode: a tmux server private to the test renders the screen
// (and answers the terminal's questions the program asks), keys are typed
// into it, and the text on the screen is read back.
class Screen {
 public:
  Screen(const UserEnv& user, const std::vector<std::string>& command, const std::string& cwd);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Waits (generously: a busy machine is slow) until the screen shows `text`.
  bool waitFor(const std::string& text, std::chrono::seconds bound = std::chrono::seconds(90));
  // ... until it shows `then` somewhere below `first`.
  bool waitFor(const std::string& first, const std::string& then,
               std::chrono::seconds bound = std::chrono::seconds(90));
  // tmux key names (Enter, Down, C-c).
  void press(const std::string& key);
  void type(const std::string& text);
  // Waits for the program to end; its exit status.
  std::optional<int> waitForExit(std::chrono::seconds bound = std::chrono::seconds(90));
  std::string text() const;

 private:
  std::string run(const std::vector<std::string>& args) const;

  const UserEnv& user_;
  std::string socket_;
};

}  // namespace quorvel::e2e

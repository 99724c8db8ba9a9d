#include "codex_cli.h"

#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "harness.h"

namespace quorvel::e2e {

namespace {

// An empty XDG_CACHE_HOME counts as unset, so with HOME=/home/u the folder lies under
// /home/u/.cache/quorvel.
std::string pinnedCodexFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  std::string base = cache && *cache ? cache : std::string(home ? home : "") + "/.cache";
  return base + "/quorvel/codex-" QUORVEL_CODEX_VERSION;
}

// One assistant message, then the end of the response: the least a Codex
// turn accepts as a finished answer.
constexpr const char* kReplyStream =
    "event: response.created\n"
    "data: {\"type\":\"response.created\",\"response\":{\"id\":\"resp_standin\"}}\n\n"
    "event: response.output_item.done\n"
    "data: {\"type\":\"response.output_item.done\",\"item\":{\"type\":\"message\",\"role\":\"assistant\","
    "\"id\":\"msg_standin\",\"content\":[{\"type\":\"output_text\",\"text\":\"fixed reply\"}]}}\n\n"
    "event: response.completed\n"
    "data: {\"type\":\"response.completed\",\"response\":{\"id\":\"resp_standin\",\"usage\":{\"input_tokens\":1,"
    "\"input_tokens_details\":null,\"output_tokens\":1,\"output_tokens_details\":null,\"total_tokens\":2}}}\n\n";

}  // namespace

// A path given in the environment is returned unchecked; only the pinned launcher is tested for
// being executable.
std::string codexBinary() {
  if (const char* given = std::getenv("QUORVEL_TEST_CODEX"); given && *given) return given;
  const std::string launcher = pinnedCodexFolder() + "/node_modules/.bin/codex";
  return ::access(launcher.c_str(), X_OK) == 0 ? launcher : std::string();
}

std::string codexMissingHint() {
  return "the Codex CLI " QUORVEL_CODEX_VERSION " is not installed at " + pinnedCodexFolder() +
         ": run scripts/install-deps.sh (or set QUORVEL_TEST_CODEX)";
}

// The port is bound before the thread starts, so baseURL() is valid as soon as the constructor
// returns, and a failed bind throws with no thread left to join.
ModelStandIn::ModelStandIn() : server_(std::make_unique<httplib::Server>()) {
  server_->Post(R"(.*/responses)", [this](const httplib::Request& req, httplib::Response& res) {
    {
      // The server runs handlers on its own threads while a test may be reading calls().
      std::lock_guard lock(mutex_);
      calls_.push_back(req.body);
    }
    res.set_content(kReplyStream, "text/event-stream");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the model stand-in cannot listen on loopback");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

// The thread reaches server_ through this, so it must be joined before the members go.
ModelStandIn::~ModelStandIn() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ModelStandIn::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

std::vector<std::string> ModelStandIn::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::string codexConfigFor(const ModelStandIn& model) {
  return "model = \"standin-model\"\n"
         "model_provider = \"standin\"\n"
         "check_for_update_on_startup = false\n"
         "\n"
         "[analytics]\n"
         "enabled = false\n"
         "\n"
         "[model_providers.standin]\n"
         "name = \"stand-in\"\n"
         "base_url = \"" +
         model.baseURL() +
         "\"\n"
         "wire_api = \"responses\"\n";
}

// Keeps a reference to the user, who must outlive the screen.
Screen::Screen(const UserEnv& user, const std::vector<std::string>& command, const std::string& cwd)
    : user_(user), socket_(user.home() + "/tmux.sock") {
  // The pane stays when the program ends, so its status can be read.
  writeFile(user.home() + "/tmux.conf", "set -g remain-on-exit on\n");
  // The -- keeps tmux from reading the command's own options as its own.
  std::vector<std::string> args = {"new-session", "-d", "-x", "160", "-y", "50", "-c", cwd, "--"};
  args.insert(args.end(), command.begin(), command.end());
  run(args);
}

Screen::~Screen() { run({"kill-server"}); }

std::string Screen::run(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"-S", socket_, "-f", user_.home() + "/tmux.conf"};
  all.insert(all.end(), args.begin(), args.end());
  return user_.runProgram("tmux", all).out;
}

// -J joins wrapped lines, so text wider than the 160 columns is still found whole; -S -200 adds up
// to 200 lines of scrollback, so waits also match text that has scrolled away.
std::string Screen::text() const { return run({"capture-pane", "-p", "-J", "-S", "-200"}); }

// Text already shown matches at once, so a repeated wait for the same words proves nothing new.
bool Screen::waitFor(const std::string& text, std::chrono::seconds bound) {
  const auto giveUp = std::chrono::steady_clock::now() + bound;
  while (this->text().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The search for the second text starts after the first occurrence of the first: an "Ask Codex"
// above "fixed reply" does not count, one below it does.
bool Screen::waitFor(const std::string& first, const std::string& then, std::chrono::seconds bound) {
  const auto giveUp = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const std::string shown = text();
    const std::size_t at = shown.find(first);
    if (at != std::string::npos && shown.find(then, at + first.size()) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void Screen::press(const std::string& key) { run({"send-keys", key}); }

// With -l the text goes in literally: "Enter" is typed as five letters, not pressed as a key.
void Screen::type(const std::string& text) { run({"send-keys", "-l", text}); }

// Follows the shell's convention for signals: "1 0:" gives 0, "1 :15" gives 128 + 15 = 143. While
// the pane lives, or when tmux prints nothing usable, it polls on, and returns nullopt once the
// bound has passed.
std::optional<int> Screen::waitForExit(std::chrono::seconds bound) {
  const auto giveUp = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // "1 <status> <signal>" once it has ended; one of the two is empty.
    std::istringstream state(run({"list-panes", "-F", "#{pane_dead} #{pane_dead_status}:#{pane_dead_signal}"}));
    int dead = 0;
    std::string how;
    if (state >> dead >> how && dead == 1) {
      const std::size_t colon = how.find(':');
      if (colon > 0) return std::atoi(how.substr(0, colon).c_str());
      return 128 + std::atoi(how.substr(colon + 1).c_str());
    }
    if (std::chrono::steady_clock::now() > giveUp) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace quorvel::e2e

#pragma once
// Runs the built quorvel binary as a user would: a fresh HOME (and
// USERPROFILE), no inherited QUORVEL_* or CODEX_HOME, a temporary working
// folder, standard input piped, both output streams and the exit status kept.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::e2e {

struct RunResult {
  int exitCode = -1;  // 128+N when killed by signal N
  std::string out;
  std::string err;
};

// A folder removed (recursively) when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "quorvel-e2e");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

struct RunOptions {
  std::optional<std::string> stdinText;    // absent: standard input is /dev/null
  std::string cwd;                         // empty: the environment's work folder
  std::map<std::string, std::string> env;  // added or replacing
  std::vector<std::string> unset;          // removed from the environment
};

class UserEnv {
 public:
  UserEnv();
  const std::string& home() const { return home_.path(); }
  const std::string& work() const { return work_.path(); }
  // Variables every run gets (after the clean base environment).
  std::map<std::string, std::string>& vars() { return vars_; }

  RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) const;
  RunResult run(const std::vector<std::string>& args, const std::string& stdinText) const;
  // The same environment for another program (git, a shell), e.g. to set up fixtures.
  RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                       const RunOptions& options = {}) const;
  std::vector<std::string> environment(const RunOptions& options = {}) const;

 private:
  TempDir home_;
  TempDir work_;
  std::map<std::string, std::string> vars_;
};

std::string quorvelBinary();
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
bool exists(const std::string& path);
unsigned fileMode(const std::string& path);  // permission bits
// Runs `program args...` directly (no shell) in `cwd`; exit code and both streams.
RunResult runCommand(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment, const std::string& cwd,
                     const std::optional<std::string>& stdinText);

// A TCP socket listening on 127.0.0.1, on a port the system picks, closed
// when the object goes: for the services the sandbox cannot play (canned
// bytes, floods, a peer that never answers).
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener() { close(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  int fd() const { return fd_; }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Ends accept() in another thread, and resets connections still waiting.
  void shutdown();
  void close();

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Reads from `connection` up to the end of a request's head, or of its input.
std::string readRequestHead(int connection);

// The binary on a fresh pseudo-terminal, its controlling terminal and
// standard streams, as a person at a screen runs it.
struct PtyOptions {
  std::string cwd;             // empty: the environment's work folder
  bool raw = false;            // no line-ending translation: the bytes as written
  bool stdinFromNull = false;  // standard input on /dev/null, not the terminal
  int pipedStream = 0;         // 1 or 2: that output stream on a pipe, not the terminal
};
struct PtyRun {
  pid_t pid = -1;  // -1 when it could not be started
  int master = -1;
  int piped = -1;  // the read end of the pipe, with pipedStream
};
PtyRun startOnPty(const UserEnv& user, const std::vector<std::string>& args, const PtyOptions& options = {});
// Reads all the program writes until it and whatever it started have closed
// the terminal (and the pipe), then reaps it: the screen's bytes in `out`,
// the pipe's in `err`, and its status.
RunResult finishOnPty(PtyRun run);
// Reaps the program alone; its raw wait status.
int waitOnPty(PtyRun& run);

// Waits, for up to a minute, for what a hook's detached upload does after
// the hook has ended (under load, even a fast service may answer after the
// hook's short wait).
template <typename Predicate>
bool eventually(Predicate done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace quorvel::e2e

/*
 * Runs programs for the end-to-end tests in private folders and with a controlled environment, and
 * collects what they print and how they end. Runs made through a user pass through one function
 * that merges the environment and one that spawns the child with pipes, feeds its input and drains
 * its output until both streams close. Terminal runs are split in two: one call forks the child on
 * a pseudo-terminal, so a test can act while it runs, and a later one gathers output and reaps it.
 * The rest are small helpers for loopback sockets and files.
 */
#include "harness.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quorvel::e2e {

// mkdtemp rewrites the X's in place, so the template must be a mutable string. The path is then
// made canonical, so it still matches paths a child reports after resolving symlinks.
TempDir::TempDir(const std::string& prefix) {
  std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = std::filesystem::canonical(templ).string();
}

// Uses the error_code overloads throughout, because an exception must not leave a destructor.
// Owner rights are added to a folder before the iterator steps into it, so its contents can be
// listed and removed.
TempDir::~TempDir() {
  std::error_code ec;
  // Fixtures may leave read-only folders behind (permission tests).
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

// The port is left at 0, so the kernel picks a free one and getsockname reads it back. The
// descriptor is closed by hand on failure, since no destructor runs for an object whose
// constructor throws.
LoopbackListener::LoopbackListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close();
    throw std::runtime_error(std::string("cannot listen on loopback: ") + std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
}

// On Linux this wakes a thread blocked in accept, while the descriptor number stays reserved until
// close().
void LoopbackListener::shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// Resetting to -1 makes a second close(), or a later shutdown(), do nothing.
void LoopbackListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

PtyRun startOnPty(const UserEnv& user, const std::vector<std::string>& args, const PtyOptions& options) {
  // Everything the child needs is built before forking: threads of an
  // in-process sandbox may hold the allocator's lock at that moment.
  std::string bin = quorvelBinary();
  std::vector<std::string> argStore = args;
  std::vector<char*> argv{bin.data()};
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = user.environment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd = options.cwd.empty() ? user.work() : options.cwd;
  // With raw set, the child's terminal neither echoes nor translates line ends; otherwise the
  // terminal keeps the system's default modes.
  termios raw{};
  cfmakeraw(&raw);
  winsize size{40, 200, 0, 0};
  PtyRun run;
  int pipe[2] = {-1, -1};
  if (options.pipedStream != 0 && ::pipe2(pipe, O_CLOEXEC) != 0) return run;
  run.pid = forkpty(&run.master, nullptr, options.raw ? &raw : nullptr, &size);
  // The child makes only async-signal-safe calls up to execve, and leaves through _exit so that
  // the parent's exit handlers and buffered output are not run twice.
  if (run.pid == 0) {
    if (options.stdinFromNull) {
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
    }
    // dup2 clears close-on-exec on the copy, so that one descriptor survives execve while both
    // original pipe ends close.
    if (options.pipedStream != 0) ::dup2(pipe[1], options.pipedStream);
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    ::execve(bin.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent must drop its write end, or reading the pipe would never reach end of file.
  if (options.pipedStream != 0) {
    ::close(pipe[1]);
    run.piped = pipe[0];
  }
  return run;
}

// Returns the raw wait status, not an exit code. Clearing pid means a second call on the same
// object waits for nothing and returns 0.
int waitOnPty(PtyRun& run) {
  int status = 0;
  if (run.pid > 0) ::waitpid(run.pid, &status, 0);
  run.pid = -1;
  return status;
}

// Terminal output lands in out and the piped stream, if there is one, in err. The run is taken by
// value and its descriptors are closed here, so the caller's copy must not be used afterwards.
RunResult finishOnPty(PtyRun run) {
  RunResult result;
  if (run.pid < 0) return result;
  char buf[4096];
  // Both at once: a writer blocked on a full pipe would never close the
  // terminal.
  pollfd open[2] = {{run.master, POLLIN, 0}, {run.piped, POLLIN, 0}};
  std::string* into[2] = {&result.out, &result.err};
  while (open[0].fd >= 0 || open[1].fd >= 0) {
    if (::poll(open, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (open[i].fd < 0 || open[i].revents == 0) continue;
      const ssize_t n = ::read(open[i].fd, buf, sizeof buf);
      if (n <= 0) {
        open[i].fd = -1;  // EIO once every writer has closed the terminal
      } else {
        into[i]->append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  const int status = waitOnPty(run);
  ::close(run.master);
  if (run.piped >= 0) ::close(run.piped);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Searches the whole text after each read, so a blank line split across two reads is still found.
// The result may hold body bytes that arrived with the head, or a partial head if the peer closed
// early.
std::string readRequestHead(int connection) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(connection, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  return request;
}

UserEnv::UserEnv() : home_("quorvel-home"), work_("quorvel-work") {}

// Later layers win: inherited variables, the fixed ones, the user's own, then the run's, with
// unset applied last. Inherited QUORVEL_ and GIT_ variables are dropped so that the developer's
// shell cannot affect a test, yet a test can still set them itself.
std::vector<std::string> UserEnv::environment(const RunOptions& options) const {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    if (name.rfind("QUORVEL_", 0) == 0 || name == "CODEX_HOME" || name.rfind("GIT_", 0) == 0) continue;
    vars[name] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  vars["HOME"] = home_.path();
  vars["USERPROFILE"] = home_.path();
  vars["GIT_TERMINAL_PROMPT"] = "0";
  vars["GIT_CONFIG_NOSYSTEM"] = "1";
  for (const auto& [k, v] : vars_) vars[k] = v;
  for (const auto& [k, v] : options.env) vars[k] = v;
  for (const auto& k : options.unset) vars.erase(k);
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

RunResult UserEnv::run(const std::vector<std::string>& args, const RunOptions& options) const {
  return runProgram(quorvelBinary(), args, options);
}

RunResult UserEnv::run(const std::vector<std::string>& args, const std::string& stdinText) const {
  RunOptions options;
  options.stdinText = stdinText;
  return run(args, options);
}

RunResult UserEnv::runProgram(const std::string& program, const std::vector<std::string>& args,
                              const RunOptions& options) const {
  return runCommand(program, args, environment(options), options.cwd.empty() ? work_.path() : options.cwd,
                    options.stdinText);
}

std::string quorvelBinary() { return QUORVEL_BINARY; }

RunResult runCommand(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment, const std::string& cwd,
                     const std::optional<std::string>& stdinText) {
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (stdinText && ::pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinText) {
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  } else {
    // Without given text the child reads end of file at once instead of sharing the test runner's
    // input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> argvStore;
  argvStore.push_back(program);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = environment;
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // Look the program up on the PATH the child will have.
  std::string resolved = program;
  // posix_spawn does no PATH search, and posix_spawnp would use the parent's PATH rather than the
  // one in the given environment.
  if (program.find('/') == std::string::npos) {
    std::string path;
    for (const auto& e : environment) {
      if (e.rfind("PATH=", 0) == 0) path = e.substr(5);
    }
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
      const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
      if (::access(candidate.c_str(), X_OK) == 0) {
        resolved = candidate;
        break;
      }
    }
  }
  const int rc = posix_spawn(&pid, resolved.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (stdinText) ::close(inPipe[0]);
  RunResult result;
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    if (stdinText) ::close(inPipe[1]);
    result.err = std::string("spawn failed: ") + std::strerror(rc);
    return result;
  }
  // Input is written from its own thread, because a child that fills its output pipe before
  // reading all its input would otherwise deadlock with this function. Closing the pipe afterwards
  // gives the child its end of file.
  std::thread feeder;
  if (stdinText) {
    feeder = std::thread([fd = inPipe[1], text = *stdinText] {
      std::size_t done = 0;
      while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the remaining stream can be waited for alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (feeder.joinable()) feeder.join();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by signal is mapped as shells do it: SIGKILL, number 9, gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// lstat does not follow links, so a dangling symlink counts as existing.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Follows symlinks, and gives 0 when the path cannot be examined. The mask keeps the set-id and
// sticky bits along with the permissions.
unsigned fileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace quorvel::e2e

/*
 * Runs a program with its standard streams on pipes and returns its output, error text and exit
 * code. `runChild` makes the pipes, spawns the child, closes the child's ends here, and then feeds
 * and drains the streams in a single poll loop before it waits for the exit. `gitFreeEnvironment`
 * builds a list that can be passed as the child's environment.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace quorvel::sandbox {

namespace {

// Closes a descriptor once, however the function is left.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    close();
    fd_ = fd;
  }
  // Harmless to repeat. The -1 left behind is also how the poll loop knows that a stream is
  // finished.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  // Close-on-exec keeps the pipe ends themselves out of the child; adddup2 below makes the copies
  // on 0, 1 and 2 that survive.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return true;
}

}  // namespace

std::vector<std::string> gitFreeEnvironment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "GIT_", 4) == 0) continue;
    out.emplace_back(*entry);
  }
  return out;
}

ChildResult runChild(const std::vector<std::string>& argv, const std::optional<std::vector<std::string>>& environment,
                     std::string_view input) {
  ChildResult result;
  Fd inRead, inWrite, outRead, outWrite, errRead, errWrite;
  // Evaluation stops at the first failure, so errno still belongs to the pipe that could not be
  // made.
  if (argv.empty() || !makePipe(inRead, inWrite) || !makePipe(outRead, outWrite) || !makePipe(errRead, errWrite)) {
    result.startError = argv.empty() ? "no program" : std::strerror(errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // The HTTP server's sockets are not close-on-exec; a child holding a copy
  // would keep a client's connection open after the server dropped it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

  // The child starts with ordinary signal handling, whatever this process
  // blocks or ignores (the sandbox program waits for SIGINT/SIGTERM blocked,
  // and ignores SIGPIPE).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int signal : {SIGPIPE, SIGINT, SIGTERM}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The spawn call wants mutable char pointers. They point into this copy, which must not change
  // until the call is done.
  std::vector<std::string> argStore = argv;
  std::vector<char*> args;
  for (auto& a : argStore) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> envStore;
  std::vector<char*> envp;
  char** envArg = environ;
  if (environment) {
    envStore = *environment;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    envArg = envp.data();
  }

  pid_t pid = 0;
  // Returns the error number itself rather than setting errno.
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envArg);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // While this process held a write end, reading the child's output would never reach the end and
  // the loop would hang.
  inRead.close();
  outWrite.close();
  errWrite.close();
  if (rc != 0) {
    result.startError = std::strerror(rc);
    return result;
  }
  result.started = true;

  // A child that stops reading (it failed early) must not block us: write
  // without blocking and give up on the rest of the input when the pipe breaks.
  ::fcntl(inWrite.get(), F_SETFL, ::fcntl(inWrite.get(), F_GETFL) | O_NONBLOCK);
  std::size_t written = 0;
  // Lets a child that reads its input see the end at once.
  if (input.empty()) inWrite.close();

  char buffer[65536];
  while (true) {
    pollfd fds[3];
    nfds_t count = 0;
    // Runs parallel to `fds`; the slot of the input pipe stays null.
    std::string* sinks[3] = {};
    if (inWrite.get() >= 0) fds[count++] = {inWrite.get(), POLLOUT, 0};
    if (outRead.get() >= 0) {
      sinks[count] = &result.out;
      fds[count++] = {outRead.get(), POLLIN, 0};
    }
    if (errRead.get() >= 0) {
      sinks[count] = &result.err;
      fds[count++] = {errRead.get(), POLLIN, 0};
    }
    if (count == 0) break;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inWrite.get()) {
        // An error event lands here too: the write fails with EPIPE and closes the pipe, provided
        // that this process ignores SIGPIPE.
        const ssize_t n = ::write(inWrite.get(), input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) inWrite.close();
        continue;
      }
      // After a hangup, reads still return what is left in the pipe before they give 0.
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        (sinks[i] == &result.out ? outRead : errRead).close();
      }
    }
  }
  inWrite.close();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Follows the shell's convention: a child killed by signal 9 gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace quorvel::sandbox

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>

#include "platform/detach.h"

namespace quorvel::platform {

namespace {

// Everything above the standard streams but `keep`: a descriptor the parent of
// this process waits on (the read end of its output pipe, say) must not stay
// open in a process that outlives it.
void closeInheritedDescriptors(int keep) {
#if defined(__linux__)
  if (keep > 3) ::close_range(3, static_cast<unsigned>(keep) - 1, 0);
  ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0);
#else
  const long limit = std::min<long>(::sysconf(_SC_OPEN_MAX), 65536);
  for (int fd = 3; fd < limit; ++fd) {
    if (fd != keep) ::close(fd);
  }
#endif
}

}  // namespace

DetachOutcome runDetached(const std::function<void()>& work, std::chrono::milliseconds budget) {
  // The child holds the write end until it exits; its end of file is the
  // parent's sign that the work is done, however the child ended.
  int done[2];
  if (::pipe2(done, O_CLOEXEC) != 0) return DetachOutcome::unavailable;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(done[0]);
    ::close(done[1]);
    return DetachOutcome::unavailable;
  }
  if (pid == 0) {
    ::close(done[0]);
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
      if (null > 2) ::close(null);
    }
    closeInheritedDescriptors(done[1]);
    work();
    ::_exit(0);  // no exit handlers: they belong to the parent
  }
  ::close(done[1]);
  pollfd p{done[0], POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + budget;
  int ready = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready >= 0 || errno != EINTR) break;
  }
  ::close(done[0]);
  if (ready > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return DetachOutcome::finished;
  }
  return DetachOutcome::detached;
}

DetachOutcome runDetachedProgram(const std::vector<std::string>&,
                                 const std::vector<std::pair<std::string, std::string>>&, std::string_view,
                                 std::chrono::milliseconds) {
  return DetachOutcome::unavailable;
}

}  // namespace quorvel::platform

namespace quorvel::platform {

namespace {

enum TerminationMode : int { kDefer = 0, kKeep = 1, kEnd = 2 };

volatile std::sig_atomic_t gMode = kDefer;
volatile std::sig_atomic_t gRequested = 0;
// Filled only while the mode is not kKeep, read only by the handler in kKeep.
std::string gAppendPath, gLine, gRemovePath;

void writeWhole(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Only calls that are safe in a signal handler (open, flock, pread, write,
// unlink, _exit) on strings prepared beforehand.
void onTermination(int) {
  if (gMode == kEnd) ::_exit(0);
  if (gMode != kKeep) {
    gRequested = 1;
    return;
  }
  const int fd = ::open(gAppendPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // Appenders take turns, as appendWithSingleWrite does.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st {};
    char last = '\n';
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) last = '\n';
    if (last != '\n') writeWhole(fd, "\n", 1);
    writeWhole(fd, gLine.data(), gLine.size());
    ::close(fd);
    ::unlink(gRemovePath.c_str());
  }
  ::_exit(0);
}

}  // namespace

void hardenDetachedProcess(const std::string& folder) {
  // The process holds the key and a prompt: no core file may carry them
  // anywhere (the agent's project folder least of all), and nothing may
  // attach to read them.
#if defined(__linux__)
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  if (!folder.empty()) (void)!::chdir(folder.c_str());
  struct sigaction action {};
  action.sa_handler = onTermination;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);
}

void keepOnTermination(const std::string& appendPath, const std::string& line, const std::string& removePath) {
  gMode = kDefer;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gAppendPath = appendPath;
  gLine = line;
  gRemovePath = removePath;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gMode = kKeep;
  if (gRequested) onTermination(SIGTERM);
}

void endOnTermination() {
  gMode = kEnd;
  if (gRequested) ::_exit(0);
}

void deferTermination() { gMode = kDefer; }

bool terminationRequested() { return gRequested != 0; }

}  // namespace quorvel::platform

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

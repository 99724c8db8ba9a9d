/*
 * Supplies the POSIX half of connecting and of timed reads and writes on a connection. Sockets are
 * made non-blocking, so a transfer tries its system call first and waits in poll only when that
 * call would block, then tries again. The deadline is therefore consulted only when the socket is
 * not ready. Handles travel as intptr_t and are narrowed to an int descriptor at each system call.
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/net_internal.h"

namespace quorvel::platform {

namespace {

#ifdef MSG_NOSIGNAL
// Without this flag a send to a peer that has closed raises SIGPIPE, which by default ends the
// process; with it the send fails with EPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif

std::unexpected<Error> failWith(NetFailure kind, NetFailure* why, std::string message) {
  // The caller may pass null when it does not need to tell a timeout from an I/O error.
  if (why != nullptr) *why = kind;
  return fail(std::move(message));
}

// Milliseconds left before `deadline`, for poll: never negative.
int remainingMs(Deadline deadline) {
  // Rounding up turns 0.4 ms into 1; a 0 would make poll return at once and report a timeout
  // early. The cap below keeps the count within int.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

}  // namespace

namespace netos {

Status start() { return {}; }

int nameLookupFlags() { return AI_NUMERICSERV | AI_ADDRCONFIG; }

std::string lookupError(int rc, int savedErrno) {
  // EAI_SYSTEM only says that the reason is in errno, hence the saved value.
  return rc == EAI_SYSTEM ? std::strerror(savedErrno) : ::gai_strerror(rc);
}

int lastError() { return errno; }

std::string errorText(int error) { return std::strerror(error); }

std::intptr_t openSocket(int family) {
#if defined(SOCK_CLOEXEC) && defined(SOCK_NONBLOCK)
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
#else
  const int fd = ::socket(family, SOCK_STREAM, 0);
  if (fd >= 0) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
#endif
  if (fd < 0) return kNoSocket;
#ifdef SO_NOSIGPIPE
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  const int noDelay = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  return fd;
}

void closeSocket(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

int startConnect(std::intptr_t handle, const addrinfo& address) {
  return ::connect(static_cast<int>(handle), address.ai_addr, address.ai_addrlen) == 0 ? 0 : errno;
}

// An interrupted connect carries on in the background, so EINTR counts as pending too.
bool connectPending(int error) { return error == EINPROGRESS || error == EINTR; }

int pendingConnectError(std::intptr_t handle) {
  int err = 0;
  socklen_t len = sizeof err;
  // SO_ERROR holds the outcome of the connect; if the query itself fails, its own error is
  // reported instead.
  if (::getsockopt(static_cast<int>(handle), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  return err;
}

bool waitReady(std::intptr_t handle, bool forWrite, Deadline deadline) {
  for (;;) {
    pollfd p{static_cast<int>(handle), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    // The time left is worked out afresh on each pass, so signals cannot stretch the wait.
    const int n = ::poll(&p, 1, remainingMs(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // let the following call report it
  }
}

}  // namespace netos

Status TcpConnection::writeAll(std::string_view data, Deadline deadline, NetFailure* why) {
  const int fd = static_cast<int>(handle_);
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), kSendFlags);
    if (n >= 0) {
      // A send may take only part: with 10 bytes given and 4 taken, the next pass offers the
      // remaining 6.
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return failWith(NetFailure::io, why, std::strerror(errno));
    if (!netos::waitReady(handle_, true, deadline)) return failWith(NetFailure::timeout, why, "timed out");
  }
  return {};
}

Result<std::size_t> TcpConnection::readSome(char* buffer, std::size_t size, Deadline deadline, NetFailure* why) {
  const int fd = static_cast<int>(handle_);
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, size, 0);
    // For a non-zero size, 0 means that the peer has ended its side.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return failWith(NetFailure::io, why, std::strerror(errno));
    if (!netos::waitReady(handle_, false, deadline)) return failWith(NetFailure::timeout, why, "timed out");
  }
}

}  // namespace quorvel::platform

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/net.h"

namespace quorvel::platform {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif

std::unexpected<Error> failWith(NetFailure kind, NetFailure* why, std::string message) {
  if (why != nullptr) *why = kind;
  return fail(std::move(message));
}

// Milliseconds left before `deadline`, for poll: never negative.
int remainingMs(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

// Waits for `events` on `fd`; false once the deadline has passed.
bool waitFor(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int ms = remainingMs(deadline);
    const int n = ::poll(&p, 1, ms);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // let the following call report it
  }
}

int openSocket(int family) {
#if defined(SOCK_CLOEXEC) && defined(SOCK_NONBLOCK)
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
#else
  const int fd = ::socket(family, SOCK_STREAM, 0);
  if (fd >= 0) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
#endif
  if (fd < 0) return fd;
#ifdef SO_NOSIGPIPE
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  const int noDelay = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  return fd;
}

}  // namespace

void TcpConnection::close() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
  handle_ = kClosed;
}

Status TcpConnection::writeAll(std::string_view data, Deadline deadline, NetFailure* why) {
  const int fd = static_cast<int>(handle_);
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), kSendFlags);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return failWith(NetFailure::io, why, std::strerror(errno));
    if (!waitFor(fd, POLLOUT, deadline)) return failWith(NetFailure::timeout, why, "timed out");
  }
  return {};
}

Result<std::size_t> TcpConnection::readSome(char* buffer, std::size_t size, Deadline deadline, NetFailure* why) {
  const int fd = static_cast<int>(handle_);
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return failWith(NetFailure::io, why, std::strerror(errno));
    if (!waitFor(fd, POLLIN, deadline)) return failWith(NetFailure::timeout, why, "timed out");
  }
}

Result<TcpConnection> connectTcp(const std::string& host, std::uint16_t port, Deadline deadline, NetFailure* why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // An address needs no resolver (and loads none of its modules).
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  int lookupErrno = 0;
  if (rc == EAI_NONAME) {
    // A name: the system's lookup has no time-out of its own, so it runs
    // where the request's deadline can give up on it.
    struct Lookup {
      std::string host, service;
      addrinfo hints{};
      addrinfo* found = nullptr;
      int rc = 0, error = 0;
      ~Lookup() {
        if (found != nullptr) ::freeaddrinfo(found);
      }
    };
    auto lookup = std::make_shared<Lookup>();
    lookup->host = host;
    lookup->service = service;
    lookup->hints = hints;
    lookup->hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    const bool answered = runUntil(
        [lookup] {
          lookup->rc = ::getaddrinfo(lookup->host.c_str(), lookup->service.c_str(), &lookup->hints, &lookup->found);
          lookup->error = errno;
        },
        deadline);
    if (!answered) return failWith(NetFailure::timeout, why, "timed out");
    rc = lookup->rc;
    lookupErrno = lookup->error;
    found = std::exchange(lookup->found, nullptr);
  }
  if (rc != 0) {
    return failWith(NetFailure::resolve, why, rc == EAI_SYSTEM ? std::strerror(lookupErrno) : ::gai_strerror(rc));
  }
  std::string lastError = "no address";
  NetFailure lastKind = NetFailure::connect;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = openSocket(a->ai_family);
    if (fd < 0) {
      lastError = std::strerror(errno);
      continue;
    }
    TcpConnection connection{fd};
    int err = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS || err == EINTR) {
        // An address that does not answer leaves time for the next one.
        const Deadline attemptDeadline = a->ai_next == nullptr ? deadline
                                                               : std::chrono::steady_clock::now() +
                                                                     (deadline - std::chrono::steady_clock::now()) / 2;
        if (!waitFor(fd, POLLOUT, attemptDeadline)) {
          lastError = "timed out";
          lastKind = NetFailure::timeout;
          continue;
        }
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
    if (err == 0) {
      ::freeaddrinfo(found);
      return connection;
    }
    lastError = std::strerror(err);
    lastKind = NetFailure::connect;
  }
  ::freeaddrinfo(found);
  return failWith(lastKind, why, lastError);
}

}  // namespace quorvel::platform

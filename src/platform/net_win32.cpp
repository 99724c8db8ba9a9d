#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <mutex>
#include <utility>

#include "platform/net.h"
#include "platform/win32_util.h"

namespace quorvel::platform {

namespace {

std::unexpected<Error> failWith(NetFailure kind, NetFailure* why, std::string message) {
  if (why != nullptr) *why = kind;
  return fail(std::move(message));
}

std::string lastSocketError() { return win32::errorText(static_cast<unsigned long>(::WSAGetLastError())); }

// Winsock is started once, on the first connection; it stays up for the process.
bool startWinsock(std::string* error) {
  static std::once_flag once;
  static int rc = 0;
  std::call_once(once, [] {
    WSADATA data;
    rc = ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (rc != 0) *error = win32::errorText(static_cast<unsigned long>(rc));
  return rc == 0;
}

// Waits until the socket can be written (or read); false once the deadline has passed.
bool waitFor(SOCKET s, bool forWrite, Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
  const long long us = left < 0 ? 0 : left;
  timeval tv;
  tv.tv_sec = static_cast<long>(us / 1'000'000);
  tv.tv_usec = static_cast<long>(us % 1'000'000);
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  const int n = ::select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &tv);
  return n != 0;  // an error is reported by the call that follows
}

}  // namespace

void TcpConnection::close() {
  if (handle_ != kClosed) ::closesocket(static_cast<SOCKET>(handle_));
  handle_ = kClosed;
}

Status TcpConnection::writeAll(std::string_view data, Deadline deadline, NetFailure* why) {
  const SOCKET s = static_cast<SOCKET>(handle_);
  while (!data.empty()) {
    const int chunk = data.size() > (1u << 30) ? (1 << 30) : static_cast<int>(data.size());
    const int n = ::send(s, data.data(), chunk, 0);
    if (n != SOCKET_ERROR) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return failWith(NetFailure::io, why, lastSocketError());
    if (!waitFor(s, true, deadline)) return failWith(NetFailure::timeout, why, "timed out");
  }
  return {};
}

Result<std::size_t> TcpConnection::readSome(char* buffer, std::size_t size, Deadline deadline, NetFailure* why) {
  const SOCKET s = static_cast<SOCKET>(handle_);
  const int want = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
  for (;;) {
    const int n = ::recv(s, buffer, want, 0);
    if (n != SOCKET_ERROR) return static_cast<std::size_t>(n);
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return failWith(NetFailure::io, why, lastSocketError());
    if (!waitFor(s, false, deadline)) return failWith(NetFailure::timeout, why, "timed out");
  }
}

Result<TcpConnection> connectTcp(const std::string& host, std::uint16_t port, Deadline deadline, NetFailure* why) {
  std::string error;
  if (!startWinsock(&error)) return failWith(NetFailure::io, why, error);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // An address needs no resolver.
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc == EAI_NONAME) {
    // A name: the system's lookup has no time-out of its own, so it runs
    // where the request's deadline can give up on it.
    struct Lookup {
      std::string host, service;
      addrinfo hints{};
      addrinfo* found = nullptr;
      int rc = 0;
      ~Lookup() {
        if (found != nullptr) ::freeaddrinfo(found);
      }
    };
    auto lookup = std::make_shared<Lookup>();
    lookup->host = host;
    lookup->service = service;
    lookup->hints = hints;
    lookup->hints.ai_flags = AI_NUMERICSERV;
    const bool answered = runUntil(
        [lookup] {
          lookup->rc = ::getaddrinfo(lookup->host.c_str(), lookup->service.c_str(), &lookup->hints, &lookup->found);
        },
        deadline);
    if (!answered) return failWith(NetFailure::timeout, why, "timed out");
    rc = lookup->rc;
    found = std::exchange(lookup->found, nullptr);
  }
  if (rc != 0) return failWith(NetFailure::resolve, why, win32::errorText(static_cast<unsigned long>(rc)));
  std::string lastError = "no address";
  NetFailure lastKind = NetFailure::connect;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const SOCKET s = ::WSASocketW(a->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      lastError = lastSocketError();
      continue;
    }
    TcpConnection connection{static_cast<std::intptr_t>(s)};
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    const BOOL noDelay = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    int err = 0;
    if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == SOCKET_ERROR) {
      err = ::WSAGetLastError();
      if (err == WSAEWOULDBLOCK) {
        // An address that does not answer leaves time for the next one.
        const Deadline attemptDeadline = a->ai_next == nullptr ? deadline
                                                               : std::chrono::steady_clock::now() +
                                                                     (deadline - std::chrono::steady_clock::now()) / 2;
        if (!waitFor(s, true, attemptDeadline)) {
          lastError = "timed out";
          lastKind = NetFailure::timeout;
          continue;
        }
        int len = sizeof err;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) err = ::WSAGetLastError();
      }
    }
    if (err == 0) {
      ::freeaddrinfo(found);
      return connection;
    }
    lastError = win32::errorText(static_cast<unsigned long>(err));
    lastKind = NetFailure::connect;
  }
  ::freeaddrinfo(found);
  return failWith(lastKind, why, lastError);
}

}  // namespace quorvel::platform

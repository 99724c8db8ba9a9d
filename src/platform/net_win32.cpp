/*
 * Supplies the Winsock half of connecting and of timed reads and writes on a connection. A
 * transfer tries its call on the non-blocking socket first, and waits in select only after
 * WSAEWOULDBLOCK, until the deadline. Errors come from WSAGetLastError rather than errno and are
 * turned into text by the shared Windows helper. start must have succeeded before any other socket
 * call.
 */
#include <mutex>
#include <utility>

#include "platform/net_internal.h"
#include "platform/win32_util.h"

namespace quorvel::platform {

namespace {

std::unexpected<Error> failWith(NetFailure kind, NetFailure* why, std::string message) {
  if (why != nullptr) *why = kind;
  return fail(std::move(message));
}

}  // namespace

namespace netos {

// Winsock is started once, on the first connection; it stays up for the process.
Status start() {
  // Both statics outlive the call, so a failed startup is reported again to each later caller
  // instead of being retried.
  static std::once_flag once;
  static int rc = 0;
  std::call_once(once, [] {
    WSADATA data;
    // WSAStartup returns its error directly; WSAGetLastError cannot be used before it has
    // succeeded.
    rc = ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (rc != 0) return fail(win32::errorText(static_cast<unsigned long>(rc)));
  return {};
}

int nameLookupFlags() { return AI_NUMERICSERV; }

std::string lookupError(int rc, int) { return win32::errorText(static_cast<unsigned long>(rc)); }

int lastError() { return ::WSAGetLastError(); }

std::string errorText(int error) { return win32::errorText(static_cast<unsigned long>(error)); }

std::intptr_t openSocket(int family) {
  // The flag keeps child processes started with handle inheritance from holding the connection
  // open.
  const SOCKET s = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kNoSocket;
  u_long nonBlocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
  const BOOL noDelay = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  return static_cast<std::intptr_t>(s);
}

void closeSocket(std::intptr_t handle) { ::closesocket(static_cast<SOCKET>(handle)); }

int startConnect(std::intptr_t handle, const addrinfo& address) {
  const SOCKET s = static_cast<SOCKET>(handle);
  return ::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == SOCKET_ERROR ? ::WSAGetLastError() : 0;
}

// Winsock reports a non-blocking connect under way as WSAEWOULDBLOCK.
bool connectPending(int error) { return error == WSAEWOULDBLOCK; }

int pendingConnectError(std::intptr_t handle) {
  int err = 0;
  int len = sizeof err;
  if (::getsockopt(static_cast<SOCKET>(handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) {
    err = ::WSAGetLastError();
  }
  return err;
}

bool waitReady(std::intptr_t handle, bool forWrite, Deadline deadline) {
  const SOCKET s = static_cast<SOCKET>(handle);
  // Rounded up to whole microseconds, then split for timeval: 2.5 s left is 2500000, giving tv_sec
  // 2 and tv_usec 500000. A deadline already past becomes 0, which makes select a mere check.
  const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
  const long long us = left < 0 ? 0 : left;
  timeval tv;
  tv.tv_sec = static_cast<long>(us / 1'000'000);
  tv.tv_usec = static_cast<long>(us % 1'000'000);
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  // Winsock signals a failed connect in the exception set, not the write set; without this the
  // wait would run on to the deadline.
  FD_SET(s, &failed);
  const int n = ::select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &tv);
  // SOCKET_ERROR also counts as ready, so that the caller's next call reports the cause.
  return n != 0;
}

}  // namespace netos

Status TcpConnection::writeAll(std::string_view data, Deadline deadline, NetFailure* why) {
  const SOCKET s = static_cast<SOCKET>(handle_);
  while (!data.empty()) {
    // send takes an int length, so larger data goes out in pieces of at most 1 GiB: 3 GiB needs at
    // least three passes.
    const int chunk = data.size() > (1u << 30) ? (1 << 30) : static_cast<int>(data.size());
    const int n = ::send(s, data.data(), chunk, 0);
    if (n != SOCKET_ERROR) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (const int err = ::WSAGetLastError(); err != WSAEWOULDBLOCK) {
      return failWith(NetFailure::io, why, netos::errorText(err));
    }
    if (!netos::waitReady(handle_, true, deadline)) return failWith(NetFailure::timeout, why, "timed out");
  }
  return {};
}

Result<std::size_t> TcpConnection::readSome(char* buffer, std::size_t size, Deadline deadline, NetFailure* why) {
  const SOCKET s = static_cast<SOCKET>(handle_);
  // Capped to fit recv's int length; a caller must in any case expect fewer bytes than it asked
  // for.
  const int want = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
  for (;;) {
    const int n = ::recv(s, buffer, want, 0);
    // For a non-zero size, 0 means that the peer has ended its side.
    if (n != SOCKET_ERROR) return static_cast<std::size_t>(n);
    if (const int err = ::WSAGetLastError(); err != WSAEWOULDBLOCK) {
      return failWith(NetFailure::io, why, netos::errorText(err));
    }
    if (!netos::waitReady(handle_, false, deadline)) return failWith(NetFailure::timeout, why, "timed out");
  }
}

}  // namespace quorvel::platform

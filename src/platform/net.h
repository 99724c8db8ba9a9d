#pragma once
// Plain TCP connections for the built-in HTTP client. Every call is bounded by
// one deadline, so a request's time-out covers connecting, sending and reading.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel::platform {

using Deadline = std::chrono::steady_clock::time_point;

// Why a network call failed: the HTTP client words its messages by kind.
enum class NetFailure { resolve, connect, timeout, io };

class TcpConnection {
 public:
  TcpConnection() = default;
  ~TcpConnection();
  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  bool isOpen() const { return handle_ != kClosed; }
  // Sends all of `data`, or fails.
  Status writeAll(std::string_view data, Deadline deadline, NetFailure* why = nullptr);
  // Up to `size` bytes as they arrive; 0 when the peer has closed.
  Result<std::size_t> readSome(char* buffer, std::size_t size, Deadline deadline, NetFailure* why = nullptr);

 private:
  static constexpr std::intptr_t kClosed = -1;
  explicit TcpConnection(std::intptr_t handle) : handle_(handle) {}
  void close();
  std::intptr_t handle_ = kClosed;

  friend Result<TcpConnection> connectTcp(const std::string& host, std::uint16_t port, Deadline deadline,
                                          NetFailure* why);
};

// Runs `work` on a thread of its own and waits for it until `deadline`.
// False when the deadline came first: the thread then finishes on its own,
// so `work` must own everything it touches. For calls that take no time-out
// of their own, such as the system's name lookup.
bool runUntil(std::function<void()> work, Deadline deadline);

// `host` is a name, an IPv4 address or an IPv6 address without brackets.
// Tries each address the name resolves to, in order, until one accepts.
Result<TcpConnection> connectTcp(const std::string& host, std::uint16_t port, Deadline deadline,
                                 NetFailure* why = nullptr);

}  // namespace quorvel::platform

// What a connection does the same way on every system; closing it is the
// system's own.
#include "platform/net.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvel::platform {

TcpConnection::~TcpConnection() { close(); }

TcpConnection::TcpConnection(TcpConnection&& other) noexcept : handle_(other.handle_) { other.handle_ = kClosed; }

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = kClosed;
  }
  return *this;
}

bool runUntil(std::function<void()> work, Deadline deadline) {
  struct State {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  std::thread([state, work = std::move(work)] {
    work();
    {
      const std::lock_guard lock(state->mutex);
      state->done = true;
    }
    state->finished.notify_all();
  }).detach();
  std::unique_lock lock(state->mutex);
  return state->finished.wait_until(lock, deadline, [&] { return state->done; });
}

}  // namespace quorvel::platform

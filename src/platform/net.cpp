// What a connection does the same way on every system; closing it is the
// system's own.
#include "platform/net.h"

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

}  // namespace quorvel::platform

// What a connection does the same way on every system: moving, the name
// lookup under a deadline and the loop over addresses. The system calls are
// in net_posix.cpp and net_win32.cpp.
#include "platform/net.h"

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/net_internal.h"

namespace quorvel::platform {

namespace {

// Callers that do not need the kind pass null for why. The kind is stored only on failure, so it
// means nothing after a success.
std::unexpected<Error> failWith(NetFailure kind, NetFailure* why, std::string message) {
  if (why != nullptr) *why = kind;
  return fail(std::move(message));
}

}  // namespace

TcpConnection::~TcpConnection() { close(); }

void TcpConnection::close() {
  // Marking the handle closed makes a second call harmless, which the destructor relies on after a
  // move.
  if (handle_ != kClosed) netos::closeSocket(handle_);
  handle_ = kClosed;
}

TcpConnection::TcpConnection(TcpConnection&& other) noexcept : handle_(other.handle_) { other.handle_ = kClosed; }

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    // The socket held so far is closed first, or its handle would be lost.
    close();
    handle_ = other.handle_;
    other.handle_ = kClosed;
  }
  return *this;
}

// An exception that leaves work would end the process, since nothing on the new thread catches it.
bool runUntil(std::function<void()> work, Deadline deadline) {
  struct State {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
  };
  // The state is shared because the detached thread may still set done after this function has
  // timed out and returned.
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
  // The predicate covers work that finishes before the wait begins, as well as spurious wake-ups.
  return state->finished.wait_until(lock, deadline, [&] { return state->done; });
}

Result<TcpConnection> connectTcp(const std::string& host, std::uint16_t port, Deadline deadline, NetFailure* why) {
  if (auto started = netos::start(); !started) return failWith(NetFailure::io, why, started.error().message());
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
  // With AI_NUMERICHOST this code means that host is not a literal address, so it is looked up as
  // a name.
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
    // Held by both sides: after a time-out the late lookup still writes into live memory, and the
    // last owner frees its result.
    auto lookup = std::make_shared<Lookup>();
    lookup->host = host;
    lookup->service = service;
    lookup->hints = hints;
    lookup->hints.ai_flags = netos::nameLookupFlags();
    const bool answered = runUntil(
        [lookup] {
          lookup->rc = ::getaddrinfo(lookup->host.c_str(), lookup->service.c_str(), &lookup->hints, &lookup->found);
          // errno belongs to each thread, so it must be copied on the one that made the call.
          lookup->error = errno;
        },
        deadline);
    if (!answered) return failWith(NetFailure::timeout, why, "timed out");
    rc = lookup->rc;
    lookupErrno = lookup->error;
    // Takes the list over, so that Lookup's destructor does not free it while the loop below walks
    // it.
    found = std::exchange(lookup->found, nullptr);
  }
  if (rc != 0) return failWith(NetFailure::resolve, why, netos::lookupError(rc, lookupErrno));
  std::string lastError = "no address";
  NetFailure lastKind = NetFailure::connect;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const std::intptr_t handle = netos::openSocket(a->ai_family);
    if (handle == netos::kNoSocket) {
      lastError = netos::errorText(netos::lastError());
      continue;
    }
    // Owns the socket from here on, so each continue below closes it.
    TcpConnection connection{handle};
    int err = netos::startConnect(handle, *a);
    if (err != 0) {
      if (netos::connectPending(err)) {
        // An address that does not answer leaves time for the next one.
        const Deadline attemptDeadline = a->ai_next == nullptr ? deadline
                                                               : std::chrono::steady_clock::now() +
                                                                     (deadline - std::chrono::steady_clock::now()) / 2;
        if (!netos::waitReady(handle, true, attemptDeadline)) {
          lastError = "timed out";
          lastKind = NetFailure::timeout;
          continue;
        }
        // A socket also becomes ready when its connection was refused, so the actual outcome has
        // to be asked for.
        err = netos::pendingConnectError(handle);
      }
    }
    if (err == 0) {
      ::freeaddrinfo(found);
      return connection;
    }
    lastError = netos::errorText(err);
    lastKind = NetFailure::connect;
  }
  ::freeaddrinfo(found);
  // With several addresses, the message describes the last failure and not the first.
  return failWith(lastKind, why, lastError);
}

}  // namespace quorvel::platform

#pragma once
// What each system supplies to the connect loop in net.cpp.
#include <cstdint>
#include <string>

#include "base/error.h"
#include "platform/net.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace quorvel::platform::netos {

constexpr std::intptr_t kNoSocket = -1;

// Winsock must be started before the first lookup; nothing elsewhere.
Status start();
// getaddrinfo flags for a name (an address is always looked up numerically).
int nameLookupFlags();
// The message for a failed getaddrinfo; `savedErrno` is errno as the lookup
// left it, which some systems' codes refer to.
std::string lookupError(int rc, int savedErrno);
// The calling thread's last socket error, as a number errorText takes.
int lastError();
std::string errorText(int error);
// A non-blocking, non-inherited socket with Nagle's delay off, or kNoSocket
// (the reason in lastError()).
std::intptr_t openSocket(int family);
void closeSocket(std::intptr_t handle);
// Starts connecting; 0 once connected, else the system's error.
int startConnect(std::intptr_t handle, const addrinfo& address);
// Whether a connect that returned `error` is still under way.
bool connectPending(int error);
// The result of an asynchronous connect once the socket is writable.
int pendingConnectError(std::intptr_t handle);
// Waits until the socket can be written (or read); false once the deadline
// has passed. An error is left for the call that follows to report.
bool waitReady(std::intptr_t handle, bool forWrite, Deadline deadline);

}  // namespace quorvel::platform::netos

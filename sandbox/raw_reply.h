#pragma once
// Replies the HTTP server cannot produce: a status line with a reason phrase
// of our choosing (the server always writes the standard phrase), and a reply
// cut off in the middle of its body. Both are written straight onto the
// connection's socket, which is then shut down so that the server's own reply
// goes nowhere.

#include <string>

#include "sandbox.h"

namespace quorvel::sandbox {

// This process's socket of the accepted connection local port <- remote
// address:port; -1 when there is none.
int findConnectionSocket(int localPort, const std::string& remoteAddr, int remotePort);

// The status line with `reply.reason` (or the standard phrase), the headers,
// Content-Length and "Connection: close", then the body: all of it, or only
// its first half when `reply.closeMidReply` while announcing all of it (at
// least one byte more than is sent). No body for a HEAD request.
bool writeRawReply(int fd, const ProgrammedReply& reply, bool headRequest);

// The standard reason phrase of a status code ("Not Found"); "Unknown" else.
std::string standardReason(int status);

}  // namespace quorvel::sandbox

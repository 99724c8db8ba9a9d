/*
 * Writes a programmed HTTP reply straight to a connected socket, which makes it possible to break
 * off in the middle of a body. The connection's descriptor is found by its ports and remote
 * address; the reply's head and body are then sent on it and the connection is shut down. The
 * descriptor is only borrowed: neither step closes it, so that stays with its owner.
 */
#include "raw_reply.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "text_util.h"

namespace quorvel::sandbox {

namespace {

struct Endpoint {
  std::string address;
  int port = -1;
};

// Addresses become inet_ntop text, the form the caller's remote address must have to compare
// equal. Other families, such as Unix sockets, give nullopt.
std::optional<Endpoint> endpointOf(const sockaddr_storage& storage) {
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
    if (::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
    return Endpoint{text, ntohs(in.sin_port)};
  }
  if (storage.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
    if (::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text) == nullptr) return std::nullopt;
    return Endpoint{text, ntohs(in6.sin6_port)};
  }
  return std::nullopt;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into
    // an error return where SIGPIPE would end the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Goes through the process's open descriptors and returns the first whose two ends match, or -1.
int findConnectionSocket(int localPort, const std::string& remoteAddr, int remotePort) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) dir = ::opendir("/dev/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(dir)) {
    int fd = -1;
    const std::string_view name = entry->d_name;
    // Skips "." and "..", which are not numbers, and the descriptor that is reading this
    // directory.
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc() || fd == ::dirfd(dir)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    // Fails for descriptors that are not sockets; the peer lookup below also drops listening
    // sockets, which have no peer.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) continue;
    const auto localEnd = endpointOf(local);
    const auto peerEnd = endpointOf(peer);
    if (localEnd && peerEnd && localEnd->port == localPort && peerEnd->port == remotePort &&
        peerEnd->address == remoteAddr) {
      found = fd;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

bool writeRawReply(int fd, const ProgrammedReply& reply, bool headRequest) {
  const std::string_view body = headRequest ? std::string_view{} : std::string_view(reply.body);
  std::size_t sent = body.size();
  std::size_t announced = reply.body.size();
  if (reply.closeMidReply) {
    // A 10-byte body sends 5 and announces 10. With an empty body, 0 are sent and 1 is announced,
    // so the client still sees the reply break off.
    sent = body.size() / 2;
    announced = std::max(reply.body.size(), sent + 1);
  }
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     (reply.reason.empty() ? standardReason(reply.status) : reply.reason) + "\r\n";
  bool typed = false;
  for (const auto& [name, value] : reply.headers) {
    const std::string lower = asciiLower(name);
    // Both are written below; a second Content-Length could contradict the announced one.
    if (lower == "content-length" || lower == "connection") continue;
    typed = typed || lower == "content-type";
    head += name + ": " + value + "\r\n";
  }
  if (!typed && !reply.body.empty()) head += "Content-Type: application/json; charset=utf-8\r\n";
  head += "Content-Length: " + std::to_string(announced) + "\r\nConnection: close\r\n\r\n";
  // True means that the intended bytes were handed to the socket, also for a reply cut short on
  // purpose.
  const bool ok = sendAll(fd, head) && sendAll(fd, body.substr(0, sent));
  ::shutdown(fd, SHUT_RDWR);
  return ok;
}

// Used when a programmed reply brings no reason of its own; a status outside the list still gets a
// non-empty text.
std::string standardReason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Unknown";
  }
}

}  // namespace quorvel::sandbox

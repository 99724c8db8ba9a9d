// A small HTTP/1.1 client for plain http:// requests. Loading libcurl costs a
// process about as much as all the rest of a capture-hook run (it brings in
// TLS, HTTP/2 and dozens of libraries); a request that needs none of that is
// written and read here. The calls of one command share one connection.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "api/transports.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/url.h"
#include "platform/net.h"
#include "platform/proxy.h"

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;
using platform::Deadline;
using platform::NetFailure;

constexpr std::size_t kMaxHeaderBytes = 1 << 20;

struct PlainTarget {
  std::string host;       // without brackets
  std::string hostField;  // the Host header: host, and the port when not 80
  std::uint16_t port = 80;
  std::string requestTarget;  // path and query
};

bool isHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

// The URL forms taken here; anything else is libcurl's to parse (and to
// reject with its own words).
std::optional<PlainTarget> parseSimpleURL(std::string_view text) {
  const auto url = parseUrl(text);
  if (!url || url->scheme != "http" || !url->hasAuthority || url->hasUserinfo || url->dotSegments) {
    return std::nullopt;
  }
  if (url->host.empty() || (url->port && *url->port == 0)) return std::nullopt;
  if (!url->ipv6 && !std::ranges::all_of(url->host, isHostChar)) return std::nullopt;
  PlainTarget t;
  t.host = url->host;
  t.port = static_cast<std::uint16_t>(url->effectivePort());
  t.hostField = url->hostPort();
  t.requestTarget = (url->path.empty() ? "/" : url->path) + (url->hasQuery ? "?" + url->query : "");
  for (const char c : t.requestTarget) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return std::nullopt;
  }
  return t;
}

bool proxied(std::string_view url) { return !platform::proxyFor(url).empty(); }

long long elapsedMs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Reads one reply from its source; a reply without a length ends where the
// server closes the connection.
class ReplyReader {
 public:
  explicit ReplyReader(const ReadSome& source) : source_(source) {}

  // One header line without its line ending; nullopt at the end of the stream.
  Result<std::optional<std::string>> line() {
    for (;;) {
      const std::size_t newline = buffer_.find('\n', pos_);
      if (newline != std::string::npos) {
        if (newline - pos_ > kMaxHeaderBytes) return fail("reply header too large");
        std::string out = buffer_.substr(pos_, newline - pos_);
        if (!out.empty() && out.back() == '\r') out.pop_back();
        pos_ = newline + 1;
        return out;
      }
      if (buffer_.size() - pos_ > kMaxHeaderBytes) return fail("reply header too large");
      auto more = fill();
      if (!more) return fail(more.error());
      if (*more == 0) return std::optional<std::string>();
    }
  }

  // Exactly `length` bytes appended to `out`; fewer means the peer closed early.
  // The body grows with what arrives, not with what the peer announced.
  Status readExactly(std::size_t length, std::string& out) {
    if (length > kMaxReplyBytes - std::min(out.size(), kMaxReplyBytes)) return fail(kReplyTooLarge);
    const std::size_t buffered = std::min(length, buffer_.size() - pos_);
    out.append(buffer_, pos_, buffered);
    pos_ += buffered;
    std::size_t missing = length - buffered;
    while (missing > 0) {
      const std::size_t step = std::min(missing, std::max<std::size_t>(65536, out.size()));
      const std::size_t at = out.size();
      out.resize(at + step);
      std::size_t got = 0;
      while (got < step) {
        auto n = source_(out.data() + at + got, step - got);
        if (!n || *n == 0) out.resize(at + got);
        if (!n) return fail(n.error());
        if (*n == 0) return fail(fmt::format("transfer closed with {} bytes remaining to read", missing - got));
        got += *n;
      }
      missing -= step;
    }
    return {};
  }

  Status readToEnd(std::string& out) {
    out.append(buffer_, pos_);
    pos_ = buffer_.size();
    char chunk[16384];
    for (;;) {
      auto n = source_(chunk, sizeof chunk);
      if (!n) return fail(n.error());
      if (*n == 0) return {};
      if (*n > kMaxReplyBytes - std::min(out.size(), kMaxReplyBytes)) return fail(kReplyTooLarge);
      out.append(chunk, *n);
    }
  }

  bool receivedNothing() const { return received_ == 0; }
  // Bytes read past the reply: a server that sends them is not one to send another request to.
  bool drained() const { return pos_ == buffer_.size(); }

 private:
  Result<std::size_t> fill() {
    buffer_.erase(0, pos_);
    pos_ = 0;
    const std::size_t at = buffer_.size();
    buffer_.resize(at + 16384);
    auto n = source_(buffer_.data() + at, 16384);
    buffer_.resize(at + (n ? *n : 0));
    if (n) received_ += *n;
    return n;
  }

  const ReadSome& source_;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::size_t received_ = 0;
};

struct ReplyHead {
  int status = 0;
  std::string statusText;
  std::optional<std::size_t> contentLength;
  bool chunked = false;
  std::optional<std::string> location;
  std::string contentEncoding;
  bool keepAlive = true;
};

// The header lines of one reply, interim replies included, count against one
// limit: a peer that never ends them gets no more memory than that.
class HeadLines {
 public:
  explicit HeadLines(ReplyReader& reader) : reader_(reader) {}
  Result<std::optional<std::string>> next() {
    auto l = reader_.line();
    if (l && *l && (total_ += (*l)->size() + 2) > kMaxHeaderBytes) return fail("reply header too large");
    return l;
  }

 private:
  ReplyReader& reader_;
  std::size_t total_ = 0;
};

Result<ReplyHead> readHead(ReplyReader& reader) {
  HeadLines lines(reader);
  for (;;) {
    auto statusLine = lines.next();
    if (!statusLine) return fail(statusLine.error());
    if (!*statusLine) return fail(reader.receivedNothing() ? "Empty reply from server" : "reply ended in its header");
    const std::string& sl = **statusLine;
    // "HTTP/1.1 200 OK", the reason phrase optional.
    const auto digit = [&](std::size_t i) { return std::isdigit(static_cast<unsigned char>(sl[i])) != 0; };
    if (!sl.starts_with("HTTP/1.") || sl.size() < 12 || sl[8] != ' ' || !digit(9) || !digit(10) || !digit(11) ||
        (sl.size() > 12 && sl[12] != ' ')) {
      return fail("malformed reply status line " + quote(sl));
    }
    ReplyHead head;
    head.status = (sl[9] - '0') * 100 + (sl[10] - '0') * 10 + (sl[11] - '0');
    // HTTP/1.0 closes after each reply unless it says otherwise.
    head.keepAlive = sl[7] != '0';
    const std::string reason = sl.size() > 13 ? sl.substr(13) : std::string();
    head.statusText = reason.empty() ? standardStatusText(head.status) : sl.substr(9, 3) + " " + reason;
    for (;;) {
      auto header = lines.next();
      if (!header) return fail(header.error());
      if (!*header) return fail("reply ended in its header");
      const std::string& h = **header;
      if (h.empty()) break;
      const std::size_t colon = h.find(':');
      if (colon == std::string::npos || colon == 0) return fail("malformed reply header " + quote(h));
      const std::string name = toLower(h.substr(0, colon));
      const std::string value = trimAscii(h.substr(colon + 1));
      if (name == "content-length") {
        std::size_t length = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
            (head.contentLength && *head.contentLength != length)) {
          return fail("invalid Content-Length " + quote(value));
        }
        head.contentLength = length;
      } else if (name == "transfer-encoding") {
        if (toLower(value) != "chunked") return fail("unsupported Transfer-Encoding " + quote(value));
        head.chunked = true;
      } else if (name == "location") {
        head.location = value;
      } else if (name == "content-encoding") {
        head.contentEncoding = toLower(value);
      } else if (name == "connection") {
        const std::string tokens = toLower(value);
        if (tokens.find("close") != std::string::npos) head.keepAlive = false;
        if (tokens.find("keep-alive") != std::string::npos && sl[7] == '0') head.keepAlive = true;
      }
    }
    // Interim replies (100 Continue and the like) precede the real one.
    if (head.status >= 100 && head.status < 200 && head.status != 101) continue;
    return head;
  }
}

Status readChunked(ReplyReader& reader, std::string& body) {
  for (;;) {
    auto sizeLine = reader.line();
    if (!sizeLine) return fail(sizeLine.error());
    if (!*sizeLine) return fail("transfer closed with outstanding read data remaining");
    std::string_view digits = **sizeLine;
    digits = digits.substr(0, digits.find(';'));
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
    std::size_t size = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      return fail("malformed chunk size " + quote(**sizeLine));
    }
    if (size == 0) break;
    if (auto s = reader.readExactly(size, body); !s) return s;
    auto crlf = reader.line();
    if (!crlf) return fail(crlf.error());
    if (!*crlf || !(*crlf)->empty()) return fail("malformed chunk ending");
  }
  // Trailers, up to the empty line that ends them.
  HeadLines trailers(reader);
  for (;;) {
    auto trailer = trailers.next();
    if (!trailer) return fail(trailer.error());
    if (!*trailer || (*trailer)->empty()) return {};
  }
}

bool isFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Result<PlainReply> readPlainReply(const ReadSome& source, const std::string& method) {
  ReplyReader reader(source);
  auto head = readHead(reader);
  if (!head) return fail(head.error());
  PlainReply reply;
  reply.response.status = head->status;
  reply.response.statusText = std::move(head->statusText);
  reply.location = std::move(head->location);
  // The body of a redirect that is followed is not wanted.
  if (reply.location && isFollowedRedirect(head->status)) return reply;
  if (!head->contentEncoding.empty() && head->contentEncoding != "identity") {
    // Nothing was asked for in compressed form, so nothing is unpacked.
    return fail("unsupported Content-Encoding " + quote(head->contentEncoding));
  }
  const bool delimited = method == "HEAD" || head->status == 204 || head->status == 304 || head->chunked ||
                         head->contentLength.has_value();
  const auto finish = [&] {
    reply.reusable = head->keepAlive && delimited && reader.drained();
    return std::move(reply);
  };
  if (method == "HEAD" || head->status == 204 || head->status == 304) return finish();
  std::string& body = reply.response.body;
  Status read;
  if (head->chunked) {
    read = readChunked(reader, body);
  } else if (head->contentLength) {
    if (*head->contentLength > kMaxReplyBytes) return fail(kReplyTooLarge);
    body.reserve(*head->contentLength);
    read = reader.readExactly(*head->contentLength, body);
  } else {
    read = reader.readToEnd(body);
  }
  if (!read) return fail(read.error());
  return finish();
}

namespace {

Result<platform::TcpConnection> connectTo(const PlainTarget& target, Deadline deadline, Clock::time_point start) {
  NetFailure why{};
  auto connection = platform::connectTcp(target.host, target.port, deadline, &why);
  if (connection) return connection;
  switch (why) {
    case NetFailure::resolve: return fail("Could not resolve host: " + target.host);
    case NetFailure::timeout: return fail(fmt::format("Operation timed out after {} milliseconds", elapsedMs(start)));
    default:
      return fail(
          fmt::format("Failed to connect to {} port {}: {}", target.host, target.port, connection.error().message()));
  }
}

Result<PlainReply> exchange(const HttpRequest& request, const PlainTarget& target, Deadline deadline,
                            Clock::time_point start, TransportSession* session) {
  const bool hasBody = request.method != "GET" && request.method != "HEAD";
  const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view();
  std::string head;
  head.reserve(512);
  head += request.method + " " + target.requestTarget + " HTTP/1.1\r\n";
  head += "Host: " + target.hostField + "\r\n";
  head += "User-Agent: quorvel/" QUORVEL_VERSION "\r\nAccept: */*\r\n";
  for (const auto& [name, value] : request.headers) head += name + ": " + value + "\r\n";
  if (hasBody) head += fmt::format("Content-Length: {}\r\n", body.size());
  // Without a session nothing would reuse the connection.
  head += session != nullptr ? "\r\n" : "Connection: close\r\n\r\n";
  // A small body goes out with the header, in one write.
  const bool together = hasBody && body.size() <= 65536;
  if (together) head += body;

  const std::string origin = fmt::format("{}:{}", target.hostField, target.port);
  for (;;) {
    platform::TcpConnection connection;
    const bool reused = session != nullptr && session->plainConnection.isOpen() && session->plainOrigin == origin;
    if (reused) {
      connection = std::move(session->plainConnection);
    } else {
      if (session != nullptr) session->plainConnection = {};
      auto fresh = connectTo(target, deadline, start);
      if (!fresh) return fail(fresh.error());
      connection = std::move(*fresh);
    }

    NetFailure why{};
    Status sent = connection.writeAll(head, deadline, &why);
    if (sent && hasBody && !together) sent = connection.writeAll(body, deadline, &why);
    bool timedOut = !sent && why == NetFailure::timeout;
    if (timedOut) return fail(fmt::format("Operation timed out after {} milliseconds", elapsedMs(start)));

    std::size_t received = 0;
    const ReadSome source = [&](char* into, std::size_t size) -> Result<std::size_t> {
      NetFailure failure{};
      auto n = connection.readSome(into, size, deadline, &failure);
      if (n) {
        received += *n;
        return n;
      }
      if (failure == NetFailure::timeout) {
        timedOut = true;
        return fail(fmt::format("Operation timed out after {} milliseconds", elapsedMs(start)));
      }
      return fail("Recv failure: " + n.error().message());
    };
    auto reply = readPlainReply(source, request.method);
    if (!reply) {
      // A kept connection that the server closed while it was idle fails
      // before the first byte of a reply: the request never reached it, so it
      // goes once more over a new connection.
      if (reused && received == 0 && !timedOut) continue;
      // The server may have answered and closed without reading the body (a
      // refusal, typically): that answer is worth more than the failed send.
      if (!sent) return fail("Failed sending request: " + sent.error().message());
      return fail(reply.error());
    }
    if (session != nullptr && reply->reusable) {
      session->plainConnection = std::move(connection);
      session->plainOrigin = origin;
    }
    return std::move(*reply);
  }
}

}  // namespace

Error bodyRedirectError(const std::string& method, const std::string& nameURL, const std::string& to) {
  return Error(fmt::format("{} {}: redirect to {} refused: the request body goes to no other server", method,
                           quote(nameURL), quote(to)));
}

bool plainClientTakes(const std::string& url) {
  const auto target = parseSimpleURL(url);
  return target && !proxied(url);
}

Result<HttpResponse> sendPlain(const HttpRequest& original, TransportSession* session) {
  const Clock::time_point start = Clock::now();
  const Deadline deadline = start + original.timeout;
  const std::string method = methodWord(original.method);
  auto target = parseSimpleURL(original.url);
  if (!target || proxied(original.url)) return sendWithCurl(original, kMaxRedirects, original.url, session);

  HttpRequest request = original;
  for (long redirects = 0;; ++redirects) {
    auto reply = exchange(request, *target, deadline, start, session);
    if (!reply) return fail(fmt::format("{} {}: {}", method, quote(original.url), reply.error().message()));
    const int status = reply->response.status;
    if (!reply->location || !isFollowedRedirect(status)) return std::move(reply->response);
    const std::string& location = *reply->location;
    if (redirects == kMaxRedirects) {
      return fail(fmt::format("{} {}: Maximum ({}) redirects followed", method, quote(original.url), kMaxRedirects));
    }
    // As browsers (and libcurl) do: a POST answered by 301, 302 or 303 is
    // repeated as a GET without its body.
    if (request.method == "POST" && status <= 303) {
      request.method = "GET";
      request.body.reset();
      std::erase_if(request.headers, [](const auto& h) { return equalFold(h.first, "Content-Type"); });
    }
    const std::string nextURL = resolveLocation(request.url, location);
    if (request.body && leavesOrigin(request.url, nextURL)) {
      return fail(bodyRedirectError(method, original.url, nextURL));
    }
    const bool leaves = leavesOrigin(request.url, nextURL);
    request.url = nextURL;
    auto next = parseSimpleURL(request.url);
    if (leaves) {
      // Credentials stay with the server they were meant for.
      std::erase_if(request.headers, [](const auto& h) { return equalFold(h.first, "Authorization"); });
    }
    if (!next || proxied(request.url)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        return fail(fmt::format("{} {}: Operation timed out after {} milliseconds", method, quote(original.url),
                                elapsedMs(start)));
      }
      request.timeout = left;
      return sendWithCurl(request, kMaxRedirects - redirects - 1, original.url, session);
    }
    target = std::move(next);
  }
}

}  // namespace quorvel

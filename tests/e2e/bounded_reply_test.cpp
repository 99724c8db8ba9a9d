// Replies without bounds (a huge body, an endless chunked body, a compression
// bomb, a header line or a header block that never ends) end with a clear
// error and little memory, whether the client reaches the server directly or
// through a proxy. The hostile server streams its reply until the client
// hangs up.
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "api/transports.h"
#include "service_fixture.h"

using namespace quorvel::e2e;
using quorvel::sandbox::ProgrammedReply;

// AddressSanitizer's shadow memory and quarantine say nothing about the
// program's own peak; there the bound only catches a reply held whole.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kPeakLimitKiB = 1024 * 1024;
#else
constexpr long kPeakLimitKiB = 100 * 1024;
#endif
namespace {

// Answers every connection with `head` and then `body(n)` for n = 0, 1, ...
// until the peer closes or `limit` bytes have gone.
class Flood {
 public:
  Flood(std::string head, std::function<std::string(std::size_t)> body, std::size_t limit)
      : head_(std::move(head)), body_(std::move(body)), limit_(limit) {
    thread_ = std::thread([this] { serve(); });
  }
  ~Flood() {
    stop_ = true;
    listener_.shutdown();
    thread_.join();
  }
  std::string url() const { return listener_.url(); }

 private:
  void serve() {
    while (!stop_) {
      const int c = ::accept(listener_.fd(), nullptr, nullptr);
      if (c < 0) return;
      readRequestHead(c);
      std::size_t sent = 0;
      bool ok = ::send(c, head_.data(), head_.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head_.size());
      for (std::size_t i = 0; ok && sent < limit_ && !stop_; ++i) {
        const std::string piece = body_(i);
        ok = ::send(c, piece.data(), piece.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(piece.size());
        sent += piece.size();
      }
      ::close(c);
    }
  }
  std::string head_;
  std::function<std::string(std::size_t)> body_;
  std::size_t limit_;
  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

constexpr std::size_t kGiB = std::size_t{1} << 30;
const std::string kBlock(64 * 1024, 'x');

// A gzip stream of zeros that never ends: the header with a first block, then
// the same byte-aligned block (a full flush clears the history) over and over;
// every 1 KiB or so unpacks to 1 MiB.
std::pair<std::string, std::string> gzipBombParts() {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(1 << 20, '\0');
  const auto flushOnce = [&] {
    std::string out(1 << 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FULL_FLUSH);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  std::string first = flushOnce();
  std::string repeated = flushOnce();
  deflateEnd(&z);
  return {first, repeated};
}

struct Hostile {
  std::string name;
  std::string head;
  std::function<std::string(std::size_t)> body;
  std::size_t limit;
  // How the error line ends; empty: the reply-size limit's message.
  std::string error;
};

std::vector<Hostile> hostileReplies() {
  const auto [gzFirst, gzNext] = gzipBombParts();
  return {
      {"1 GiB with its length", "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n",
       [](std::size_t) { return kBlock; }, kGiB},
      {"endless, read to the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", [](std::size_t) { return kBlock; },
       4 * kGiB},
      {"endless chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
       [](std::size_t) { return "10000\r\n" + kBlock + "\r\n"; }, 4 * kGiB},
      {"gzip bomb", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n",
       [gzFirst, gzNext](std::size_t i) { return i == 0 ? gzFirst : gzNext; }, 4 * kGiB},
      {"a header line that never ends", "HTTP/1.1 200 OK\r\nX-Endless: ", [](std::size_t) { return kBlock; }, 4 * kGiB,
       ": reply header line longer than 100 KiB, the most the client accepts\n"},
      {"a header block that never ends", "HTTP/1.1 200 OK\r\n",
       [](std::size_t i) { return fmt::format("X-Filler-{}: {}\r\n", i, std::string(1000, 'h')); }, 4 * kGiB,
       ": Too large response headers: "},
      {"interim replies that never end", "",
       [](std::size_t) { return "HTTP/1.1 100 Continue\r\nX-Filler: " + std::string(1000, 'i') + "\r\n\r\n"; },
       4 * kGiB, ": Too large response headers: "},
  };
}

// The peak resident memory of the largest child this test process has
// waited for; the hostile runs are its only children that read replies.
long peakChildKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

class BoundedReplyTest : public ServiceTest {};

}  // namespace

TEST_F(BoundedReplyTest, HostileRepliesEndClearlyWithLittleMemory) {
  const std::string tooLarge = std::string(": ") + quorvel::kReplyTooLarge + "\n";
  for (const auto& h : hostileReplies()) {
    Flood flood(h.head, h.body, h.limit);
    // The service itself, and a proxy that stands before it.
    struct Transport {
      std::string name, root;
      std::map<std::string, std::string> env;
    };
    const std::vector<Transport> transports = {
        {"direct", flood.url(), {}},
        {"proxy", "http://service.example", {{"HTTP_PROXY", flood.url()}, {"NO_PROXY", ""}}},
    };
    for (const auto& t : transports) {
      RunOptions options;
      options.env = t.env;
      options.env["QUORVEL_GIT_BASE_URL"] = t.root;
      options.env["QUORVEL_API_KEY"] = "qvk_test";
      const auto r = alice.run({"whoami"}, options);
      const std::string what = h.name + " via " + t.name;
      EXPECT_EQ(r.exitCode, 1) << what;
      EXPECT_TRUE(r.err.starts_with("quorvel: Get \"" + t.root + "/api/user/me\": ")) << what << ": " << r.err;
      if (h.error.ends_with("\n") || h.error.empty()) {
        EXPECT_TRUE(r.err.ends_with(h.error.empty() ? tooLarge : h.error)) << what << ": " << r.err;
      } else {
        EXPECT_NE(r.err.find(h.error), std::string::npos) << what << ": " << r.err;
      }
      EXPECT_LT(peakChildKiB(), kPeakLimitKiB) << what;
      EXPECT_EQ(r.out, "") << what;
    }
  }
}

TEST_F(BoundedReplyTest, TheHookKeepsItsEventWhateverTheReply) {
  const auto hostile = hostileReplies();
  Flood flood(hostile[2].head, hostile[2].body, hostile[2].limit);
  RunOptions options;
  options.stdinText = R"({"session_id":"s","hook_event_name":"UserPromptSubmit","prompt":"keep me"})";
  options.env = {{"QUORVEL_CAPTURE_ACTIVE", "1"}, {"QUORVEL_GIT_BASE_URL", flood.url()}, {"QUORVEL_API_KEY", "k"}};
  const auto r = alice.run({"capture-hook", "codex"}, options);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out + r.err, "");
  // The upload may finish after the hook has ended, and the file exists a
  // moment before its line is written.
  const std::string events = alice.home() + "/.quorvel/prompt-captures/events.jsonl";
  EXPECT_TRUE(eventually(
      [&] { return exists(events) && readFile(events).find("\"prompt\":\"keep me\"") != std::string::npos; }));
}

// A reply within the size limit can still need more memory than the system
// grants (ten million values take some 400 MB once parsed). That ends the
// request like any other error, never in an abort; the hook still keeps its
// event. AddressSanitizer reserves terabytes of address space up front, so
// an address-space limit cannot be set under it.
#if !defined(__SANITIZE_ADDRESS__)
TEST_F(BoundedReplyTest, RunningOutOfMemoryIsAnErrorLikeAnyOther) {
  std::string values = R"({"code":0,"msg":"","data":[0)";
  for (int i = 1; i < 10'000'000; ++i) values += ",0";
  values += "]}";
  Flood flood(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(values.size()) + "\r\n\r\n",
      [&values](std::size_t) { return values; }, values.size());
  RunOptions options;
  options.env = {{"QUORVEL_GIT_BASE_URL", flood.url()}, {"QUORVEL_API_KEY", "k"}, {"QUORVEL_CAPTURE_ACTIVE", "1"}};
  const std::vector<std::string> limited = {"--as=268435456", "--", quorvelBinary()};
  const auto withLimit = [&](std::vector<std::string> args) {
    args.insert(args.begin(), limited.begin(), limited.end());
    return args;
  };

  const auto list = alice.runProgram("prlimit", withLimit({"list"}), options);
  EXPECT_EQ(list.exitCode, 1);
  EXPECT_EQ(list.err, "quorvel: Get \"" + flood.url() + "/api/sop-repos\": out of memory\n");
  EXPECT_EQ(list.out, "");

  options.stdinText = R"({"session_id":"s","hook_event_name":"UserPromptSubmit","prompt":"keep me too"})";
  options.env["QUORVEL_CAPTURE_DEBUG"] = "1";  // the hook waits for its upload
  const auto hook = alice.runProgram("prlimit", withLimit({"capture-hook", "codex"}), options);
  EXPECT_EQ(hook.exitCode, 0) << hook.err;
  EXPECT_NE(readFile(alice.home() + "/.quorvel/prompt-captures/events.jsonl").find("\"prompt\":\"keep me too\""),
            std::string::npos);
}
#endif

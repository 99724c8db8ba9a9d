// A push of a few hundred megabytes through a slow link: git stops sending
// for a while, more than once, in the middle of its pack, and the sandbox's
// Git server waits for it as long as bytes keep coming.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "service_fixture.h"

using namespace quorvel::e2e;

namespace {

// Forwards every connection to the sandbox unchanged, except that after
// each `pauseEvery` bytes sent towards the service it stops forwarding for
// `pause`: a client stalled mid-request (a busy machine, a slow uplink).
// The pause is what the test is about, never what it measures.
class PausingRelay {
 public:
  PausingRelay(int targetPort, std::uint64_t pauseEvery, std::chrono::seconds pause)
      : targetPort_(targetPort), pauseEvery_(pauseEvery), pause_(pause), acceptor_([this] { acceptLoop(); }) {}
  ~PausingRelay() {
    stopping_ = true;
    listener_.shutdown();
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (const int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : pumps_) t.join();
    for (const int fd : sockets_) ::close(fd);
  }
  std::string url() const { return listener_.url(); }
  int pauses() const { return pauses_; }

 private:
  void acceptLoop() {
    while (!stopping_) {
      const int client = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      const int service = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(targetPort_));
      if (::connect(service, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        ::close(service);
        continue;
      }
      std::lock_guard lock(mutex_);
      sockets_.push_back(client);
      sockets_.push_back(service);
      pumps_.emplace_back([this, client, service] { pump(client, service, true); });
      pumps_.emplace_back([this, client, service] { pump(service, client, false); });
    }
  }

  void pump(int from, int to, bool towardsService) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t n = ::read(from, buffer.data(), buffer.size());
      if (n <= 0) break;
      if (towardsService) {
        const std::uint64_t before = forwarded_.fetch_add(static_cast<std::uint64_t>(n));
        if ((before + static_cast<std::uint64_t>(n)) / pauseEvery_ != before / pauseEvery_) {
          ++pauses_;
          std::this_thread::sleep_for(pause_);
        }
      }
      for (ssize_t sent = 0; sent < n;) {
        const ssize_t w = ::write(to, buffer.data() + sent, static_cast<std::size_t>(n - sent));
        if (w <= 0) {
          ::shutdown(from, SHUT_RD);
          return;
        }
        sent += w;
      }
    }
    ::shutdown(to, SHUT_WR);
  }

  LoopbackListener listener_;
  const int targetPort_;
  const std::uint64_t pauseEvery_;
  const std::chrono::seconds pause_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> forwarded_{0};
  std::atomic<int> pauses_{0};
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> pumps_;
  std::thread acceptor_;
};

// Bytes no compressor shrinks, made quickly and the same on every run.
void writeNoise(const std::string& path, std::uint64_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<std::uint64_t> block(1 << 17);
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t written = 0; written < size;) {
    for (auto& word : block) word = random();
    const auto chunk = std::min<std::uint64_t>(size - written, block.size() * sizeof block[0]);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(chunk));
    written += chunk;
  }
}

class BigPushTest : public ServiceTest {};

}  // namespace

TEST_F(BigPushTest, PushWithPausesMidPackArrivesWhole) {
  // 300 MB in files of 2.5 MB: more objects than git unpacks one by one on
  // receiving, so the service keeps the pack as it came.
  constexpr std::uint64_t kFileSize = 2560ull << 10;
  constexpr int kFiles = 120;
  constexpr std::uint64_t kTotal = kFiles * kFileSize;
  // The documents, git's copy of them and the service's: keep room to spare.
  struct statvfs disk {};
  ASSERT_EQ(::statvfs(alice.work().c_str(), &disk), 0);
  if (static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize < 4 * kTotal) {
    GTEST_SKIP() << "not enough free disk for a " << (kTotal >> 20) << " MB push";
  }

  loginAs(alice, kAlice);
  const std::string dir = alice.work() + "/recordings";
  ASSERT_EQ(git(alice, alice.work(), {"init", "-q", dir}).exitCode, 0);
  // Stored, not compressed or searched for deltas: the cost stays the
  // transfer's, not git's.
  for (const auto& [key, value] : {std::pair{"core.compression", "0"}, {"core.bigFileThreshold", "1m"}}) {
    ASSERT_EQ(git(alice, dir, {"config", key, value}).exitCode, 0);
  }
  for (int i = 0; i < kFiles; ++i) {
    writeNoise(dir + "/take-" + std::to_string(1000 + i).substr(1) + ".bin", kFileSize, static_cast<std::uint64_t>(i));
  }

  // Two pauses in the pack (after 120 and 240 MB), each longer than the few
  // seconds a server might allow between reads.
  PausingRelay relay(service->port(), kTotal * 2 / 5, std::chrono::seconds(7));
  alice.vars()["QUORVEL_GIT_BASE_URL"] = relay.url();
  const auto r = alice.run({"publish", "--yes", "--name", "recordings", dir});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(relay.pauses(), 2);

  const auto local = git(alice, dir, {"rev-parse", "HEAD"});
  const auto remote = alice.runProgram("git", {"--git-dir", service->sopRepoPath("recordings"), "rev-parse", "master"});
  ASSERT_EQ(remote.exitCode, 0) << remote.err;
  EXPECT_EQ(remote.out, local.out);
  const auto tree = alice.runProgram(
      "git", {"--git-dir", service->sopRepoPath("recordings"), "ls-tree", "-r", "--name-only", "master"});
  EXPECT_EQ(std::count(tree.out.begin(), tree.out.end(), '\n'), kFiles + 1) << tree.out;
  EXPECT_NE(tree.out.find("take-119.bin\n"), std::string::npos) << tree.out;
}

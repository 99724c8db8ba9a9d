// The program's requests and git's, through a real proxy: a small forwarding
// proxy in the test that records every request it carries (absolute-form
// HTTP requests, and CONNECT tunnels for HTTPS) and connects every host to
// the sandbox on the loopback interface. The service is named
// quorvel.invalid, a name that never resolves, so a request that reaches it
// at all went through the proxy.
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "service_fixture.h"

using namespace quorvel::e2e;

namespace {

constexpr const char* kProxiedHost = "quorvel.invalid";

class RecordingProxy {
 public:
  struct Carried {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    bool has(const std::string& name) const {
      return std::ranges::any_of(headers, [&](const auto& h) { return h.first == name; });
    }
    std::string header(const std::string& name) const {
      for (const auto& [n, v] : headers) {
        if (n == name) return v;
      }
      return {};
    }
  };

  RecordingProxy() : acceptor_([this] { acceptLoop(); }) {}
  ~RecordingProxy() {
    listener_.shutdown();
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : connections_) t.join();
  }

  std::string url() const { return listener_.url(); }
  std::vector<Carried> carried() const {
    std::lock_guard lock(mutex_);
    return carried_;
  }

 private:
  void acceptLoop() {
    for (;;) {
      const int client = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(client);
        return;
      }
      open_.insert(client);
      connections_.emplace_back([this, client] { serve(client); });
    }
  }

  static int connectToSandbox(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }

  // One request per connection: the forwarded request asks the service to
  // close after its reply, so every request the client sends passes here.
  void serve(int client) {
    std::string head = readRequestHead(client);
    const std::size_t end = head.find("\r\n\r\n");
    int upstream = -1;
    if (end != std::string::npos) {
      const std::string rest = head.substr(end + 4);
      head.resize(end);
      upstream = forward(client, head, rest);
    }
    if (upstream >= 0) pump(client, upstream);
    std::lock_guard lock(mutex_);
    open_.erase(client);
    ::close(client);
    if (upstream >= 0) {
      open_.erase(upstream);
      ::close(upstream);
    }
  }

  // Records the request, opens the connection to the sandbox and sends what
  // belongs on it; the upstream socket, or -1.
  int forward(int client, const std::string& head, const std::string& rest) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at <= head.size();) {
      const std::size_t next = std::min(head.find("\r\n", at), head.size());
      lines.push_back(head.substr(at, next - at));
      at = next + 2;
    }
    Carried request;
    const std::string& first = lines[0];
    const std::size_t sp1 = first.find(' ');
    const std::size_t sp2 = first.rfind(' ');
    if (sp1 == std::string::npos || sp2 <= sp1) return -1;
    request.method = first.substr(0, sp1);
    request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string forwarded;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::size_t colon = lines[i].find(':');
      if (colon == std::string::npos) continue;
      std::string name = lines[i].substr(0, colon);
      std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = lines[i].substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      request.headers.emplace_back(name, value);
      if (name != "connection" && name != "proxy-connection" && name != "keep-alive") {
        forwarded += lines[i] + "\r\n";
      }
    }
    {
      std::lock_guard lock(mutex_);
      carried_.push_back(request);
    }

    // Every host is the sandbox; only the port is taken from the request.
    std::string authority = request.target;
    if (request.method != "CONNECT") {
      const std::size_t scheme = authority.find("://");
      if (scheme == std::string::npos) return -1;
      authority = authority.substr(scheme + 3);
    }
    const std::string path = authority.find('/') == std::string::npos ? "/" : authority.substr(authority.find('/'));
    authority.resize(std::min(authority.find('/'), authority.size()));
    const int upstream = connectToSandbox(std::atoi(authority.substr(authority.rfind(':') + 1).c_str()));
    if (upstream < 0) return -1;
    {
      std::lock_guard lock(mutex_);
      open_.insert(upstream);
    }
    if (request.method == "CONNECT") {
      sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
      sendAll(upstream, rest);
    } else {
      sendAll(upstream, request.method + " " + path + " HTTP/1.1\r\n" + forwarded + "Connection: close\r\n\r\n" + rest);
    }
    return upstream;
  }

  static bool sendAll(int fd, const std::string& data) {
    for (std::size_t sent = 0; sent < data.size();) {
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Copies bytes both ways until the service is done with the connection.
  static void pump(int client, int upstream) {
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    bool clientOpen = true;
    char buf[16384];
    for (;;) {
      fds[0].events = clientOpen ? POLLIN : 0;
      if (::poll(fds, 2, -1) < 0) return;
      if (clientOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) {
          clientOpen = false;
          ::shutdown(upstream, SHUT_WR);
        } else if (!sendAll(upstream, std::string(buf, static_cast<std::size_t>(n)))) {
          return;
        }
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(upstream, buf, sizeof buf, 0);
        if (n <= 0 || !sendAll(client, std::string(buf, static_cast<std::size_t>(n)))) return;
      }
    }
  }

  LoopbackListener listener_;
  mutable std::mutex mutex_;
  std::vector<Carried> carried_;
  std::set<int> open_;
  std::vector<std::thread> connections_;
  bool stopping_ = false;
  std::thread acceptor_;
};

class ProxyTest : public ServiceTest {
 protected:
  std::string proxiedRoot() const {
    return std::string(tls ? "https://" : "http://") + kProxiedHost + ":" + std::to_string(service->port());
  }

  // Signs in, publishes (API calls and a push) and clones (a fetch) under
  // `root`; every step must succeed.
  void useTheService(const std::string& root) {
    alice.vars()["QUORVEL_GIT_BASE_URL"] = root;
    loginAs(alice, kAlice);
    const std::string dir = makeDocs(alice, "proxied-docs");
    const auto published = alice.run({"publish", "--code", "PX", dir});
    ASSERT_EQ(published.exitCode, 0) << published.err;
    const auto cloned = alice.run({"clone", "PX", "copy"});
    ASSERT_EQ(cloned.exitCode, 0) << cloned.err;
    EXPECT_TRUE(exists(alice.work() + "/copy/guide.md"));
  }

  std::string savedKey() const {
    const std::string config = readFile(configPath(alice));
    const std::size_t start = config.find("qvk_");
    return config.substr(start, config.find('"', start) - start);
  }
};

class HttpsProxyTest : public ProxyTest {
 protected:
  HttpsProxyTest() {
    tls = true;
    tlsNames = {kProxiedHost};
  }
};

}  // namespace

// Plain HTTP: the proxy carries the API's requests and git's, each with its
// credentials, and nothing else.
TEST_F(ProxyTest, APIAndGitGoThroughTheProxyForPlainHTTP) {
  RecordingProxy proxy;
  alice.vars()["HTTP_PROXY"] = proxy.url();
  const std::string root = proxiedRoot();
  useTheService(root);
  if (HasFatalFailure()) return;
  const std::string key = savedKey();

  const auto carried = proxy.carried();
  const auto any = [&](auto&& predicate) { return std::ranges::any_of(carried, predicate); };
  EXPECT_TRUE(any([&](const auto& r) { return r.method == "POST" && r.target == root + "/api/auth/login"; }));
  EXPECT_TRUE(any([&](const auto& r) {
    return r.target.starts_with(root + "/api/") && r.header("authorization") == "Bearer " + key;
  }));
  for (const std::string service : {"git-receive-pack", "git-upload-pack"}) {
    EXPECT_TRUE(any([&](const auto& r) {
      return r.target.starts_with(root + "/") && r.target.ends_with("/info/refs?service=" + service) &&
             r.header("authorization").starts_with("Basic ");
    })) << service;
  }
  for (const auto& r : carried) EXPECT_TRUE(r.target.starts_with(root + "/")) << r.method << " " << r.target;
}

// HTTPS: the API and git both open a tunnel to the service's name, check the
// service's certificate through it, and show the proxy nothing inside.
TEST_F(HttpsProxyTest, APIAndGitTunnelThroughTheProxyForHTTPS) {
  RecordingProxy proxy;
  alice.vars()["HTTPS_PROXY"] = proxy.url();
  useTheService(proxiedRoot());
  if (HasFatalFailure()) return;
  const auto carried = proxy.carried();
  EXPECT_FALSE(carried.empty());
  for (const auto& r : carried) {
    EXPECT_EQ(r.method + " " + r.target,
              "CONNECT " + std::string(kProxiedHost) + ":" + std::to_string(service->port()));
    EXPECT_FALSE(r.has("authorization"));
  }
}

// A loopback root, or one NO_PROXY names, is reached directly: the proxy in
// every proxy variable sees nothing, so it never sees the key either.
TEST_F(ProxyTest, LoopbackAndNoProxyKeepTheKeyFromTheProxy) {
  RecordingProxy proxy;
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "all_proxy"}) {
    alice.vars()[name] = proxy.url();
  }
  useTheService(service->baseURL());
  if (HasFatalFailure()) return;
  EXPECT_TRUE(proxy.carried().empty());

  // The name never resolves: going direct, as NO_PROXY says, a command fails
  // before anything is sent anywhere.
  alice.vars()["QUORVEL_GIT_BASE_URL"] = proxiedRoot();
  for (const char* noProxy : {kProxiedHost, "example.com, .invalid", "*"}) {
    RunOptions options;
    options.env["NO_PROXY"] = noProxy;
    EXPECT_EQ(alice.run({"list"}, options).exitCode, 1) << noProxy;
  }
  EXPECT_TRUE(proxy.carried().empty());
}

// A host NO_PROXY names is reached directly by the API and git alike, while
// the same host without it goes through the proxy. It takes a name that is
// not loopback by its spelling but reaches the sandbox: this machine's own
// name, where it resolves to 127.0.0.1.
TEST_F(ProxyTest, NoProxySendsTheAPIAndGitDirect) {
  char name[256] = "";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  bool usable = ::gethostname(name, sizeof name - 1) == 0 && std::string(name) != "localhost" &&
                ::getaddrinfo(name, nullptr, &hints, &found) == 0;
  if (usable) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    usable = ntohl(in->sin_addr.s_addr) == INADDR_LOOPBACK;
    ::freeaddrinfo(found);
  }
  if (!usable) GTEST_SKIP() << "this machine's name does not resolve to 127.0.0.1";
  const std::string root = "http://" + std::string(name) + ":" + std::to_string(service->port());

  RecordingProxy proxy;
  alice.vars()["HTTP_PROXY"] = proxy.url();
  alice.vars()["NO_PROXY"] = std::string("example.com,") + name;
  useTheService(root);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(proxy.carried().empty());

  // Without NO_PROXY the same name is proxied: the proxy above was in reach.
  alice.vars().erase("NO_PROXY");
  EXPECT_EQ(alice.run({"list"}).exitCode, 0);
  EXPECT_FALSE(proxy.carried().empty());
}

// doctor names the one proxy the API and git are given for the root, by the
// variable the root's scheme reads, and never the proxy's user information,
// however the proxy is written.
TEST_F(ProxyTest, DoctorShowsTheProxyInUseAndNeverItsCredentials) {
  RecordingProxy proxy;
  const std::string root = proxiedRoot();
  alice.vars()["QUORVEL_GIT_BASE_URL"] = root;
  alice.vars()["HTTP_PROXY"] = proxy.url();
  loginAs(alice, kAlice);
  alice.vars().erase("HTTP_PROXY");
  const std::string address = proxy.url().substr(7);  // host:port
  const struct {
    std::map<std::string, std::string> env;
    std::string shown;  // "" for none
  } cases[] = {
      {{{"HTTP_PROXY", "http://pxuser:s3cr3t-pw@" + address}}, "http://" + address},
      {{{"HTTP_PROXY", "http://pxuser:p@ss@s3cr3t@" + address}}, "http://" + address},
      {{{"HTTP_PROXY", "pxuser:s3cr3t-pw@" + address}}, address},
      {{{"http_proxy", "HTTP://pxuser:s3cr3t-pw@" + address + "/"}}, "HTTP://" + address + "/"},
      {{{"ALL_PROXY", "http://pxuser:s3cr3t-pw@" + address}}, "http://" + address},
      {{{"HTTP_PROXY", "http://" + address}}, "http://" + address},
      {{{"HTTPS_PROXY", "http://pxuser:s3cr3t-pw@" + address}}, ""},
      {{{"HTTP_PROXY", "http://pxuser:s3cr3t-pw@" + address}, {"NO_PROXY", "example.com " + std::string(kProxiedHost)}},
       ""},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.env = c.env;
    const auto r = alice.run({"doctor"}, options);
    const std::string line = c.shown.empty()
                                 ? "✔ proxy: none for " + root + ": the API and git connect directly\n"
                                 : "✔ proxy: " + c.shown + " for " + root + ", for the API and for git alike\n";
    EXPECT_NE(r.out.find(line), std::string::npos) << c.env.begin()->second << "\n" << r.out;
    EXPECT_EQ((r.out + r.err).find("s3cr3t"), std::string::npos) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("pxuser"), std::string::npos) << r.out << r.err;
  }
}

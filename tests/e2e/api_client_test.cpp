// The service client against the sandbox, over plain http:// through the
// one transport (libcurl): how replies become results, redirects, framings,
// time-outs and connection reuse.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "api/client.h"
#include "harness.h"
#include "sandbox.h"

using namespace quorvel;
using sandbox::ProgrammedReply;

namespace {

class ApiClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox::Options options;
    options.echoOtpToStdout = false;
    service_ = std::make_unique<sandbox::Sandbox>(options);
    std::string error;
    ASSERT_TRUE(service_->start(&error)) << error;
  }
  void program(const std::string& method, const std::string& path, int status, std::string body,
               std::string reason = "") {
    ProgrammedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.reason = std::move(reason);
    service_->program(method, path, reply);
  }
  Status getInto(apiClient& client, const std::string& path, std::string* seen = nullptr) {
    return client.get(path, [&](const Json& data) -> Status {
      if (!data.is_null() && !data.is_object()) return fail("want an object");
      if (seen) *seen = writeJson(data);
      return {};
    });
  }
  std::unique_ptr<sandbox::Sandbox> service_;
};

}  // namespace

TEST_F(ApiClientTest, RepliesAndTheirErrors) {
  struct Case {
    int status;
    std::string body;
    std::string reason;
    std::string error;  // empty: success
  };
  const std::vector<Case> cases = {
      {200, "", "", ""},
      {200, R"({"code":0,"msg":"ok","data":{"a":1}})", "", ""},
      {200, R"({"code":40001,"msg":"bad thing"})", "", "bad thing (http=200 code=40001)"},
      {401, R"({"msg":""})", "", "401 Unauthorized (http=401)"},
      {401, "", "Go Away", "401 Go Away (http=401)"},
      {404, "", "", "404 Not Found (http=404)"},
      {500, R"({"code":0,"msg":"boom"})", "", "boom (http=500)"},
      {200, R"({"Code":7,"MSG":"upper keys"})", "", "upper keys (http=200 code=7)"},
      {200, R"({"code":0.5})", "", "failed to parse response: "},
      {502, "<html><body>Bad gateway</body></html>", "", "failed to parse response: "},
      {200, R"({"code":0,"data":[1,2]})", "", "failed to parse response data: want an object"},
  };
  apiClient client(service_->baseURL(), "tok");
  for (const auto& c : cases) {
    program("GET", "/api/probe", c.status, c.body, c.reason);
    const Status s = getInto(client, "/api/probe");
    if (c.error.empty()) {
      EXPECT_TRUE(s) << c.body << " -> " << s.error().message();
      continue;
    }
    ASSERT_FALSE(s) << c.body;
    EXPECT_TRUE(s.error().message().starts_with(c.error)) << s.error().message();
    if (c.error.find("(http=") != std::string::npos) {
      ASSERT_TRUE(s.error().api().has_value());
      EXPECT_EQ(s.error().api()->status, c.status);
    } else {
      EXPECT_FALSE(s.error().api().has_value());
    }
  }
  // A page that is not JSON is quoted whole in the message.
  program("GET", "/api/probe", 502, "<html><body>Bad gateway</body></html>");
  EXPECT_TRUE(getInto(client, "/api/probe").error().message().ends_with(": <html><body>Bad gateway</body></html>"));
}

TEST_F(ApiClientTest, HeadersAndURLs) {
  program("GET", "/api/probe", 200, R"({"code":0})");
  program("POST", "/api/probe", 200, R"({"code":0})");
  apiClient trimmed(service_->baseURL() + "/api//", "  tok-1 \n");
  ASSERT_TRUE(getInto(trimmed, "/api/probe"));
  ASSERT_TRUE(trimmed.post("/api/probe", Json{{"b", 1}, {"a", "<&>"}}, nullptr));
  apiClient anonymous(service_->baseURL(), "");
  ASSERT_TRUE(getInto(anonymous, "/api/probe"));

  const auto gets = service_->requestsTo("GET", "/api/probe");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].header("authorization"), "Bearer tok-1");
  EXPECT_FALSE(gets[0].header("content-type").has_value());
  EXPECT_FALSE(gets[1].header("authorization").has_value());
  const auto posts = service_->requestsTo("POST", "/api/probe");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].header("content-type"), "application/json");
  EXPECT_EQ(posts[0].body, R"({"b":1,"a":"\u003c\u0026\u003e"})");
  EXPECT_TRUE(service_->requestsTo("GET", "/api/api/probe").empty());
}

TEST_F(ApiClientTest, RedirectToAnotherHostDropsAuthorization) {
  // Another server: the same host on another port, and another host name
  // for this one. Either is another origin.
  sandbox::Options otherOptions;
  otherOptions.echoOtpToStdout = false;
  sandbox::Sandbox other(otherOptions);
  std::string error;
  ASSERT_TRUE(other.start(&error)) << error;
  struct Case {
    sandbox::Sandbox* target;
    std::string to;
  };
  const std::vector<Case> cases = {
      {service_.get(), "http://localhost:" + std::to_string(service_->port())},
      {&other, other.baseURL()},
  };
  for (const auto& c : cases) {
    service_->clearRequests();
    c.target->clearRequests();
    ProgrammedReply redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", c.to + "/api/landing"}};
    service_->program("GET", "/api/moved", redirect);
    ProgrammedReply landing;
    landing.status = 200;
    landing.body = R"({"code":0,"data":{"ok":true}})";
    c.target->program("GET", "/api/landing", landing);
    apiClient client(service_->baseURL(), "secret-token");
    std::string seen;
    ASSERT_TRUE(getInto(client, "/api/moved", &seen)) << c.to;
    EXPECT_EQ(seen, R"({"ok":true})");
    EXPECT_EQ(service_->requestsTo("GET", "/api/moved").at(0).header("authorization"), "Bearer secret-token");
    const auto landed = c.target->requestsTo("GET", "/api/landing");
    ASSERT_EQ(landed.size(), 1u) << c.to;
    EXPECT_FALSE(landed[0].header("authorization").has_value()) << c.to;
  }
}

TEST_F(ApiClientTest, BodyIsNeverCarriedToAnotherOrigin) {
  const std::string here = service_->baseURL();
  const std::string elsewhere = "http://localhost:" + std::to_string(service_->port());
  struct Case {
    int status;
    std::string to;
    bool refused;
    std::string landedMethod;  // how the request reached the target when followed
  };
  const std::vector<Case> cases = {
      {307, elsewhere, true, ""},
      {308, elsewhere, true, ""},
      {307, here, false, "POST"},
      {303, elsewhere, false, "GET"},
  };
  program("GET", "/api/landing", 200, R"({"code":0})");
  program("POST", "/api/landing", 200, R"({"code":0})");
  apiClient client(here, "tok");
  for (const auto& c : cases) {
    service_->clearRequests();
    ProgrammedReply redirect;
    redirect.status = c.status;
    redirect.headers = {{"Location", c.to + "/api/landing"}};
    service_->program("POST", "/api/moved", redirect);
    const Status s = client.post("/api/moved", Json{{"password", "hunter2"}}, nullptr);
    const auto landed = service_->requestsTo(c.landedMethod.empty() ? "POST" : c.landedMethod, "/api/landing");
    if (c.refused) {
      ASSERT_FALSE(s) << c.status;
      EXPECT_EQ(s.error().message(), "Post \"" + here + "/api/moved\": redirect to \"" + c.to +
                                         "/api/landing\" refused: the request body goes to no other server");
      EXPECT_TRUE(service_->requestsTo("POST", "/api/landing").empty());
      continue;
    }
    ASSERT_TRUE(s) << c.status << ": " << s.error().message();
    ASSERT_EQ(landed.size(), 1u) << c.status;
    EXPECT_EQ(landed[0].body, c.landedMethod == "POST" ? R"({"password":"hunter2"})" : "") << c.status;
  }
}

TEST_F(ApiClientTest, TransportFailureNamesMethodAndURL) {
  const std::string url = service_->baseURL();
  service_->stop();
  apiClient client(url, "t");
  const Status s = client.post("/api/auth/login", Json::object(), nullptr);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("Post \"" + url + "/api/auth/login\": ")) << s.error().message();
  EXPECT_FALSE(s.error().api().has_value());
}

TEST_F(ApiClientTest, RedirectsAsBrowsersFollowThem) {
  const std::string port = std::to_string(service_->port());
  program("GET", "/api/landing", 200, R"({"code":0,"data":{}})");
  program("POST", "/api/landing", 200, R"({"code":0,"data":{}})");
  struct Case {
    int status;
    std::string location;
    std::string landedMethod;  // POST keeps its body
  };
  const std::vector<Case> cases = {
      {302, "/api/landing", "GET"},
      {301, "landing", "GET"},
      {303, "http://127.0.0.1:" + port + "/api/landing", "GET"},
      {307, "//127.0.0.1:" + port + "/api/landing?x=1", "POST"},
      {308, "/api/../api/landing", "POST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    service_->clearRequests();
    ProgrammedReply redirect;
    redirect.status = c.status;
    redirect.headers = {{"Location", c.location}};
    service_->program("POST", "/api/moved", redirect);
    apiClient client(service_->baseURL(), "tok");
    ASSERT_TRUE(client.post("/api/moved", Json{{"a", 1}}, nullptr));
    const auto landed = service_->requestsTo(c.landedMethod, "/api/landing");
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed[0].header("authorization"), "Bearer tok");
    EXPECT_EQ(landed[0].body, c.landedMethod == "POST" ? R"({"a":1})" : "");
  }
}

TEST_F(ApiClientTest, EndlessRedirectsAndSlowRepliesFail) {
  ProgrammedReply loop;
  loop.status = 302;
  loop.headers = {{"Location", "/api/loop"}};
  service_->program("GET", "/api/loop", loop);
  apiClient client(service_->baseURL(), "t");
  Status s = getInto(client, "/api/loop");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "Get \"" + service_->baseURL() + "/api/loop\": Maximum (10) redirects followed");
  EXPECT_EQ(service_->requestsTo("GET", "/api/loop").size(), 11u);

  ProgrammedReply slow;
  slow.body = R"({"code":0})";
  slow.delay = std::chrono::milliseconds(2000);
  service_->program("GET", "/api/slow", slow);
  client.timeout = std::chrono::milliseconds(300);
  s = getInto(client, "/api/slow");
  ASSERT_FALSE(s);
  EXPECT_TRUE(
      s.error().message().starts_with("Get \"" + service_->baseURL() + "/api/slow\": Operation timed out after "))
      << s.error().message();
}

TEST_F(ApiClientTest, HeaderThatWouldSplitIsNotSent) {
  program("GET", "/api/probe", 200, R"({"code":0})");
  apiClient client(service_->baseURL(), "tok\r\nX-Injected: 1");
  const Status s = getInto(client, "/api/probe");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "Get \"" + service_->baseURL() + "/api/probe\": invalid header field value for \"Authorization\"");
  EXPECT_TRUE(service_->requestsTo("GET", "/api/probe").empty());
}

namespace {

// Answers each connection with the next canned reply, byte for byte, then
// closes it: for reply framings the sandbox never produces.
class RawServer {
 public:
  explicit RawServer(std::vector<std::string> replies) {
    thread_ = std::thread([this, replies = std::move(replies)] {
      for (const std::string& reply : replies) {
        const int c = ::accept(listener_.fd(), nullptr, nullptr);
        if (c < 0) return;
        e2e::readRequestHead(c);
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::shutdown(c, SHUT_WR);
        char buf[4096];
        while (::recv(c, buf, sizeof buf, 0) > 0) {
        }
        ::close(c);
      }
    });
  }
  ~RawServer() {
    listener_.shutdown();
    thread_.join();
  }
  std::string url() const { return listener_.url(); }

 private:
  e2e::LoopbackListener listener_;
  std::thread thread_;
};

}  // namespace

TEST_F(ApiClientTest, ReplyFramings) {
  const std::string data = R"({"code":0,"data":{"v":"framed"}})";
  struct Case {
    std::string name;
    std::string reply;
    std::string error;  // empty: the data arrives whole
  };
  const std::vector<Case> cases = {
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n" + data.substr(0, 5) + "\r\n" +
           fmt::format("{:x}", data.size() - 5) + ";ext=1\r\n" + data.substr(5) + "\r\n0\r\nX-T: 1\r\n\r\n",
       ""},
      {"until close", "HTTP/1.0 200 OK\r\n\r\n" + data, ""},
      {"interim reply first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(data.size()) + "\r\n\r\n" +
           data,
       ""},
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: " + std::to_string(data.size()) + "\n\n" + data, ""},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + data,
       fmt::format("transfer closed with {} bytes remaining to read", 100 - data.size())},
      {"nothing", "", "Empty reply from server"},
  };
  std::vector<std::string> replies;
  for (const auto& c : cases) replies.push_back(c.reply);
  RawServer server(replies);
  apiClient client(server.url(), "t");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seen;
    const Status s = getInto(client, "/x", &seen);
    if (c.error.empty()) {
      ASSERT_TRUE(s) << s.error().message();
      EXPECT_EQ(seen, R"({"v":"framed"})");
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), "Get \"" + server.url() + "/x\": " + c.error);
    }
  }
}

TEST_F(ApiClientTest, CallsOfOneClientShareOneConnection) {
  apiClient client(service_->baseURL(), "t");
  program("GET", "/api/a", 200, R"({"code":0})");
  program("POST", "/api/b", 200, R"({"code":0})");
  ASSERT_TRUE(getInto(client, "/api/a"));
  ASSERT_TRUE(client.post("/api/b", Json::object(), nullptr));
  ASSERT_TRUE(getInto(client, "/api/a"));
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].peer, requests[1].peer);
  EXPECT_EQ(requests[0].peer, requests[2].peer);
}

TEST_F(ApiClientTest, KeptConnectionThatTheServerClosedIsReplaced) {
  // The server answers one request per connection and then closes it, as a
  // server does with a connection left idle too long; the client took the
  // first connection for one it could keep.
  const std::string data = R"({"code":0,"data":{"v":"again"}})";
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(data.size()) + "\r\n\r\n" + data;
  RawServer server({reply, reply});
  apiClient client(server.url(), "t");
  std::string seen;
  ASSERT_TRUE(getInto(client, "/x", &seen));
  const Status second = client.post("/x", Json::object(), [&](const Json& d) {
    seen = writeJson(d);
    return Status{};
  });
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(seen, R"({"v":"again"})");
}

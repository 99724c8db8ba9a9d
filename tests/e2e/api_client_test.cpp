// The service client against the sandbox: how replies become results.
#include <gtest/gtest.h>

#include "api/client.h"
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
  ProgrammedReply redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", "http://localhost:" + std::to_string(service_->port()) + "/api/landing"}};
  service_->program("GET", "/api/moved", redirect);
  program("GET", "/api/landing", 200, R"({"code":0,"data":{"ok":true}})");
  apiClient client(service_->baseURL(), "secret-token");
  std::string seen;
  ASSERT_TRUE(getInto(client, "/api/moved", &seen));
  EXPECT_EQ(seen, R"({"ok":true})");
  EXPECT_EQ(service_->requestsTo("GET", "/api/moved").at(0).header("authorization"), "Bearer secret-token");
  const auto landed = service_->requestsTo("GET", "/api/landing");
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_FALSE(landed[0].header("authorization").has_value());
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

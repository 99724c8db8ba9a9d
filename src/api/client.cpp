#include "api/client.h"

#include <fmt/format.h>

#include <new>

#include "base/quote.h"
#include "base/text.h"
#include "base/url.h"
#include "config/config.h"

namespace quorvel {

apiClient::apiClient(const std::string& base, const std::string& tok, std::unique_ptr<HttpTransport> transport)
    : baseURL(normalizeBaseURL(base)), token(trim(tok)), http_(std::move(transport)) {}

namespace {

// Enough of a reply that is not an envelope (an HTML error page, a proxy's
// word) to tell what answered, and no more: a whole page would flood the
// screen and every --json output it reaches.
constexpr std::size_t kBodyInMessage = 300;

std::string bodyForMessage(const std::string& body) {
  if (body.size() <= kBodyInMessage) return body;
  std::size_t end = kBodyInMessage;
  // Cut at a character's start, not inside a UTF-8 sequence.
  while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
  return fmt::format("{}... [{} bytes in all]", body.substr(0, end), body.size());
}

bool gAnnounceSlowReplies = false;

// Names the server and the call, and how long the wait may last, so that a
// person can tell a slow service from a stuck program.
std::string waitNotice(const std::string& method, const std::string& url, std::chrono::milliseconds timeout) {
  const auto parsed = parseUrl(url);
  const std::string host = parsed ? parsed->hostPort() : std::string();
  const std::string path = parsed ? parsed->path : std::string();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  return fmt::format("quorvel: 正在等待服务 {} 回应（{} {}，最多 {} 秒，Ctrl-C 可停止）……", host, method, path,
                     seconds);
}

}  // namespace

void announceSlowReplies(bool on) { gAnnounceSlowReplies = on; }

apiClient newAPIClient(const std::string& baseURL, const std::string& token) { return apiClient(baseURL, token); }

Result<apiEnvelope> decodeEnvelope(std::string_view body) {
  auto doc = parseJson(body);
  if (!doc) return fail(doc.error());
  const JsonRelease release(&*doc);
  apiEnvelope env;
  // The data member is taken out of the document, not copied: a long
  // listing is most of the reply.
  const Json* data = nullptr;
  auto s = decodeMembers(*doc, "apiEnvelope", {"code", "msg", "data"}, [&](int index, const Json& v) -> Status {
    switch (index) {
      case 0: return decodeInt(v, env.Code, "code");
      case 1: return decodeString(v, env.Msg, "msg");
      default: data = &v; return {};
    }
  });
  if (!s) return fail(s.error());
  // `doc` is ours and not const; only decodeMembers showed it as const.
  if (data != nullptr) env.Data = std::move(const_cast<Json&>(*data));
  return env;
}

Status apiClient::doRequest(const std::string& method, const std::string& path, const Json* body,
                            const DataDecoder& out) {
  // Whatever command took the root (a flag, the environment, the file), a
  // password in it goes nowhere, nor does the key to a server it would name.
  if (auto s = checkServiceRoot(baseURL); !s) return s;
  // A reply within the size limit can still take more memory to decode than
  // the system grants; that ends this request, not the program.
  try {
    HttpRequest request;
    request.method = method;
    request.url = baseURL + path;
    request.timeout = timeout;
    request.followRedirects = followRedirects;
    if (gAnnounceSlowReplies) request.waitNotice = waitNotice(method, request.url, timeout);
    if (body != nullptr) {
      request.body = writeJson(*body);
      request.headers.emplace_back("Content-Type", "application/json");
    }
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    request.headers.insert(request.headers.end(), headers.begin(), headers.end());
    // The transport, and the library behind it, is set up on the first request
    // only: runs that never talk to the service never pay for it.
    if (!http_) http_ = newDefaultTransport();
    auto response = http_->send(request);
    if (!response) return fail(response.error());

    apiEnvelope env;
    if (!response->body.empty()) {
      auto decoded = decodeEnvelope(response->body);
      if (!decoded) {
        return fail(
            fmt::format("failed to parse response: {}: {}", decoded.error().message(), bodyForMessage(response->body)));
      }
      env = std::move(*decoded);
    }
    const JsonRelease release(env.Data ? &*env.Data : nullptr);
    if (response->status < 200 || response->status > 299 || env.Code != 0) {
      ApiError api;
      api.status = response->status;
      api.code = env.Code;
      api.msg = env.Msg.empty() ? response->statusText : env.Msg;
      return fail(Error(std::move(api)));
    }
    if (out && env.Data) {
      if (auto s = out(*env.Data); !s)
        return fail(fmt::format("failed to parse response data: {}", s.error().message()));
    }
    return {};
  } catch (const std::bad_alloc&) {
    return fail(fmt::format("{} {}: out of memory", methodWord(method), quote(baseURL + path)));
  }
}

bool refusedForGood(const Error& error) {
  if (!error.api()) return false;
  const int status = error.api()->status;
  return status >= 400 && status <= 499 && status != 401 && status != 408 && status != 429;
}

}  // namespace quorvel

// The HTTP transport: every request goes through libcurl, opened on the
// first request (curl_library.h), so a run that makes none never loads it.
#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "api/curl_library.h"
#include "api/http.h"
#include "api/transports.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/url.h"
#include "platform/env.h"
#include "platform/proxy.h"
#include "platform/terminal.h"

namespace quorvel {

namespace {

// The system's certificate authorities as a folder indexed by subject hash
// (what update-ca-certificates and `openssl rehash` leave), or empty. From
// there OpenSSL reads only the authority a handshake needs, where the bundle
// file holding the same authorities costs a parse of every one of them (some
// 25 ms for 145) in every process.
const std::string& hashedSystemCAFolder() {
  static const std::string folder = [] {
#if defined(__linux__)
    const std::string candidate = "/etc/ssl/certs";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(candidate, ec), end; !ec && it != end; it.increment(ec)) {
      // "5ad8a5d6.0": eight hex digits, a dot, a number.
      const std::string name = it->path().filename().string();
      if (name.size() >= 10 && name[8] == '.' && name.find_first_not_of("0123456789abcdef") == 8 &&
          name.find_first_not_of("0123456789", 9) == std::string::npos) {
        return candidate;
      }
    }
#endif
    return std::string();
  }();
  return folder;
}

struct Exchange {
  HttpResponse response;
  // Where the request stands in a chain of redirects, and whether its body
  // still goes with it.
  std::string url;
  std::string method;
  bool bodyFollows = false;
  bool follows = true;
  std::optional<std::string> refusedRedirect;
  bool tooLarge = false;
  // Between a status line and the blank line that ends its header block.
  bool inHeader = false;
  // The line telling a person at the screen what the program waits for.
  const std::string* notice = nullptr;
  std::chrono::steady_clock::time_point started;
  bool noticeShown = false;
  bool noticeErasable = false;
};

// libcurl calls this about once a second while it waits, more often while
// bytes flow: the notice costs a quick request nothing, and needs no thread.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->noticeShown || std::chrono::steady_clock::now() - ex->started < kWaitNoticeAfter) return 0;
  ex->noticeShown = true;
  // Erased in place once the wait is over when it holds one line of the
  // screen; on a narrow screen (or one that will not say its width) it is
  // ended and stays, since a wrapped line cannot be taken back.
  const int columns = platform::stderrColumns();
  ex->noticeErasable = columns > 0 && displayWidth(*ex->notice) < static_cast<std::size_t>(columns);
  platform::writeStderr(ex->noticeErasable ? *ex->notice : *ex->notice + "\n");
  return 0;
}

void endNotice(const Exchange& ex) {
  if (!ex.noticeShown || !ex.noticeErasable) return;
  platform::writeStderrRaw("\r" + std::string(displayWidth(*ex.notice), ' ') + "\r");
}

// libcurl offers no hook before it follows a redirect; the Location header
// of the reply is the last moment to stop a body from going on elsewhere.
bool followRedirect(Exchange& ex, std::string_view location) {
  const int status = ex.response.status;
  if (status < 300 || status > 399 || status == 304) return true;
  const std::string next = resolveLocation(ex.url, location);
  if (ex.method == "POST" && status <= 303) ex.bodyFollows = false;
  if (ex.bodyFollows && leavesOrigin(ex.url, next)) {
    ex.refusedRedirect = next;
    return false;
  }
  ex.url = next;
  return true;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  // libcurl hands over the body decompressed, so this bounds what a
  // compression bomb could unpack as well.
  if (size * count > kMaxReplyBytes - ex->response.body.size()) {
    ex->tooLarge = true;
    return 0;
  }
  ex->response.body.append(data, size * count);
  return size * count;
}

// Keeps the status line of the last response (redirects produce several).
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  // Room for the whole body at once, so that a long listing is not copied
  // over and over as it arrives (within reason: the length is the peer's word).
  constexpr std::string_view kLength = "content-length:";
  if (line.size() > kLength.size() && equalFold(line.substr(0, kLength.size()), kLength)) {
    const std::string value = trimAscii(std::string(line.substr(kLength.size())));
    std::size_t length = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc() && end == value.data() + value.size() && length <= kMaxReplyBytes) {
      ex->response.body.reserve(length);
    }
  }
  constexpr std::string_view kLocation = "location:";
  if (ex->follows && line.size() > kLocation.size() && equalFold(line.substr(0, kLocation.size()), kLocation)) {
    if (!followRedirect(*ex, trimAscii(std::string(line.substr(kLocation.size()))))) return 0;
  }
  if (line == "\r\n" || line == "\n") ex->inHeader = false;
  if (line.starts_with("HTTP/")) {
    ex->inHeader = true;
    ex->response.body.clear();
    std::string_view rest = line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
    const std::size_t space = rest.find(' ');
    const std::string code(rest.substr(0, space));
    std::string reason = space == std::string_view::npos ? std::string() : std::string(rest.substr(space + 1));
    ex->response.status = std::atoi(code.c_str());
    ex->response.statusText = reason.empty() ? standardStatusText(ex->response.status) : code + " " + reason;
  }
  return size * count;
}

}  // namespace

std::string resolveLocation(const std::string& base, std::string_view location) {
  return resolveReference(base, location).value_or(std::string(location));
}

bool leavesOrigin(std::string_view from, std::string_view to) {
  const auto a = originOf(from);
  return !a || a != originOf(to);
}

Error bodyRedirectError(const std::string& method, const std::string& nameURL, const std::string& to) {
  return Error(fmt::format("{} {}: redirect to {} refused: the request body goes to no other server", method,
                           quote(nameURL), quote(to)));
}

TransportSession::~TransportSession() {
  if (curlHandle == nullptr) return;
  if (auto loaded = curlApi()) (*loaded)->easy_cleanup(static_cast<CURL*>(curlHandle));
}

Result<HttpResponse> sendWithCurl(const HttpRequest& request, TransportSession* session) {
  const std::string method = methodWord(request.method);
  // Errors name the URL the caller asked for, not where a redirect led.
  const std::string& nameURL = request.url;
  auto loaded = curlApi();
  if (!loaded) return fail(fmt::format("{} {}: {}", method, quote(nameURL), loaded.error().message()));
  const CurlApi& curl_ = **loaded;
  CURLU* parsed = curl_.url();
  const CURLUcode urc = curl_.url_set(parsed, CURLUPART_URL, request.url.c_str(), 0);
  std::string scheme;
  if (urc == CURLUE_OK) {
    char* part = nullptr;
    if (curl_.url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) scheme = part, curl_.free(part);
  }
  curl_.url_cleanup(parsed);
  if (urc != CURLUE_OK) return fail(fmt::format("parse {}: {}", quote(nameURL), curl_.url_strerror(urc)));
  if (scheme != "http" && scheme != "https") {
    return fail(fmt::format("{} {}: unsupported protocol scheme {}", method, quote(nameURL), quote(scheme)));
  }

  // A session's handle keeps its connections, TLS sessions and loaded
  // certificates from one request to the next.
  CURL* curl = session != nullptr ? static_cast<CURL*>(session->curlHandle) : nullptr;
  if (curl == nullptr) {
    curl = curl_.easy_init();
    if (curl == nullptr) return fail(fmt::format("{} {}: cannot start HTTP client", method, quote(nameURL)));
    if (session != nullptr) session->curlHandle = curl;
  }
  Exchange ex;
  ex.url = request.url;
  ex.method = request.method;
  ex.bodyFollows = request.body.has_value();
  ex.follows = request.followRedirects;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers)
    headers = curl_.slist_append(headers, (name + ": " + value).c_str());
  // A large body must not stall on an "Expect: 100-continue" round trip.
  headers = curl_.slist_append(headers, "Expect:");

  curl_.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_.easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_.easy_setopt(curl, CURLOPT_USERAGENT, "quorvel/" QUORVEL_VERSION);
  curl_.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl_.easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_.easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
#if LIBCURL_VERSION_NUM >= 0x075500
  if (curl_.version_info(CURLVERSION_NOW)->version_num >= 0x075500) {
    curl_.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  } else
#endif
  {
    curl_.easy_setopt(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  }
  curl_.easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // A private certificate authority, named the way OpenSSL-based tools read it.
  const std::string caFile = platform::env("SSL_CERT_FILE");
  const std::string caDir = platform::env("SSL_CERT_DIR");
  const char* tls = curl_.version_info(CURLVERSION_NOW)->ssl_version;
  if (!caFile.empty()) {
    curl_.easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    if (!caDir.empty()) curl_.easy_setopt(curl, CURLOPT_CAPATH, caDir.c_str());
  } else if (tls != nullptr && std::string_view(tls).starts_with("OpenSSL") && !hashedSystemCAFolder().empty()) {
    // The same authorities as the default bundle, from their folder (after
    // the user's own, which OpenSSL also reads as a list).
    const std::string folders = caDir.empty() ? hashedSystemCAFolder() : caDir + ":" + hashedSystemCAFolder();
    curl_.easy_setopt(curl, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    curl_.easy_setopt(curl, CURLOPT_CAPATH, folders.c_str());
  } else if (!caDir.empty()) {
    curl_.easy_setopt(curl, CURLOPT_CAPATH, caDir.c_str());
  }
  curl_.easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_.easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  curl_.easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_.easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  if (!request.waitNotice.empty()) {
    ex.notice = &request.waitNotice;
    ex.started = std::chrono::steady_clock::now();
    curl_.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_.easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
    curl_.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  } else {
    // A handle kept for the session may carry the last request's callback,
    // whose data is gone.
    curl_.easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
  }

  // The proxy decided once for the URL, the one git is given for the
  // service root too; an empty one keeps libcurl from choosing its own.
  const std::string proxy = platform::proxyFor(request.url);
  curl_.easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  const std::string noProxy = platform::noProxyList();
  curl_.easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());

  if (request.method == "GET") {
    curl_.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST") curl_.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // libcurl reads the body during perform: it must outlive this block.
    static const std::string kNoBody;
    const std::string& body = request.body ? *request.body : kNoBody;
    curl_.easy_setopt(curl, CURLOPT_POST, 1L);
    curl_.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_.easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  }

  const CURLcode rc = curl_.easy_perform(curl);
  endNotice(ex);
  curl_.slist_free_all(headers);
  if (session == nullptr) {
    curl_.easy_cleanup(curl);
  } else {
    // The kept handle must not point into this request's memory.
    curl_.easy_reset(curl);
  }
  if (ex.refusedRedirect) return fail(bodyRedirectError(method, nameURL, *ex.refusedRedirect));
  if (ex.tooLarge) return fail(fmt::format("{} {}: {}", method, quote(nameURL), kReplyTooLarge));
  // libcurl holds a header line in a buffer of at most CURL_MAX_HTTP_HEADER
  // bytes and says only "Out of memory" when a line outgrows it; a line that
  // never ends is the peer's fault, and says so. (A header block that never
  // ends stops at libcurl's own limit on all header lines, with a message
  // that already says what happened.)
  if (rc == CURLE_OUT_OF_MEMORY && errbuf[0] == '\0' && (ex.inHeader || ex.response.status == 0)) {
    return fail(fmt::format("{} {}: reply header line longer than {} KiB, the most the client accepts", method,
                            quote(nameURL), CURL_MAX_HTTP_HEADER / 1024));
  }
  if (rc != CURLE_OK) {
    // libcurl quotes a proxy it cannot use, password and all.
    const std::string cause = withUrlShownIn(errbuf[0] != '\0' ? trimAscii(errbuf) : curl_.easy_strerror(rc), proxy);
    return fail(fmt::format("{} {}: {}", method, quote(nameURL), cause));
  }
  return std::move(ex.response);
}

namespace {

class CurlTransport final : public HttpTransport {
 public:
  Result<HttpResponse> send(const HttpRequest& request) override {
    if (auto s = checkHeaders(request); !s) return fail(s.error());
    return sendWithCurl(request, &session_);
  }

 private:
  TransportSession session_;
};

}  // namespace

std::unique_ptr<HttpTransport> newDefaultTransport() { return std::make_unique<CurlTransport>(); }

}  // namespace quorvel

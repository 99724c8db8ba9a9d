#include "sandbox.h"

// The server writes a reply's head and body apart; with Nagle's algorithm on,
// the body then waits for the client's delayed acknowledgement (about 40 ms)
// on every request after the first of a kept connection.
#define CPPHTTPLIB_TCP_NODELAY true
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "api_service.h"
#include "git_gateway.h"
#include "raw_reply.h"
#include "repo_storage.h"
#include "service_state.h"
#include "text_util.h"
#include "tls_identity.h"
#include "update_rule_text.h"

namespace quorvel::sandbox {

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  const std::string lower = asciiLower(name);
  for (const auto& [key, value] : headers) {
    if (key == lower) return value;
  }
  return std::nullopt;
}

namespace {

// Git pushes and fetches, delayed programmed replies and the client's own
// calls can all be in flight at once.
constexpr std::size_t kWorkerThreads = 16;
// Long enough for a client's calls to share a connection across the git run
// between them; short, so that stopping does not wait long for an idle
// kept-alive connection of a client that is still running.
constexpr time_t kKeepAliveSeconds = 10;

std::string makeTemporaryFolder() {
  std::error_code ec;
  const auto base = std::filesystem::temp_directory_path(ec);
  std::string pattern = ((ec ? std::filesystem::path("/tmp") : base) / "quorvel-sandbox-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

std::string absoluteFolder(const std::string& path) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

// The server adds these to the request's headers itself; they were not sent.
bool isServerAddedHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

RecordedRequest recordOf(const httplib::Request& req) {
  RecordedRequest request;
  request.method = req.method;
  request.path = req.path;
  const auto question = req.target.find('?');
  if (question != std::string::npos) request.query = req.target.substr(question + 1);
  for (const auto& [name, value] : req.headers) {
    if (!isServerAddedHeader(name)) request.headers.emplace_back(asciiLower(name), value);
  }
  request.body = req.body;
  request.peer = req.remote_addr + ":" + std::to_string(req.remote_port);
  return request;
}

void applyReply(const HttpReply& reply, httplib::Response& res) {
  res.status = reply.status;
  std::string contentType;
  for (const auto& [name, value] : reply.headers) {
    if (asciiLower(name) == "content-type") {
      contentType = value;
    } else {
      res.set_header(name, value);
    }
  }
  res.set_content(reply.body, contentType.empty() ? "text/plain" : contentType);
}

}  // namespace

struct Sandbox::Impl {
  explicit Impl(Options opts)
      : options(std::move(opts)),
        ownsDataDir(options.dataDir.empty()),
        dataDir(ownsDataDir ? makeTemporaryFolder() : absoluteFolder(options.dataDir)),
        state(StateSettings{options.keyPrefix, options.fixedOtpCode,
                            ownsDataDir || dataDir.empty() ? "" : dataDir + "/state.json", defaultUpdateRule()}),
        storage(dataDir),
        api(state, storage, options.echoOtpToStdout) {
    if (const auto error = state.load()) setupError = *error;
    if (options.accounts.empty()) options.accounts.push_back(kDemoAccount);
    for (const auto& account : options.accounts) state.addAccount(account);
    for (const auto& grant : options.grants) state.addPendingGrant(grant);
  }

  void handle(const httplib::Request& req, httplib::Response& res);
  void handleGitUpload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
  void log(const std::string& line) const;
  std::optional<ProgrammedReply> takeProgram(const std::string& method, const std::string& path,
                                             const std::string& query);
  void answerProgrammed(const httplib::Request& req, httplib::Response& res, const ProgrammedReply& reply);
  void pause(std::chrono::milliseconds delay);

  Options options;
  const bool ownsDataDir;
  const std::string dataDir;
  std::string setupError;
  ServiceState state;
  RepoStorage storage;
  ApiService api;
  std::unique_ptr<GitGateway> git;

  std::unique_ptr<httplib::Server> server;
  std::thread listener;
  int port = 0;
  std::string caFile;

  mutable std::mutex recordMutex;
  std::vector<RecordedRequest> recorded;

  std::mutex programMutex;
  std::map<std::pair<std::string, std::string>, ProgrammedReply> programs;

  std::mutex stopMutex;
  std::condition_variable stopSignal;
  bool stopping = false;
  bool released = false;
};

void Sandbox::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest request = recordOf(req);
  {
    // A push's pack is git's business: its start is kept for a test to
    // look at, not hundreds of megabytes for as long as the sandbox runs.
    constexpr std::size_t kKeptPack = 1u << 20;
    RecordedRequest kept = request;
    if (GitGateway::isGitPath(kept.path) && kept.body.size() > kKeptPack) {
      kept.body.resize(kKeptPack);
      kept.body.shrink_to_fit();
    }
    std::lock_guard lock(recordMutex);
    recorded.push_back(std::move(kept));
  }
  if (const auto reply = takeProgram(req.method, req.path, request.query)) {
    if (reply->dropAfterEffect) {
      (void)(GitGateway::isGitPath(request.path) ? git->serve(request, req.remote_addr) : api.handle(request));
      pause(reply->delay);
      const int fd = findConnectionSocket(req.local_port, req.remote_addr, req.remote_port);
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
      return;
    }
    if (!reply->delayOnly) {
      answerProgrammed(req, res, *reply);
      return;
    }
    pause(reply->delay);
  }
  const HttpReply reply =
      GitGateway::isGitPath(request.path) ? git->serve(request, req.remote_addr) : api.handle(request);
  applyReply(reply, res);
}

// A push's body is read here, not by the server before the handler runs, so
// that its length in time has a bound of its own, and a bound that is hit
// is said rather than ending in a bare 400.
void Sandbox::Impl::handleGitUpload(const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  auto lastBytes = started;
  bool overdue = false;
  std::string body;
  const bool whole = reader([&](const char* data, std::size_t size) {
    lastBytes = Clock::now();
    if (lastBytes - started > options.longestGitRequest) {
      overdue = true;
      return false;
    }
    body.append(data, size);
    return true;
  });
  if (!whole) {
    const auto seconds = [](auto d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); };
    // A client that hung up hears nothing and needs no line; a bound that
    // was hit is said, with the bound.
    if (overdue) {
      log("gave up on " + req.method + " " + req.path + " after " + std::to_string(seconds(Clock::now() - started)) +
          " s and " + std::to_string(body.size()) + " bytes: a Git request may take " +
          std::to_string(seconds(options.longestGitRequest)) + " s at most");
      applyReply({408, {}, "request took longer than the server allows\n"}, res);
      return;
    }
    if (Clock::now() - lastBytes >= options.longestPause - std::chrono::seconds(1)) {
      log("gave up on " + req.method + " " + req.path + " after " + std::to_string(body.size()) +
          " bytes: nothing came for " + std::to_string(options.longestPause.count()) + " s, the longest pause allowed");
    }
    applyReply({400, {}, "request body incomplete\n"}, res);
    return;
  }
  httplib::Request withBody = req;
  withBody.body = std::move(body);
  handle(withBody, res);
}

void Sandbox::Impl::log(const std::string& line) const {
  if (options.log) {
    options.log(line);
  } else {
    std::fprintf(stderr, "quorvel-sandbox: %s\n", line.c_str());
  }
}

std::optional<ProgrammedReply> Sandbox::Impl::takeProgram(const std::string& method, const std::string& path,
                                                          const std::string& query) {
  std::lock_guard lock(programMutex);
  const auto it = programs.find({method, path});
  if (it == programs.end()) return std::nullopt;
  if (!it->second.query.empty() && it->second.query != query) return std::nullopt;
  ProgrammedReply reply = it->second;
  if (it->second.times > 0 && --it->second.times == 0) programs.erase(it);
  return reply;
}

// A delay ends early when the sandbox stops, so a test's time-out reply never
// holds up its tear-down.
void Sandbox::Impl::pause(std::chrono::milliseconds delay) {
  if (delay <= std::chrono::milliseconds::zero()) return;
  std::unique_lock lock(stopMutex);
  stopSignal.wait_for(lock, delay, [&] { return stopping || released; });
}

void Sandbox::Impl::answerProgrammed(const httplib::Request& req, httplib::Response& res,
                                     const ProgrammedReply& reply) {
  pause(reply.delay);
  if (!reply.reason.empty() || reply.closeMidReply) {
    const int fd = findConnectionSocket(req.local_port, req.remote_addr, req.remote_port);
    if (fd >= 0) {
      // The server's own reply that follows fails on the shut socket.
      writeRawReply(fd, reply, req.method == "HEAD");
      return;
    }
  }
  HttpReply plain{reply.status, {}, reply.body};
  for (const auto& [name, value] : reply.headers) {
    if (asciiLower(name) != "content-length") plain.headers.emplace_back(name, value);
  }
  if (!reply.closeMidReply) {
    const bool typed =
        std::ranges::any_of(plain.headers, [](const auto& h) { return asciiLower(h.first) == "content-type"; });
    if (!typed && !plain.body.empty()) plain.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    applyReply(plain, res);
    return;
  }
  // Without the socket: announce the whole body, send half, then fail.
  res.status = reply.status;
  for (const auto& [name, value] : plain.headers) res.set_header(name, value);
  const std::string half = reply.body.substr(0, reply.body.size() / 2);
  res.set_content_provider(std::max(reply.body.size(), half.size() + 1), "application/json",
                           [half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset == 0 && !half.empty()) sink.write(half.data(), half.size());
                             return false;
                           });
}

namespace {

// Readers of the CA file (a client started as soon as the address is printed)
// see the whole certificate or none.
bool writeFileAtomically(const std::string& path, const std::string& content) {
  const std::string temporary = path + ".tmp";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  if (std::fclose(f) != 0 || !written) return false;
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

Sandbox::Sandbox(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Sandbox::~Sandbox() { stop(); }

bool Sandbox::start(std::string* error) {
  auto fail = [&](std::string why) {
    if (error != nullptr) *error = std::move(why);
    impl_->server.reset();
    return false;
  };
  Impl& impl = *impl_;
  if (impl.server) return true;
  if (!impl.setupError.empty()) return fail(impl.setupError);
  if (impl.dataDir.empty()) return fail("cannot create a temporary data folder");
  std::error_code ec;
  std::filesystem::create_directories(impl.dataDir, ec);
  if (ec) return fail("cannot create data folder " + impl.dataDir + ": " + ec.message());

  const std::string backend = impl.options.gitHttpBackend.empty() ? findGitHttpBackend() : impl.options.gitHttpBackend;
  if (backend.empty() || ::access(backend.c_str(), X_OK) != 0) {
    return fail("git http-backend not found" + (backend.empty() ? std::string("; is git installed?") : ": " + backend));
  }
  impl.git = std::make_unique<GitGateway>(impl.state, impl.storage, backend);

  // A client that hangs up mid-reply must not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  if (impl.options.tls) {
    std::string why;
    const TlsIdentity identity = makeTlsIdentity(&why, impl.options.tlsNames);
    if (!identity.certificate) return fail(why);
    const std::string caFile = impl.dataDir + "/ca.pem";
    if (!writeFileAtomically(caFile, identity.caPem)) return fail("cannot write " + caFile);
    // The server takes its own references to the certificate and the key.
    auto tlsServer = std::make_unique<httplib::SSLServer>(identity.certificate.get(), identity.key.get());
    if (!tlsServer->is_valid()) return fail("cannot set up TLS");
    impl.caFile = caFile;
    impl.server = std::move(tlsServer);
  } else {
    impl.server = std::make_unique<httplib::Server>();
  }
  httplib::Server& server = *impl.server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.set_read_timeout(impl.options.longestPause);
  server.set_write_timeout(impl.options.longestPause);
  // The server's default also sets SO_REUSEPORT, which lets a second sandbox
  // bind a port in use and take half of its connections. Reusing the address
  // alone still allows a quick restart on the same port.
  server.set_socket_options([](int sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Accepted connections inherit it. The library itself is built without
    // it, and a TLS handshake, written in several pieces, would otherwise
    // wait for the client's delayed acknowledgements.
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  const auto handler = [&impl](const httplib::Request& req, httplib::Response& res) { impl.handle(req, res); };
  // Every path reaches `handle`, which routes by itself: programmed replies
  // apply to any path, and Git paths are recognised by their ".git/" part.
  const std::string anyPath = "[\\s\\S]*";
  // Git's uploads (a push's pack, a fetch's negotiation) have their body read
  // by the handler, under a bound of their own.
  server.Post("[\\s\\S]*\\.git/[\\s\\S]*",
              [&impl](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                impl.handleGitUpload(req, res, reader);
              });
  server.Get(anyPath, handler);
  server.Post(anyPath, handler);
  server.Put(anyPath, handler);
  server.Patch(anyPath, handler);
  server.Delete(anyPath, handler);
  server.Options(anyPath, handler);
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content(R"({"code":50001,"msg":"internal error","data":null})", "application/json; charset=utf-8");
  });

  {
    std::lock_guard lock(impl.stopMutex);
    impl.stopping = false;
  }
  if (impl.options.port == 0) {
    impl.port = server.bind_to_any_port(impl.options.bindAddress);
  } else {
    impl.port = server.bind_to_port(impl.options.bindAddress, impl.options.port) ? impl.options.port : -1;
  }
  if (impl.port <= 0) {
    impl.port = 0;
    return fail("cannot listen on " + impl.options.bindAddress + ":" + std::to_string(impl.options.port));
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  impl.listener = std::thread([&server, finished] {
    server.listen_after_bind();
    *finished = true;
  });
  // The server only honours stop() once its accept loop runs.
  while (!server.is_running() && !*finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void Sandbox::stop() {
  Impl& impl = *impl_;
  if (impl.server) {
    {
      std::lock_guard lock(impl.stopMutex);
      impl.stopping = true;
    }
    impl.stopSignal.notify_all();
    impl.server->stop();
    if (impl.listener.joinable()) impl.listener.join();
    impl.server.reset();
    impl.git.reset();
    impl.port = 0;
    if (!impl.ownsDataDir) impl.state.snapshot();
  }
  if (impl.ownsDataDir && !impl.dataDir.empty()) {
    std::error_code ec;
    if (std::filesystem::exists(impl.dataDir, ec)) {
      std::filesystem::remove_all(impl.dataDir, ec);
      impl.state.forgetRepositories();
    }
  }
}

int Sandbox::port() const { return impl_->port; }

std::string Sandbox::baseURL() const {
  const std::string& host = impl_->options.bindAddress;
  const bool ipv6 = host.find(':') != std::string::npos;
  return (impl_->options.tls ? "https://" : "http://") + (ipv6 ? "[" + host + "]" : host) + ":" +
         std::to_string(impl_->port);
}

const std::string& Sandbox::dataDir() const { return impl_->dataDir; }

const std::string& Sandbox::caFile() const { return impl_->caFile; }

void Sandbox::program(const std::string& method, const std::string& path, ProgrammedReply reply) {
  {
    std::lock_guard held(impl_->stopMutex);
    impl_->released = false;
  }
  std::lock_guard lock(impl_->programMutex);
  if (reply.times == 0) {
    impl_->programs.erase({method, path});
  } else {
    impl_->programs[{method, path}] = std::move(reply);
  }
}

void Sandbox::releaseDelays() {
  {
    std::lock_guard lock(impl_->stopMutex);
    impl_->released = true;
  }
  impl_->stopSignal.notify_all();
}

void Sandbox::clearPrograms() {
  std::lock_guard lock(impl_->programMutex);
  impl_->programs.clear();
}

std::vector<RecordedRequest> Sandbox::requests() const {
  std::lock_guard lock(impl_->recordMutex);
  return impl_->recorded;
}

std::vector<RecordedRequest> Sandbox::requestsTo(const std::string& method, const std::string& path) const {
  std::lock_guard lock(impl_->recordMutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->recorded) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

void Sandbox::clearRequests() {
  std::lock_guard lock(impl_->recordMutex);
  impl_->recorded.clear();
}

std::string Sandbox::addAccount(Account account) { return impl_->state.addAccount(std::move(account)); }

std::string Sandbox::issueApiKey(const std::string& email, const std::string& name) {
  const auto account = impl_->state.accountByEmail(email);
  if (!account) return {};
  return impl_->state.issueApiKey(account->id, name, {}, 0).token;
}

std::string Sandbox::lastOtpCode() const { return impl_->state.lastOtpCode(); }

bool Sandbox::grantCollaborator(const std::string& ownerId, const std::string& repoName, const std::string& email) {
  return impl_->state.grant(ownerId, repoName, email).has_value();
}

void Sandbox::setUpdateRuleTemplate(std::string content) { impl_->state.setUpdateRule(std::move(content)); }

std::vector<StoredPrompt> Sandbox::prompts() const { return impl_->state.prompts(); }

std::vector<StoredExperience> Sandbox::experiences() const { return impl_->state.experiences(); }

std::string Sandbox::sopRepoPath(const std::string& gitName) const { return impl_->storage.sopPath(gitName); }

std::string Sandbox::repoPath(const std::string& ownerId, const std::string& name) const {
  return impl_->storage.plainPath(ownerId, name);
}

}  // namespace quorvel::sandbox

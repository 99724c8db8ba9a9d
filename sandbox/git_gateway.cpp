/*
 * Answers Git requests over HTTP by running git http-backend as a CGI child. The path is split
 * into a repository and a remainder, the Basic credentials are turned into an account, and the
 * repository is looked up with its access rule; only then does the child run and its output become
 * the reply. The gateway holds references to the service state and the storage, so both must
 * outlive it, and serving a request changes no member.
 */
#include "git_gateway.h"

#include <charconv>
#include <optional>

#include "child_process.h"
#include "text_util.h"

namespace quorvel::sandbox {

namespace {

struct GitTarget {
  bool sop = false;
  std::string owner;  // empty for a document library
  std::string name;
  std::string rest;  // after "<name>.git", starting with "/"
};

// Accepts exactly two parts before the first ".git/". /sop/guide.git/info/refs gives sop, name
// "guide" and rest "/info/refs"; /u1/notes.git/info/refs gives owner "u1" and name "notes". Other
// shapes yield nullopt.
std::optional<GitTarget> parseGitTarget(std::string_view path) {
  const auto marker = path.find(".git/");
  if (marker == std::string_view::npos || !path.starts_with('/')) return std::nullopt;
  // The leading slash puts the marker at index 1 or later, so marker - 1 cannot wrap around.
  const std::string_view head = path.substr(1, marker - 1);
  const std::string_view rest = path.substr(marker + 4);
  const auto slash = head.find('/');
  if (slash == std::string_view::npos || head.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  GitTarget target;
  target.sop = head.substr(0, slash) == "sop";
  target.owner = target.sop ? "" : std::string(head.substr(0, slash));
  target.name = std::string(head.substr(slash + 1));
  target.rest = std::string(rest);
  if (!isSafeRepoName(target.name) || (!target.sop && !isSafeRepoName(target.owner))) return std::nullopt;
  // http-backend resolves the path itself; nothing may climb out of the repository.
  for (std::size_t start = 1; start <= rest.size();) {
    // After the last slash find returns npos; min turns that into the end of the text, so the
    // final segment is checked too.
    const auto end = std::min(rest.find('/', start), rest.size());
    const auto segment = rest.substr(start, end - start);
    if (segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }
  return target;
}

HttpReply textReply(int status, std::string body) {
  return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

// The WWW-Authenticate header tells the client to use Basic credentials; git answers it by
// repeating the request with them.
HttpReply challenge(std::string why) {
  HttpReply reply = textReply(401, std::move(why) + "\n");
  reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"quorvel\"");
  return reply;
}

// The account behind valid Basic credentials: the password is one of its API
// keys and the user name is its e-mail, its nickname or "api-key".
std::optional<Account> basicAccount(const ServiceState& state, const RecordedRequest& request) {
  const auto header = request.header("authorization");
  if (!header || !startsWithIgnoringCase(*header, "Basic ")) return std::nullopt;
  const auto decoded = base64Decode(trimmed(std::string_view(*header).substr(6)));
  if (!decoded) return std::nullopt;
  // The first colon divides the two, so a password may hold colons but a user name may not.
  const auto colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string user = decoded->substr(0, colon);
  // Refused before the nickname comparison, which an account with an empty nickname would
  // otherwise satisfy.
  if (user.empty()) return std::nullopt;
  const auto account = state.apiKeyAccount(decoded->substr(colon + 1));
  if (!account) return std::nullopt;
  // The key alone selects the account, and the user name must then fit that account. Case is
  // ignored for the e-mail but counts for the nickname and "api-key".
  if (user != "api-key" && user != account->nickname && asciiLower(user) != asciiLower(account->email)) {
    return std::nullopt;
  }
  return account;
}

}  // namespace

GitGateway::GitGateway(const ServiceState& state, const RepoStorage& storage, std::string backendProgram)
    : state_(state), storage_(storage), backendProgram_(std::move(backendProgram)) {}

// Looks for the same marker as parseGitTarget but checks nothing else, so a path accepted here can
// still end in a 404.
bool GitGateway::isGitPath(std::string_view path) { return path.find(".git/") != std::string_view::npos; }

HttpReply GitGateway::serve(const RecordedRequest& request, const std::string& remoteAddr) const {
  const auto target = parseGitTarget(request.path);
  const auto account = basicAccount(state_, request);
  // Credentials are judged before the parsed path, so a caller without them gets the same 401
  // whether or not the repository exists.
  if (!account) return challenge("authentication required: user name and API key");
  if (!target) return textReply(404, "repository not found\n");

  std::string relative;
  if (target->sop) {
    if (!state_.sopRepo(target->name)) return textReply(404, "repository not found\n");
    relative = RepoStorage::sopRelative(target->name);
  } else {
    const auto repo = state_.plainRepo(target->owner, target->name);
    if (!repo) return textReply(404, "repository not found\n");
    if (!ServiceState::mayUse(*repo, account->id)) return textReply(403, "access denied\n");
    relative = RepoStorage::plainRelative(target->owner, target->name);
  }

  // The filter has to run before the additions: GIT_PROJECT_ROOT and GIT_HTTP_EXPORT_ALL, set
  // below, start with GIT_ themselves.
  std::vector<std::string> environment = gitFreeEnvironment();
  auto set = [&](const std::string& name, const std::string& value) { environment.push_back(name + "=" + value); };
  set("GATEWAY_INTERFACE", "CGI/1.1");
  set("SERVER_PROTOCOL", "HTTP/1.1");
  set("REQUEST_METHOD", request.method);
  set("GIT_PROJECT_ROOT", storage_.root());
  set("PATH_INFO", "/" + relative + target->rest);
  set("QUERY_STRING", request.query);
  set("REMOTE_USER", account->email);
  set("REMOTE_ADDR", remoteAddr);
  set("GIT_HTTP_EXPORT_ALL", "1");
  if (const auto type = request.header("content-type")) set("CONTENT_TYPE", *type);
  if (const auto protocol = request.header("git-protocol")) set("HTTP_GIT_PROTOCOL", *protocol);
  // The HTTP server has already undone chunking and gzip (git compresses
  // large fetch negotiations), so the backend gets plain bytes: their length,
  // and no Content-Encoding. A chunked request has no length of its own;
  // http-backend then reads to the end of its input.
  const auto transfer = request.header("transfer-encoding");
  // The search covers the whole value, so "gzip, chunked" counts as chunked too.
  if (!transfer || asciiLower(*transfer).find("chunked") == std::string::npos) {
    set("CONTENT_LENGTH", std::to_string(request.body.size()));
  }

  const ChildResult run = runChild({backendProgram_}, environment, request.body);
  if (!run.started) return textReply(500, "cannot run " + backendProgram_ + ": " + run.startError + "\n");
  // A child that started but printed no complete header block becomes a 502 carrying its error
  // text, while one that never started is a 500 above.
  auto reply = parseCgiOutput(run.out);
  if (!reply) return textReply(502, "git http-backend failed: " + trimmed(run.err) + "\n");
  return *reply;
}

std::string findGitHttpBackend() {
  const ChildResult run = runChild({"git", "--exec-path"}, gitFreeEnvironment(), {});
  // Git ends the path with a newline, which would otherwise land in the middle of the program's
  // path.
  const std::string dir = trimmed(run.out);
  if (!run.started || run.exitCode != 0 || dir.empty()) return {};
  return dir + "/git-http-backend";
}

// Takes header lines ending in LF or CRLF up to the first empty line and keeps what follows
// unchanged as the body. Without a Status header the reply keeps its default of 200.
std::optional<HttpReply> parseCgiOutput(std::string_view output) {
  HttpReply reply;
  while (true) {
    const auto end = output.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string name = trimmed(line.substr(0, colon));
    const std::string value = trimmed(line.substr(colon + 1));
    if (asciiLower(name) == "status") {
      int status = 0;
      // Parsing stops at the first non-digit, so "404 Not Found" gives 404.
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), status);
      if (ec != std::errc() || status < 100 || status > 999) return std::nullopt;
      reply.status = status;
    } else {
      reply.headers.emplace_back(name, value);
    }
  }
  reply.body = std::string(output);
  return reply;
}

}  // namespace quorvel::sandbox

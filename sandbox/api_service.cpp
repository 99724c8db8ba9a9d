/*
 * Answers recorded HTTP requests with one kind of JSON envelope. `handle` looks up path and method
 * in a static table, turns the bearer token into an account where the route asks for one, and
 * calls the member function named there. Handlers read the body through a type-checking reader,
 * act on the state and storage shared by reference, and shape the result as JSON. Helpers and
 * handlers stop a call by throwing a refusal, which `handle` catches and turns into an error
 * envelope.
 */
#include "api_service.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "document_update.h"
#include "text_util.h"

namespace quorvel::sandbox {

// Replies keep their members in the order written here, as the service documents them.
using json = nlohmann::ordered_json;

namespace {

// Deeper documents are refused: replies re-encode stored bodies, and encoding
// recurses once per level.
constexpr int kMaxBodyDepth = 64;

// A refusal raised anywhere while a call is handled; `handle` turns it into
// the envelope.
struct Refused {
  // HTTP status, envelope code and message, copied unchanged into the reply.
  Failure failure;
};

// Throws, so callers may use a value right after the check that refuses its absence. Call it only
// below the try block in `handle`, which is what catches it.
[[noreturn]] void refuse(int status, int code, std::string msg) { throw Refused{{status, code, std::move(msg)}}; }
[[noreturn]] void badRequest(std::string msg) { refuse(400, 40001, std::move(msg)); }

// Compact, with non-ASCII text left unescaped. The replace handler writes U+FFFD for invalid
// UTF-8; the default one would throw an exception that `handle` does not catch.
std::string encode(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The HTTP status and the envelope's code are set apart: 401, for example, goes out with 40101,
// 40102 or 40103.
HttpReply envelope(int status, int code, const std::string& msg, const json& data) {
  return {status,
          {{"Content-Type", "application/json; charset=utf-8"}},
          encode({{"code", code}, {"msg", msg}, {"data", data}})};
}

HttpReply success(const json& data) { return envelope(200, 0, "ok", data); }

// Parses a body with a depth limit; nullopt when it is not JSON or too deep.
std::optional<json> parseLimited(std::string_view text) {
  // Kept outside the callback because returning false only drops one value and the parse goes on;
  // once set, the flag also drops everything that follows.
  bool tooDeep = false;
  // The outermost value is at depth 0 and its members at depth 1, so a value at depth 64 is
  // accepted and one at depth 65 is not.
  json::parser_callback_t limit = [&](int depth, json::parse_event_t, json&) {
    if (depth > kMaxBodyDepth) tooDeep = true;
    return !tooDeep;
  };
  // The last argument turns exceptions off: a syntax error gives a discarded value instead.
  json doc = json::parse(text, limit, false);
  // Both tests are needed, since a document that lost its deep parts may still look like a valid
  // one.
  if (tooDeep || doc.is_discarded()) return std::nullopt;
  return doc;
}

// The request body: a JSON object whose members are read by type; a member
// of the wrong type is the client's fault, a missing one takes the default.
class Body {
 public:
  // Refuses in the constructor, so a handler that holds a Body holds a JSON object.
  explicit Body(std::string_view text) {
    auto doc = parseLimited(text);
    if (!doc) badRequest("invalid request body: not a JSON document");
    if (!doc->is_object()) badRequest("invalid request body: not a JSON object");
    doc_ = std::move(*doc);
  }

  // Nullopt means absent or null; an empty string counts as present. Updates rely on this to tell
  // a member left out from one sent empty.
  std::optional<std::string> optionalText(const char* key) const {
    const json* v = member(key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_string()) badRequest(std::string(key) + " must be a string");
    return v->get<std::string>();
  }
  // For callers to whom a missing member and an empty string mean the same.
  std::string text(const char* key) const { return optionalText(key).value_or(""); }
  // Refuses only an absent or null member. An empty string passes, so a caller that needs content
  // must check for it.
  std::string requiredText(const char* key) const {
    const auto v = optionalText(key);
    if (!v) badRequest(std::string(key) + " is required");
    return *v;
  }
  // Testing with `contains` first matters because `at` throws on a path that does not resolve,
  // such as /options/dry_run in a body without options.
  bool flag(const json::json_pointer& pointer) const {
    if (!doc_.contains(pointer) || doc_.at(pointer).is_null()) return false;
    if (!doc_.at(pointer).is_boolean()) badRequest(pointer.to_string() + " must be a boolean");
    return doc_.at(pointer).get<bool>();
  }
  // The key becomes a pointer of one step, so it must not hold '/' or '~', which have a meaning in
  // JSON pointers.
  bool flag(const char* key) const { return flag(json::json_pointer("/" + std::string(key))); }
  // Accepts -1000000 to 1000000. The range is tested as a double, before the conversion to int, so
  // 4294967297 is refused instead of turning into 1. Written as 1.0, a number is a float and
  // refused too. Negative values pass; the caller decides about them.
  int integer(const char* key) const {
    const json* v = member(key);
    if (v == nullptr) return 0;
    // Any day count a person means fits; larger ones are refused, not wrapped.
    if (!v->is_number_integer() || std::abs(v->get<double>()) > 1e6)
      badRequest(std::string(key) + " must be an integer");
    return v->get<int>();
  }
  // Only checks the type: the members are read through pointers.
  void object(const char* key) const {
    // Without this check, a body with "options": "yes" would read as if its flags were absent,
    // because the pointer lookup finds nothing inside a string.
    const json* v = member(key);
    if (v != nullptr && !v->is_object()) badRequest(std::string(key) + " must be an object");
  }
  // One element of the wrong type refuses the whole list. A null element is refused as well,
  // although a null member reads as an empty list.
  std::vector<std::string> texts(const char* key) const {
    const json* v = member(key);
    if (v == nullptr) return {};
    if (!v->is_array()) badRequest(std::string(key) + " must be an array of strings");
    std::vector<std::string> out;
    for (const auto& item : *v) {
      if (!item.is_string()) badRequest(std::string(key) + " must be an array of strings");
      out.push_back(item.get<std::string>());
    }
    return out;
  }

 private:
  // Absent and null read alike.
  const json* member(const char* key) const {
    // The result points into doc_, so it must not outlive this Body.
    const auto it = doc_.find(key);
    return it == doc_.end() || it->is_null() ? nullptr : &*it;
  }
  // An object from construction on; the readers are const, so pointers from `member` stay valid
  // while they use them.
  json doc_;
};

// Shared by both logins and `me`, so that the three describe an account alike. The role is the
// same for every account.
json userJson(const Account& a) {
  return {{"id", a.id}, {"user_nickname", a.nickname}, {"user_email", a.email}, {"role", "member"}};
}

// A missing header, another scheme and an empty token all give nullopt, and `handle` answers them
// alike. The 7 characters skipped are "Bearer" and its space.
std::optional<std::string> bearerToken(const RecordedRequest& request) {
  const auto header = request.header("authorization");
  if (!header || !startsWithIgnoringCase(*header, "Bearer ")) return std::nullopt;
  std::string token = trimmed(std::string_view(*header).substr(7));
  if (token.empty()) return std::nullopt;
  return token;
}

// Stored bodies come back as JSON when they parse (they did when stored).
json storedBody(const std::string& body) {
  // Uses the same depth limit as request bodies. Text that fails it comes back as a JSON string
  // rather than being lost.
  auto doc = parseLimited(body);
  return doc ? *doc : json(body);
}

// The lock keeps the lines of concurrent calls in order, and the flush makes the code visible at
// once even when stdout is a pipe or a file.
void printOtp(const std::string& email, const std::string& code) {
  static std::mutex outputMutex;
  std::lock_guard lock(outputMutex);
  std::printf("[sandbox] verification code for %s: %s\n", email.c_str(), code.c_str());
  std::fflush(stdout);
}

}  // namespace

// What a handler gets for one request. It refers to the request without owning it, so it must not
// be kept after `handle` returns.
struct ApiService::Call {
  const RecordedRequest& request;
  std::optional<Account> caller;  // set for every authenticated route
  // Parses the text anew on each call and may refuse; handlers that read several members keep the
  // result.
  Body body() const { return Body(request.body); }
  // Only for routes marked authenticated; on the others `caller` is empty and must not be
  // dereferenced.
  const Account& user() const { return *caller; }
};

// A path is compared whole, without parameters or prefixes, and may appear once for each method.
struct ApiService::Route {
  std::string_view method;
  std::string_view path;
  bool authenticated;
  HttpReply (ApiService::*handler)(const Call&);
};

const ApiService::Route ApiService::kRoutes[] = {
    {"POST", "/api/auth/login", false, &ApiService::login},
    {"POST", "/api/auth/otp/send", false, &ApiService::sendOtp},
    {"POST", "/api/auth/otp-login", false, &ApiService::otpLogin},
    {"GET", "/api/user/me", true, &ApiService::me},
    {"POST", "/api/api-keys", true, &ApiService::createApiKey},
    {"POST", "/api/sop-repos/create-simple", true, &ApiService::createSopRepo},
    {"POST", "/api/sop-repos/update-metadata", true, &ApiService::updateSopRepo},
    {"GET", "/api/sop-repos", true, &ApiService::listSopRepos},
    {"GET", "/api/sop-repos/update-rule", true, &ApiService::updateRule},
    {"POST", "/api/repos", true, &ApiService::createRepo},
    {"GET", "/api/repos", true, &ApiService::listRepos},
    {"POST", "/api/experience/document-update", true, &ApiService::documentUpdate},
    {"POST", "/api/prompts/capture", true, &ApiService::capturePrompt},
    {"POST", "/api/sandbox/grants", true, &ApiService::grantAccess},
    {"GET", "/api/sandbox/prompts", true, &ApiService::listPrompts},
    {"GET", "/api/sandbox/experiences", true, &ApiService::listExperiences},
};

// Keeps references to the state and the storage, so both must outlive this object.
ApiService::ApiService(ServiceState& state, const RepoStorage& storage, bool echoOtpToStdout)
    : state_(state), storage_(storage), echoOtpToStdout_(echoOtpToStdout) {}

HttpReply ApiService::handle(const RecordedRequest& request) {
  // HEAD is answered as GET; the server leaves the body out.
  const std::string method = request.method == "HEAD" ? "GET" : request.method;
  // The loop does not stop at the first matching path, because /api/repos, for one, is listed for
  // POST and for GET. DELETE on it finds the path but no route and gives 405; an unlisted path
  // gives 404.
  const Route* route = nullptr;
  bool pathKnown = false;
  for (const auto& r : kRoutes) {
    if (r.path != request.path) continue;
    pathKnown = true;
    if (r.method == method) route = &r;
  }
  if (route == nullptr) {
    return pathKnown ? envelope(405, 40501, "method not allowed", nullptr) : envelope(404, 40401, "not found", nullptr);
  }
  // Covers the token check as well as the handler. Other exceptions than Refused pass through to
  // the caller.
  try {
    Call call{request, std::nullopt};
    // The account must be set before the handler runs, since handlers call `user()` without
    // checking.
    if (route->authenticated) {
      const auto token = bearerToken(request);
      if (!token) refuse(401, 40102, "missing bearer token");
      call.caller = state_.bearerAccount(*token);
      if (!call.caller) refuse(401, 40102, "invalid or expired token");
    }
    return (this->*route->handler)(call);
  } catch (const Refused& refused) {
    return envelope(refused.failure.status, refused.failure.code, refused.failure.msg, nullptr);
  }
}

HttpReply ApiService::login(const Call& call) {
  const Body body = call.body();
  // The name is passed on untrimmed, unlike the email in the code routes. With both members
  // missing, either may be named in the refusal, as C++ leaves the order of the two argument calls
  // open.
  const auto account = state_.checkPassword(body.requiredText("username"), body.requiredText("password"));
  if (!account) refuse(401, 40101, "invalid email or password");
  return success({{"token", state_.openSession(account->id)}, {"user", userJson(*account)}});
}

HttpReply ApiService::sendOtp(const Call& call) {
  const std::string email = trimmed(call.body().requiredText("email"));
  const auto code = state_.sendOtp(email);
  if (!code) refuse(404, 40401, "account not found");
  // The code goes to stdout only when asked for, and is not part of the reply.
  if (echoOtpToStdout_) printOtp(email, *code);
  return success(nullptr);
}

HttpReply ApiService::otpLogin(const Call& call) {
  const Body body = call.body();
  const std::string email = trimmed(body.requiredText("email"));
  // The code is checked before the account is looked up, and both failures give the same answer.
  if (!state_.consumeOtp(email, trimmed(body.requiredText("otp_code")))) {
    refuse(401, 40103, "invalid or expired verification code");
  }
  const auto account = state_.accountByEmail(email);
  if (!account) refuse(401, 40103, "invalid or expired verification code");
  return success({{"token", state_.openSession(account->id)}, {"user", userJson(*account)}});
}

HttpReply ApiService::me(const Call& call) { return success(userJson(call.user())); }

HttpReply ApiService::createApiKey(const Call& call) {
  const Body body = call.body();
  std::string name = trimmed(body.text("name"));
  const int expiresInDays = body.integer("expires_in_days");
  // Zero is allowed; it is also what a missing member reads as, so the two cannot be told apart
  // from here on.
  if (expiresInDays < 0) badRequest("expires_in_days must not be negative");
  const ApiKeyRecord key =
      state_.issueApiKey(call.user().id, name.empty() ? "api-key" : name, body.texts("scopes"), expiresInDays);
  // This reply carries the whole token beside its first 8 characters; a shorter token would simply
  // be its own prefix.
  return success({{"id", key.id},
                  {"name", key.name},
                  {"prefix", key.token.substr(0, 8)},
                  {"token", key.token},
                  {"scopes", key.scopes},
                  {"created_at", key.createdAt}});
}

namespace {

// An empty display name falls back to the git name, so "name" and "display_name" are always equal.
// A creator that was not found gives an empty owner_name, and the viewer affects only user_role.
json sopRecord(const SopRepo& repo, const std::optional<Account>& creator, const std::string& viewerId) {
  const std::string shown = repo.displayName.empty() ? repo.gitName : repo.displayName;
  return {{"id", repo.id},
          {"name", shown},
          {"display_name", shown},
          {"git_name", repo.gitName},
          {"repository", repo.gitName},
          {"code", repo.code},
          {"description", repo.description},
          {"owner", repo.creatorId},
          {"owner_name", creator ? creator->nickname : ""},
          {"private", false},
          {"tags", json::array()},
          {"default_branch", "master"},
          {"user_role", repo.creatorId == viewerId ? "owner" : "member"}};
}

// Has no separate display name, and calls a viewer who is not the owner "collaborator" where the
// other record says "member".
json plainRecord(const PlainRepo& repo, const std::optional<Account>& owner, const std::string& viewerId) {
  return {{"id", repo.id},
          {"name", repo.name},
          {"description", repo.description},
          {"owner", repo.ownerId},
          {"owner_name", owner ? owner->nickname : ""},
          {"private", repo.isPrivate},
          {"tags", repo.tags},
          {"default_branch", "master"},
          {"user_role", repo.ownerId == viewerId ? "owner" : "collaborator"}};
}

// Callers trim first, so a blank name is reported as missing rather than invalid. The name later
// goes into a storage path, which is why it is checked before anything is stored.
std::string checkedRepoName(const std::string& name, const char* key) {
  if (name.empty()) badRequest(std::string(key) + " is required");
  if (!isSafeRepoName(name)) badRequest("invalid " + std::string(key) + ": " + name);
  return name;
}

}  // namespace

HttpReply ApiService::createSopRepo(const Call& call) {
  const Body body = call.body();
  SopRepo draft;
  draft.gitName = checkedRepoName(trimmed(body.text("gitName")), "gitName");
  draft.displayName = trimmed(body.text("displayName"));
  draft.description = trimmed(body.text("description"));
  draft.code = normalizedCode(body.text("code"));
  draft.creatorId = call.user().id;
  // The record comes first and the repository on disk second; from here the returned record is
  // used, not the draft.
  auto created = state_.addSopRepo(draft);
  if (!created) refuse(created.error().status, created.error().code, created.error().msg);
  // A value here is an error text. The record is taken out again, or the list would show a
  // repository that was never created.
  if (const auto error = storage_.createBare(storage_.sopPath(created->gitName))) {
    state_.removeSopRepo(created->gitName);
    refuse(500, 50001, "cannot create repository: " + *error);
  }
  return success(sopRecord(*created, call.user(), call.user().id));
}

HttpReply ApiService::updateSopRepo(const Call& call) {
  const Body body = call.body();
  const std::string gitName = body.requiredText("gitName");
  // Three cases: absent stays nullopt, blank is refused, other text is trimmed. A blank
  // description differs: it goes on as an empty string.
  auto displayName = body.optionalText("displayName");
  if (displayName) {
    displayName = trimmed(*displayName);
    if (displayName->empty()) badRequest("displayName must not be blank");
  }
  auto description = body.optionalText("description");
  if (description) description = trimmed(*description);
  const auto updated = state_.updateSopRepo(gitName, displayName, description);
  if (!updated) refuse(updated.error().status, updated.error().code, updated.error().msg);
  // The creator is looked up because the caller may be someone else.
  return success(sopRecord(*updated, state_.accountById(updated->creatorId), call.user().id));
}

HttpReply ApiService::listSopRepos(const Call& call) {
  json list = json::array();
  for (const auto& repo : state_.sopRepos()) {
    // The list is not filtered by caller; whose request it is shows only in user_role.
    list.push_back(sopRecord(repo, state_.accountById(repo.creatorId), call.user().id));
  }
  return success(list);
}

HttpReply ApiService::updateRule(const Call&) {
  return success({{"content", state_.updateRule()}, {"source", "sandbox"}});
}

HttpReply ApiService::createRepo(const Call& call) {
  const Body body = call.body();
  PlainRepo draft;
  draft.ownerId = call.user().id;
  draft.name = checkedRepoName(trimmed(body.text("name")), "name");
  draft.description = trimmed(body.text("description"));
  // What the service writes for a repository created without content; the
  // client knows it and shows no description.
  if (draft.description.empty()) draft.description = "Empty repository created";
  draft.isPrivate = body.flag("private");
  draft.tags = body.texts("tags");
  // The body has been read in full by now, so a member of the wrong type is refused before any
  // state changes.
  auto created = state_.addPlainRepo(draft);
  if (!created) refuse(created.error().status, created.error().code, created.error().msg);
  // Same undo as for the other kind of repository, but here owner and name together identify the
  // record.
  if (const auto error = storage_.createBare(storage_.plainPath(created->ownerId, created->name))) {
    state_.removePlainRepo(created->ownerId, created->name);
    refuse(500, 50001, "cannot create repository: " + *error);
  }
  return success(plainRecord(*created, call.user(), call.user().id));
}

HttpReply ApiService::listRepos(const Call& call) {
  json list = json::array();
  for (const auto& repo : state_.plainReposOf(call.user().id)) {
    // The owner comes from each record, not from the caller, so owner_name and user_role stay
    // right for a repository of another account.
    list.push_back(plainRecord(repo, state_.accountById(repo.ownerId), call.user().id));
  }
  return success(list);
}

HttpReply ApiService::documentUpdate(const Call& call) {
  const Body body = call.body();
  // Has to come before the flag is read, which by itself would not notice options of the wrong
  // type.
  body.object("options");
  const bool dryRun = body.flag(json::json_pointer("/options/dry_run"));
  const auto outcomes = assessDocumentUpdate(body.texts("changed_files"), body.text("diff"), dryRun);

  // Keeps the request text as received; the summary id is still empty, and the saved files are
  // filled in below.
  StoredExperience experience{call.user().id, "", call.request.body, {}};
  for (const auto& o : outcomes) {
    if (o.status == "saved") experience.saved.push_back(o.file);
  }
  // Must precede the fragments, whose ids are built from this one: with the id "s1", two outcomes
  // become "s1-f1" and "s1-f2".
  const std::string summaryId = state_.addExperience(experience);

  json fragments = json::array();
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    fragments.push_back({{"fragment_id", summaryId + "-f" + std::to_string(i + 1)},
                         {"status", outcomes[i].status},
                         {"summary", fragmentSummary(outcomes[i])},
                         {"confidence", outcomes[i].lines.any() ? 1.0 : 0.0}});
  }
  return success({{"summary_id", summaryId},
                  {"reason", verdictReason(outcomes)},
                  {"applied_fragments", fragments},
                  {"model_status", "ok"},
                  {"applied_model_name", "sandbox-rules"}});
}

HttpReply ApiService::capturePrompt(const Call& call) {
  // The body is parsed only for this check; what gets stored is the original text, with members
  // not read here included.
  if (isBlank(call.body().requiredText("prompt"))) badRequest("prompt must not be blank");
  // Without the header, the key is passed as an empty string.
  const std::string promptId =
      state_.addPrompt(call.user().id, call.request.body, call.request.header("idempotency-key").value_or(""));
  return success({{"prompt_id", promptId}, {"vector_indexed", false}, {"vector_error", ""}});
}

HttpReply ApiService::grantAccess(const Call& call) {
  const Body body = call.body();
  const std::string repo = body.requiredText("repo");
  // The repository is named within the caller's own account, so the same name under another owner
  // is not meant.
  const auto granted = state_.grant(call.user().id, repo, trimmed(body.requiredText("email")));
  if (!granted) refuse(granted.error().status, granted.error().code, granted.error().msg);
  const auto record = state_.plainRepo(call.user().id, repo);
  // The record is read again after the grant; if it is not found, the call still succeeds, with
  // null data.
  return success(record ? plainRecord(*record, call.user(), call.user().id) : json(nullptr));
}

HttpReply ApiService::listPrompts(const Call& call) {
  json list = json::array();
  for (const auto& p : state_.prompts()) {
    // The state returns the prompts of all accounts, so this test is what keeps a caller to their
    // own.
    if (p.accountId != call.user().id) continue;
    list.push_back({{"prompt_id", p.promptId}, {"account_id", p.accountId}, {"request", storedBody(p.body)}});
  }
  return success(list);
}

HttpReply ApiService::listExperiences(const Call& call) {
  json list = json::array();
  for (const auto& e : state_.experiences()) {
    // Same filter as for prompts: without it the records of other accounts would be listed.
    if (e.accountId != call.user().id) continue;
    list.push_back({{"summary_id", e.summaryId},
                    {"account_id", e.accountId},
                    {"saved", e.saved},
                    {"request", storedBody(e.body)}});
  }
  return success(list);
}

}  // namespace quorvel::sandbox

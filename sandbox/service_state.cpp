/*
 * Keeps the sandbox's accounts, credentials, repositories and reports in memory and carries them
 * over restarts in a state file plus journal. Public methods take the one mutex, change the
 * members, then hand the change to recordLocked, which appends a JSON line and now and then lets
 * compactLocked fold everything into a new snapshot. load runs the other way: it reads the
 * snapshot, then applies the newer journal lines through the same converters. Methods ending in
 * Locked expect the mutex to be held already; it is not recursive, so they must not call the
 * public ones.
 */
#include "service_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "text_util.h"

namespace quorvel::sandbox {

using nlohmann::json;

namespace {

constexpr int kApiKeyRandomLength = 32;
constexpr int kSessionRandomLength = 40;

// Wall-clock time, because the result is compared with expiry times that are saved and read back
// by a later process.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool sameEmail(std::string_view a, std::string_view b) { return asciiLower(a) == asciiLower(b); }

// The state file's shape. Kept next to the one place that reads and writes it.
json toJson(const Account& a) {
  // The same converters write snapshot entries and journal items, so the key names here must stay
  // in step with the From functions below, and renaming one makes existing files unreadable.
  return {{"id", a.id}, {"email", a.email}, {"password", a.password}, {"nickname", a.nickname}};
}
json toJson(const ApiKeyRecord& k) {
  return {{"id", k.id},
          {"name", k.name},
          {"token", k.token},
          {"account_id", k.accountId},
          {"scopes", k.scopes},
          {"created_at", k.createdAt},
          {"expires_at", k.expiresAt}};
}
json toJson(const SopRepo& r) {
  return {{"id", r.id},     {"git_name", r.gitName},        {"display_name", r.displayName},
          {"code", r.code}, {"description", r.description}, {"creator_id", r.creatorId}};
}
json toJson(const PlainRepo& r) {
  return {{"id", r.id},
          {"owner_id", r.ownerId},
          {"name", r.name},
          {"description", r.description},
          {"private", r.isPrivate},
          {"tags", r.tags},
          {"collaborator_ids", r.collaboratorIds}};
}
json toJson(const CollaboratorGrant& g) {
  return {{"owner_email", g.ownerEmail}, {"repo_name", g.repoName}, {"collaborator_email", g.collaboratorEmail}};
}
json toJson(const StoredExperience& e) {
  return {{"account_id", e.accountId}, {"summary_id", e.summaryId}, {"body", e.body}, {"saved", e.saved}};
}
json toJson(const StoredPrompt& p) {
  return {{"account_id", p.accountId}, {"prompt_id", p.promptId}, {"body", p.body}, {"event_id", p.eventId}};
}

template <class T>
json listJson(const std::vector<T>& items) {
  // Starting from an explicit array makes an empty vector come out as [] and not as null.
  json out = json::array();
  for (const auto& item : items) out.push_back(toJson(item));
  return out;
}

Account accountFrom(const json& a) { return {a.at("email"), a.at("password"), a.at("nickname"), a.at("id")}; }
// The values are given in the order the struct declares its members, so moving a member means
// changing this list too. A missing key makes at() throw, which load turns into its failure text.
ApiKeyRecord keyFrom(const json& k) {
  return {k.at("id"),     k.at("name"),       k.at("token"),     k.at("account_id"),
          k.at("scopes"), k.at("created_at"), k.at("expires_at")};
}
SopRepo sopFrom(const json& r) {
  return {r.at("id"), r.at("git_name"), r.at("display_name"), r.at("code"), r.at("description"), r.at("creator_id")};
}
PlainRepo plainFrom(const json& r) {
  return {r.at("id"),   r.at("owner_id"),        r.at("name"), r.at("description"), r.at("private"),
          r.at("tags"), r.at("collaborator_ids")};
}
CollaboratorGrant grantFrom(const json& g) {
  return {g.at("owner_email"), g.at("repo_name"), g.at("collaborator_email")};
}
StoredExperience experienceFrom(const json& e) {
  return {e.at("account_id"), e.at("summary_id"), e.at("body"), e.at("saved")};
}
StoredPrompt promptFrom(const json& p) {
  // event_id may be absent: such an entry loads with an empty one and is then not indexed by
  // event.
  return {p.at("account_id"), p.at("prompt_id"), p.at("body"), p.value("event_id", "")};
}

template <class T>
void upsertById(std::vector<T>& items, T item) {
  // Replaying a changed record replaces the old one in its place, so the list keeps its creation
  // order; an id not seen before goes to the end.
  for (auto& existing : items) {
    if (existing.id == item.id) {
      existing = std::move(item);
      return;
    }
  }
  items.push_back(std::move(item));
}

std::string dumpJson(const json& value, int indent) {
  // Text that is not valid UTF-8 gets replacement characters; the library's default would throw in
  // the middle of saving. Line feeds inside strings are escaped, so with indent -1 a value takes
  // exactly one line.
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may take only part of the data, so the loop goes on from what is left, and a call
    // interrupted by a signal is simply tried again.
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A snapshot written whole is worth its cost once the journal is as long
// as it; below this size replaying is cheap anyway.
constexpr std::uint64_t kJournalSlack = 1 << 20;

}  // namespace

ServiceState::ServiceState(StateSettings settings) : settings_(std::move(settings)) {}

ServiceState::~ServiceState() {
  // Nothing is saved here: recorded changes are already in the journal, and a caller that wants a
  // plain state file calls snapshot first.
  if (journalFd_ >= 0) ::close(journalFd_);
}

std::optional<std::string> ServiceState::load() {
  // Fills the members without clearing them first, so it belongs on a fresh object, before other
  // calls.
  if (settings_.stateFile.empty()) return std::nullopt;
  const std::string journalFile = settings_.stateFile + ".journal";
  std::lock_guard lock(mutex_);
  // Follows the file being read, so that the failure text names the right one.
  std::string where = settings_.stateFile;
  try {
    // A missing state file is no error: until the first snapshot is written, the changes are in
    // the journal alone, and the replay below then starts from nothing.
    if (std::ifstream in(settings_.stateFile, std::ios::binary); in) {
      const json doc = json::parse(in);
      const json& c = doc.at("counters");
      counters_ = {c.at("key"), c.at("sop"), c.at("repo"), c.at("summary"), c.at("prompt")};
      for (const auto& a : doc.at("accounts")) accounts_.push_back(accountFrom(a));
      for (const auto& [token, id] : doc.at("sessions").items()) sessions_[token] = id.get<std::string>();
      for (const auto& k : doc.at("keys")) keys_.push_back(keyFrom(k));
      for (const auto& r : doc.at("sop_repos")) sopRepos_.push_back(sopFrom(r));
      for (const auto& r : doc.at("plain_repos")) plainRepos_.push_back(plainFrom(r));
      for (const auto& g : doc.at("pending_grants")) pendingGrants_.push_back(grantFrom(g));
      for (const auto& e : doc.at("experiences")) experiences_.push_back(experienceFrom(e));
      for (const auto& p : doc.at("prompts")) {
        prompts_.push_back(promptFrom(p));
        // The event index is not saved; it is rebuilt from the prompts here and in applyLocked.
        indexPromptLocked(prompts_.back());
      }
      // Without a number the snapshot counts as 0, and since the first change is numbered 1, every
      // journal line is then applied.
      seq_ = doc.value("seq", std::uint64_t{0});
    }
    where = journalFile;
    std::ifstream in(journalFile, std::ios::binary);
    if (!in) return std::nullopt;  // nothing changed since the snapshot
    std::string line;
    bool replayed = false;
    while (std::getline(in, line)) {
      // A line cut short by a kill has no line feed: that change was never
      // answered, so dropping it loses nothing.
      if (in.eof()) break;
      const json change = json::parse(line);
      const std::uint64_t seq = change.at("seq");
      if (seq <= seq_) continue;  // already in the snapshot
      const json& c = change.at("counters");
      // Each line carries the counters as they stood after its change, in the order key, sop,
      // repo, summary, prompt used by recordLocked, so new ids go on from there.
      counters_ = {c.at(0), c.at(1), c.at(2), c.at(3), c.at(4)};
      applyLocked(change.at("op").get<std::string>(), change.at("item"));
      seq_ = seq;
      replayed = true;
    }
    // Also done when the journal held only old lines or a torn one: the next change would
    // otherwise be appended right behind the torn piece and form one unreadable line with it.
    if (replayed || std::filesystem::file_size(journalFile) > 0) compactLocked();
  } catch (const std::exception& e) {
    return "cannot read " + where + ": " + e.what();
  }
  return std::nullopt;
}

void ServiceState::applyLocked(std::string_view op, const json& item) {
  // The names must match those passed to recordLocked; an unknown one throws and so fails the
  // whole load. Nothing is written and seq_ is left to the caller.
  if (op == "account") {
    upsertById(accounts_, accountFrom(item));
  } else if (op == "session") {
    sessions_[item.at("token").get<std::string>()] = item.at("account_id").get<std::string>();
  } else if (op == "key") {
    upsertById(keys_, keyFrom(item));
  } else if (op == "sop") {
    upsertById(sopRepos_, sopFrom(item));
  } else if (op == "sop_removed") {
    // A removal that matches nothing is harmless, so it can be journalled without checking whether
    // the repository existed.
    std::erase_if(sopRepos_, [&](const SopRepo& r) { return r.gitName == item.at("git_name"); });
  } else if (op == "repo") {
    upsertById(plainRepos_, plainFrom(item));
  } else if (op == "repo_removed") {
    std::erase_if(plainRepos_,
                  [&](const PlainRepo& r) { return r.ownerId == item.at("owner_id") && r.name == item.at("name"); });
  } else if (op == "experience") {
    // Appended without looking for the id, so it is the sequence check in load that keeps an
    // experience from being stored twice.
    experiences_.push_back(experienceFrom(item));
  } else if (op == "prompt") {
    prompts_.push_back(promptFrom(item));
    indexPromptLocked(prompts_.back());
  } else {
    throw std::runtime_error("unknown change " + std::string(op));
  }
}

// Called with the lock held, after each change, before the caller answers.
void ServiceState::recordLocked(const char* op, const json& item) {
  // Callers must change the members and counters first: the line copies the counters, and the
  // compaction at the end writes the members out under this change's number.
  if (settings_.stateFile.empty()) return;
  // The library reads a list of pairs that start with a string as an object, and the five plain
  // numbers under "counters" as an array, which load reads by position.
  const json change = {
      {"seq", seq_ + 1},
      {"op", op},
      {"counters", {counters_.key, counters_.sop, counters_.repo, counters_.summary, counters_.prompt}},
      {"item", item}};
  // The closing line feed is what tells load that the line was written whole.
  const std::string line = dumpJson(change, -1) + "\n";
  if (journalFd_ < 0) {
    // It holds passwords and keys.
    journalFd_ = ::open((settings_.stateFile + ".journal").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (journalFd_ < 0) return;
  }
  if (!writeAll(journalFd_, line)) return;
  ::fdatasync(journalFd_);
  // The number moves on only once the line is written, and before a compaction, so that the
  // snapshot names this change as included.
  ++seq_;
  journalBytes_ += line.size();
  // With a 300 KB snapshot the journal may grow to 1 MiB (1 << 20 bytes), with a 5 MB one to 5 MB.
  // Rewriting everything thus happens only after about as much has been journalled.
  if (journalBytes_ > std::max(snapshotBytes_, std::uint64_t{kJournalSlack})) compactLocked();
}

void ServiceState::snapshot() {
  std::lock_guard lock(mutex_);
  compactLocked();
}

// The snapshot goes to a temporary file that is flushed and renamed, so a kill
// never leaves half a state behind; only then is the journal emptied.
void ServiceState::compactLocked() {
  if (settings_.stateFile.empty()) return;
  json sessions = json::object();
  for (const auto& [token, id] : sessions_) sessions[token] = id;
  // One-time codes and the update rule are not included and end with the process. Pending grants
  // are saved only here: no journal change exists for them, so methods that alter them compact
  // instead of recording.
  const json doc = {
      {"counters",
       {{"key", counters_.key},
        {"sop", counters_.sop},
        {"repo", counters_.repo},
        {"summary", counters_.summary},
        {"prompt", counters_.prompt}}},
      {"seq", seq_},
      {"accounts", listJson(accounts_)},
      {"sessions", sessions},
      {"keys", listJson(keys_)},
      {"sop_repos", listJson(sopRepos_)},
      {"plain_repos", listJson(plainRepos_)},
      {"pending_grants", listJson(pendingGrants_)},
      {"experiences", listJson(experiences_)},
      {"prompts", listJson(prompts_)},
  };
  const std::string text = dumpJson(doc, 2) + "\n";
  const std::string temporary = settings_.stateFile + ".tmp";
  // O_TRUNC clears what an interrupted earlier attempt may have left under this name. Mode 0600
  // because the text holds passwords and keys.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // The content must reach the disk before the rename, or the final name could point to a file
  // whose data was lost.
  const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
  ::close(fd);
  // On failure the previous snapshot and the journal are left as they were, and the journal goes
  // on growing.
  if (!written || ::rename(temporary.c_str(), settings_.stateFile.c_str()) != 0) return;
  const std::string folder = std::filesystem::path(settings_.stateFile).parent_path().string();
  // Flushing the folder makes the rename itself durable before the journal is emptied. A bare file
  // name has no parent path, hence the current folder.
  if (const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  snapshotBytes_ = text.size();
  // A journal left by an earlier run may exist although this process has not opened it yet, as
  // during load; it is opened here so that it can be emptied.
  if (journalFd_ < 0) {
    journalFd_ = ::open((settings_.stateFile + ".journal").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  // The descriptor is in append mode, so after the cut the next line lands at the start of the
  // file without a seek.
  if (journalFd_ >= 0 && ::ftruncate(journalFd_, 0) == 0) {
    ::fdatasync(journalFd_);
    journalBytes_ = 0;
  }
}

// The pointer leads into accounts_, so it is good only while the lock is held and no account is
// added. That is why the public lookups return copies.
const Account* ServiceState::findAccountLocked(std::string_view email) const {
  for (const auto& a : accounts_) {
    if (sameEmail(a.email, email)) return &a;
  }
  return nullptr;
}

const Account* ServiceState::findAccountByIdLocked(std::string_view id) const {
  for (const auto& a : accounts_) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

std::string ServiceState::addAccount(Account account) {
  std::lock_guard lock(mutex_);
  for (auto& existing : accounts_) {
    if (sameEmail(existing.email, account.email)) {
      existing.password = account.password;
      if (!account.nickname.empty()) existing.nickname = account.nickname;
      // The whole record goes out under the same name as for a new account; on replay upsertById
      // finds the id and replaces the entry.
      recordLocked("account", toJson(existing));
      return existing.id;
    }
  }
  // An id given by the caller is kept unless another account has it.
  if (account.id.empty() || findAccountByIdLocked(account.id) != nullptr) {
    // With u1 and u2 present the first try is u3; if an account was added under that id
    // explicitly, the next is u4. Accounts are never removed, so the list size is a good starting
    // point.
    for (std::size_t n = accounts_.size() + 1;; ++n) {
      account.id = "u" + std::to_string(n);
      if (findAccountByIdLocked(account.id) == nullptr) break;
    }
  }
  accounts_.push_back(account);
  recordLocked("account", toJson(account));
  return account.id;
}

std::optional<Account> ServiceState::accountById(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const Account* a = findAccountByIdLocked(id);
  return a != nullptr ? std::optional(*a) : std::nullopt;
}

std::optional<Account> ServiceState::accountByEmail(std::string_view email) const {
  std::lock_guard lock(mutex_);
  const Account* a = findAccountLocked(email);
  return a != nullptr ? std::optional(*a) : std::nullopt;
}

std::optional<Account> ServiceState::checkPassword(std::string_view email, std::string_view password) const {
  std::lock_guard lock(mutex_);
  const Account* a = findAccountLocked(email);
  // An unknown address and a wrong password give the same answer, so the caller cannot tell them
  // apart.
  if (a == nullptr || a->password != password) return std::nullopt;
  return *a;
}

std::string ServiceState::openSession(const std::string& accountId) {
  std::lock_guard lock(mutex_);
  std::string token = "qvs_" + randomAlphanumeric(kSessionRandomLength);
  // The account id is not checked here; bearerAccount looks it up each time the token is used.
  // Earlier sessions of the account stay open.
  sessions_[token] = accountId;
  recordLocked("session", {{"token", token}, {"account_id", accountId}});
  return token;
}

const ApiKeyRecord* ServiceState::liveKeyLocked(std::string_view token) const {
  for (const auto& k : keys_) {
    // The condition before the question mark is the whole "or". A key expiring at 1000 works at
    // 999 and no longer at 1000. Expired keys stay in the list and are only passed over here.
    if (k.token == token) return k.expiresAt == 0 || k.expiresAt > nowSeconds() ? &k : nullptr;
  }
  return nullptr;
}

std::optional<Account> ServiceState::bearerAccount(std::string_view token) const {
  {
    // The inner block releases the lock before apiKeyAccount takes it again; holding it across
    // that call would lock the mutex twice in one thread.
    std::lock_guard lock(mutex_);
    const auto session = sessions_.find(token);
    if (session != sessions_.end()) {
      const Account* a = findAccountByIdLocked(session->second);
      if (a != nullptr) return *a;
    }
  }
  return apiKeyAccount(token);
}

std::optional<Account> ServiceState::apiKeyAccount(std::string_view token) const {
  std::lock_guard lock(mutex_);
  const ApiKeyRecord* key = liveKeyLocked(token);
  if (key == nullptr) return std::nullopt;
  const Account* a = findAccountByIdLocked(key->accountId);
  return a != nullptr ? std::optional(*a) : std::nullopt;
}

ApiKeyRecord ServiceState::issueApiKey(const std::string& accountId, std::string name, std::vector<std::string> scopes,
                                       int expiresInDays) {
  std::lock_guard lock(mutex_);
  ApiKeyRecord key;
  key.id = "k" + std::to_string(++counters_.key);
  key.name = std::move(name);
  key.token = settings_.keyPrefix + randomAlphanumeric(kApiKeyRandomLength);
  key.accountId = accountId;
  key.scopes = std::move(scopes);
  const auto now = std::chrono::system_clock::now();
  key.createdAt = rfc3339Utc(now);
  // 30 days add 2592000 seconds; zero or a negative number leaves expiresAt at 0, a key that never
  // expires. The widening comes before the multiplication because a plain int would overflow from
  // 24856 days on.
  if (expiresInDays > 0) key.expiresAt = nowSeconds() + std::int64_t{expiresInDays} * 86400;
  keys_.push_back(key);
  recordLocked("key", toJson(key));
  return key;
}

std::optional<std::string> ServiceState::sendOtp(std::string_view email) {
  std::lock_guard lock(mutex_);
  if (findAccountLocked(email) == nullptr) return std::nullopt;
  std::string code = settings_.fixedOtpCode.empty() ? randomDigits(6) : settings_.fixedOtpCode;
  // A new code replaces the one before it, so only the latest works for an address. Delivering it
  // is up to the caller.
  otpCodes_[asciiLower(email)] = code;
  // Holds the latest code for whichever address, and keeps it after the code was used.
  lastOtp_ = code;
  return code;
}

bool ServiceState::consumeOtp(std::string_view email, std::string_view code) {
  std::lock_guard lock(mutex_);
  const auto it = otpCodes_.find(asciiLower(email));
  if (it == otpCodes_.end() || it->second != code) return false;
  // Comparing and erasing happen under one lock, so two calls at the same moment cannot both use
  // the code.
  otpCodes_.erase(it);
  return true;
}

std::string ServiceState::lastOtpCode() const {
  std::lock_guard lock(mutex_);
  return lastOtp_;
}

bool ServiceState::codeTakenLocked(std::string_view code) const {
  return std::ranges::any_of(sopRepos_, [&](const SopRepo& r) { return r.code == code; });
}

Outcome<SopRepo> ServiceState::addSopRepo(SopRepo draft) {
  std::lock_guard lock(mutex_);
  // Both refusals come before the counter moves, so a rejected draft uses up no id.
  if (std::ranges::any_of(sopRepos_, [&](const SopRepo& r) { return r.gitName == draft.gitName; })) {
    return std::unexpected(Failure{409, 40902, "repository already exists"});
  }
  if (!draft.code.empty() && codeTakenLocked(draft.code)) {
    return std::unexpected(Failure{409, 40903, "code already exists"});
  }
  // A derived code that collides is derived again from the name and a counter,
  // so the same catalogue always yields the same codes.
  for (int attempt = 0; draft.code.empty() || codeTakenLocked(draft.code); ++attempt) {
    // For "docs" the first try hashes "docs", then "docs#1", then "docs#2", until the code is
    // free.
    draft.code = hashedCode(attempt == 0 ? draft.gitName : draft.gitName + "#" + std::to_string(attempt));
  }
  // The counter only goes up and removal does not touch it, so the id of a removed repository is
  // not given out again.
  draft.id = "sop-" + std::to_string(++counters_.sop);
  sopRepos_.push_back(draft);
  recordLocked("sop", toJson(draft));
  return draft;
}

Outcome<SopRepo> ServiceState::updateSopRepo(std::string_view gitName, const std::optional<std::string>& displayName,
                                             const std::optional<std::string>& description) {
  std::lock_guard lock(mutex_);
  for (auto& r : sopRepos_) {
    if (r.gitName != gitName) continue;
    // A missing value leaves the field alone, while an empty string that is present clears it. The
    // Git name and code cannot be changed here, so their uniqueness holds.
    if (displayName) r.displayName = *displayName;
    if (description) r.description = *description;
    recordLocked("sop", toJson(r));
    return r;
  }
  return std::unexpected(Failure{404, 40401, "repository not found"});
}

void ServiceState::removeSopRepo(std::string_view gitName) {
  std::lock_guard lock(mutex_);
  std::erase_if(sopRepos_, [&](const SopRepo& r) { return r.gitName == gitName; });
  recordLocked("sop_removed", {{"git_name", gitName}});
}

std::optional<SopRepo> ServiceState::sopRepo(std::string_view gitName) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : sopRepos_) {
    if (r.gitName == gitName) return r;
  }
  return std::nullopt;
}

std::vector<SopRepo> ServiceState::sopRepos() const {
  std::lock_guard lock(mutex_);
  return sopRepos_;
}

void ServiceState::applyPendingGrantsLocked(PlainRepo& repo) {
  const Account* owner = findAccountByIdLocked(repo.ownerId);
  // Without a known owner there is no address to match, and the grants stay pending.
  if (owner == nullptr) return;
  // The test also does the work: it adds the collaborator while deciding whether to drop the
  // grant. A match uses the grant up even when nobody was added, so the collaborator's account has
  // to exist by then. Nothing is saved here; that is left to the caller.
  std::erase_if(pendingGrants_, [&](const CollaboratorGrant& g) {
    if (!sameEmail(g.ownerEmail, owner->email) || g.repoName != repo.name) return false;
    const Account* collaborator = findAccountLocked(g.collaboratorEmail);
    if (collaborator != nullptr && !mayUse(repo, collaborator->id)) repo.collaboratorIds.push_back(collaborator->id);
    return true;
  });
}

// If one account shares its repository "x" with a second, the second cannot create its own "x",
// while a third account can.
Outcome<PlainRepo> ServiceState::addPlainRepo(PlainRepo draft) {
  std::lock_guard lock(mutex_);
  // A name the account can already use, its own or shared with it, is taken
  // for it: the client resolves names over the repositories it can see.
  if (std::ranges::any_of(plainRepos_,
                          [&](const PlainRepo& r) { return r.name == draft.name && mayUse(r, draft.ownerId); })) {
    return std::unexpected(Failure{409, 40902, "repository already exists"});
  }
  draft.id = "repo-" + std::to_string(++counters_.repo);
  const std::size_t pending = pendingGrants_.size();
  // Done on the draft before it is stored, so the stored copy and the returned one both list the
  // collaborators.
  applyPendingGrantsLocked(draft);
  plainRepos_.push_back(draft);
  // Grants taken up are rare (seeded ones); the snapshot has them.
  if (pendingGrants_.size() != pending) {
    // A journalled "repo" change would bring back the repository but not the removal of its
    // grants, which would still be pending after a restart.
    compactLocked();
  } else {
    recordLocked("repo", toJson(draft));
  }
  return draft;
}

void ServiceState::removePlainRepo(std::string_view ownerId, std::string_view name) {
  std::lock_guard lock(mutex_);
  std::erase_if(plainRepos_, [&](const PlainRepo& r) { return r.ownerId == ownerId && r.name == name; });
  recordLocked("repo_removed", {{"owner_id", ownerId}, {"name", name}});
}

std::optional<PlainRepo> ServiceState::plainRepo(std::string_view ownerId, std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : plainRepos_) {
    // Only the owner's id matches; a collaborator finds a shared repository through plainReposOf.
    if (r.ownerId == ownerId && r.name == name) return r;
  }
  return std::nullopt;
}

bool ServiceState::mayUse(const PlainRepo& repo, std::string_view accountId) {
  // Reads nothing but its arguments, so it needs no lock of its own and can be called by methods
  // that hold it.
  return repo.ownerId == accountId || std::ranges::find(repo.collaboratorIds, accountId) != repo.collaboratorIds.end();
}

std::vector<PlainRepo> ServiceState::plainReposOf(std::string_view accountId) const {
  std::lock_guard lock(mutex_);
  std::vector<PlainRepo> out;
  for (const auto& r : plainRepos_) {
    if (mayUse(r, accountId)) out.push_back(r);
  }
  return out;
}

Outcome<void> ServiceState::grant(std::string_view ownerId, std::string_view repoName,
                                  std::string_view collaboratorEmail) {
  std::lock_guard lock(mutex_);
  const Account* collaborator = findAccountLocked(collaboratorEmail);
  // Unlike a pending grant, this one needs both the account and the repository to exist already.
  if (collaborator == nullptr) return std::unexpected(Failure{404, 40401, "account not found"});
  for (auto& r : plainRepos_) {
    if (r.ownerId != ownerId || r.name != repoName) continue;
    // Granting again, or to the owner, adds no second entry and still succeeds.
    if (!mayUse(r, collaborator->id)) r.collaboratorIds.push_back(collaborator->id);
    recordLocked("repo", toJson(r));
    return {};
  }
  return std::unexpected(Failure{404, 40401, "repository not found"});
}

void ServiceState::addPendingGrant(CollaboratorGrant grant) {
  std::lock_guard lock(mutex_);
  // A grant already waiting is not added twice, with addresses compared regardless of case and the
  // repository name exactly.
  const bool known = std::ranges::any_of(pendingGrants_, [&](const CollaboratorGrant& g) {
    return sameEmail(g.ownerEmail, grant.ownerEmail) && g.repoName == grant.repoName &&
           sameEmail(g.collaboratorEmail, grant.collaboratorEmail);
  });
  if (!known) pendingGrants_.push_back(std::move(grant));
  // A repository kept from an earlier run gets it at once.
  for (auto& repo : plainRepos_) applyPendingGrantsLocked(repo);
  // The loop may have changed both repositories and the list of grants; one snapshot saves them
  // together.
  compactLocked();
}

void ServiceState::forgetRepositories() {
  std::lock_guard lock(mutex_);
  sopRepos_.clear();
  plainRepos_.clear();
  // No journal change stands for clearing the lists, so the emptied state is written whole. The
  // counters stay, and later repositories get fresh ids.
  compactLocked();
}

std::string ServiceState::updateRule() const {
  std::lock_guard lock(mutex_);
  return settings_.updateRule;
}

void ServiceState::setUpdateRule(std::string content) {
  std::lock_guard lock(mutex_);
  // Lasts only as long as this object; after a restart the rule comes from the settings given to
  // the constructor again.
  settings_.updateRule = std::move(content);
}

std::string ServiceState::addExperience(StoredExperience experience) {
  std::lock_guard lock(mutex_);
  // An id set by the caller is overwritten.
  experience.summaryId = "s" + std::to_string(++counters_.summary);
  experiences_.push_back(experience);
  recordLocked("experience", toJson(experience));
  return experience.summaryId;
}

std::vector<StoredExperience> ServiceState::experiences() const {
  std::lock_guard lock(mutex_);
  return experiences_;
}

std::string ServiceState::addPrompt(const std::string& accountId, std::string body, const std::string& eventId) {
  std::lock_guard lock(mutex_);
  if (!eventId.empty()) {
    // The lookup and the insertion below share one lock, so a request repeated at the same moment
    // is stored once. Returning here leaves the counter unmoved and the new body unused.
    if (const auto it = promptByEvent_.find(accountId + "\n" + eventId); it != promptByEvent_.end()) return it->second;
  }
  StoredPrompt prompt{accountId, "p" + std::to_string(++counters_.prompt), std::move(body), eventId};
  indexPromptLocked(prompt);
  prompts_.push_back(prompt);
  recordLocked("prompt", toJson(prompt));
  return prompt.promptId;
}

void ServiceState::indexPromptLocked(const StoredPrompt& prompt) {
  // Prompts without an event id are left out; otherwise all of an account's would share one key
  // and count as repeats.
  if (!prompt.eventId.empty()) promptByEvent_.emplace(prompt.accountId + "\n" + prompt.eventId, prompt.promptId);
}

std::vector<StoredPrompt> ServiceState::prompts() const {
  std::lock_guard lock(mutex_);
  return prompts_;
}

}  // namespace quorvel::sandbox

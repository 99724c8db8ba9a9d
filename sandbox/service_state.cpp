#include "service_state.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "text_util.h"

namespace quorvel::sandbox {

using nlohmann::json;

namespace {

constexpr int kApiKeyRandomLength = 32;
constexpr int kSessionRandomLength = 40;

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool sameEmail(std::string_view a, std::string_view b) { return asciiLower(a) == asciiLower(b); }

// The state file's shape. Kept next to the one place that reads and writes it.
json toJson(const Account& a) {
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
  return {{"account_id", p.accountId}, {"prompt_id", p.promptId}, {"body", p.body}};
}

template <class T>
json listJson(const std::vector<T>& items) {
  json out = json::array();
  for (const auto& item : items) out.push_back(toJson(item));
  return out;
}

}  // namespace

ServiceState::ServiceState(StateSettings settings) : settings_(std::move(settings)) {}

std::optional<std::string> ServiceState::load() {
  if (settings_.stateFile.empty()) return std::nullopt;
  std::ifstream in(settings_.stateFile, std::ios::binary);
  if (!in) return std::nullopt;  // a new data folder
  try {
    const json doc = json::parse(in);
    std::lock_guard lock(mutex_);
    const json& c = doc.at("counters");
    counters_ = {c.at("key"), c.at("sop"), c.at("repo"), c.at("summary"), c.at("prompt")};
    for (const auto& a : doc.at("accounts"))
      accounts_.push_back({a.at("email"), a.at("password"), a.at("nickname"), a.at("id")});
    for (const auto& [token, id] : doc.at("sessions").items()) sessions_[token] = id.get<std::string>();
    for (const auto& k : doc.at("keys")) {
      keys_.push_back({k.at("id"), k.at("name"), k.at("token"), k.at("account_id"), k.at("scopes"), k.at("created_at"),
                       k.at("expires_at")});
    }
    for (const auto& r : doc.at("sop_repos")) {
      sopRepos_.push_back(
          {r.at("id"), r.at("git_name"), r.at("display_name"), r.at("code"), r.at("description"), r.at("creator_id")});
    }
    for (const auto& r : doc.at("plain_repos")) {
      plainRepos_.push_back({r.at("id"), r.at("owner_id"), r.at("name"), r.at("description"), r.at("private"),
                             r.at("tags"), r.at("collaborator_ids")});
    }
    for (const auto& g : doc.at("pending_grants")) {
      pendingGrants_.push_back({g.at("owner_email"), g.at("repo_name"), g.at("collaborator_email")});
    }
    for (const auto& e : doc.at("experiences")) {
      experiences_.push_back({e.at("account_id"), e.at("summary_id"), e.at("body"), e.at("saved")});
    }
    for (const auto& p : doc.at("prompts")) prompts_.push_back({p.at("account_id"), p.at("prompt_id"), p.at("body")});
  } catch (const json::exception& e) {
    return "cannot read " + settings_.stateFile + ": " + e.what();
  }
  return std::nullopt;
}

// Called with the lock held, after every change. Written to a temporary file
// and renamed, so a crash never leaves half a state behind.
void ServiceState::saveLocked() const {
  if (settings_.stateFile.empty()) return;
  json sessions = json::object();
  for (const auto& [token, id] : sessions_) sessions[token] = id;
  const json doc = {
      {"counters",
       {{"key", counters_.key},
        {"sop", counters_.sop},
        {"repo", counters_.repo},
        {"summary", counters_.summary},
        {"prompt", counters_.prompt}}},
      {"accounts", listJson(accounts_)},
      {"sessions", sessions},
      {"keys", listJson(keys_)},
      {"sop_repos", listJson(sopRepos_)},
      {"plain_repos", listJson(plainRepos_)},
      {"pending_grants", listJson(pendingGrants_)},
      {"experiences", listJson(experiences_)},
      {"prompts", listJson(prompts_)},
  };
  const std::string temporary = settings_.stateFile + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << doc.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
    if (!out) return;
  }
  std::error_code ec;
  // It holds passwords and keys.
  std::filesystem::permissions(temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  std::filesystem::rename(temporary, settings_.stateFile, ec);
}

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
      saveLocked();
      return existing.id;
    }
  }
  if (account.id.empty() || findAccountByIdLocked(account.id) != nullptr) {
    for (std::size_t n = accounts_.size() + 1;; ++n) {
      account.id = "u" + std::to_string(n);
      if (findAccountByIdLocked(account.id) == nullptr) break;
    }
  }
  accounts_.push_back(account);
  saveLocked();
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
  if (a == nullptr || a->password != password) return std::nullopt;
  return *a;
}

std::string ServiceState::openSession(const std::string& accountId) {
  std::lock_guard lock(mutex_);
  std::string token = "qvs_" + randomAlphanumeric(kSessionRandomLength);
  sessions_[token] = accountId;
  saveLocked();
  return token;
}

const ApiKeyRecord* ServiceState::liveKeyLocked(std::string_view token) const {
  for (const auto& k : keys_) {
    if (k.token == token) return k.expiresAt == 0 || k.expiresAt > nowSeconds() ? &k : nullptr;
  }
  return nullptr;
}

std::optional<Account> ServiceState::bearerAccount(std::string_view token) const {
  {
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
  if (expiresInDays > 0) key.expiresAt = nowSeconds() + std::int64_t{expiresInDays} * 86400;
  keys_.push_back(key);
  saveLocked();
  return key;
}

std::optional<std::string> ServiceState::sendOtp(std::string_view email) {
  std::lock_guard lock(mutex_);
  if (findAccountLocked(email) == nullptr) return std::nullopt;
  std::string code = settings_.fixedOtpCode.empty() ? randomDigits(6) : settings_.fixedOtpCode;
  otpCodes_[asciiLower(email)] = code;
  lastOtp_ = code;
  return code;
}

bool ServiceState::consumeOtp(std::string_view email, std::string_view code) {
  std::lock_guard lock(mutex_);
  const auto it = otpCodes_.find(asciiLower(email));
  if (it == otpCodes_.end() || it->second != code) return false;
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
  if (std::ranges::any_of(sopRepos_, [&](const SopRepo& r) { return r.gitName == draft.gitName; })) {
    return std::unexpected(Failure{409, 40902, "repository already exists"});
  }
  if (!draft.code.empty() && codeTakenLocked(draft.code)) {
    return std::unexpected(Failure{409, 40903, "code already exists"});
  }
  // A derived code that collides is derived again from the name and a counter,
  // so the same catalogue always yields the same codes.
  for (int attempt = 0; draft.code.empty() || codeTakenLocked(draft.code); ++attempt) {
    draft.code = hashedCode(attempt == 0 ? draft.gitName : draft.gitName + "#" + std::to_string(attempt));
  }
  draft.id = "sop-" + std::to_string(++counters_.sop);
  sopRepos_.push_back(draft);
  saveLocked();
  return draft;
}

Outcome<SopRepo> ServiceState::updateSopRepo(std::string_view gitName, const std::optional<std::string>& displayName,
                                             const std::optional<std::string>& description) {
  std::lock_guard lock(mutex_);
  for (auto& r : sopRepos_) {
    if (r.gitName != gitName) continue;
    if (displayName) r.displayName = *displayName;
    if (description) r.description = *description;
    saveLocked();
    return r;
  }
  return std::unexpected(Failure{404, 40401, "repository not found"});
}

void ServiceState::removeSopRepo(std::string_view gitName) {
  std::lock_guard lock(mutex_);
  std::erase_if(sopRepos_, [&](const SopRepo& r) { return r.gitName == gitName; });
  saveLocked();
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
  if (owner == nullptr) return;
  std::erase_if(pendingGrants_, [&](const CollaboratorGrant& g) {
    if (!sameEmail(g.ownerEmail, owner->email) || g.repoName != repo.name) return false;
    const Account* collaborator = findAccountLocked(g.collaboratorEmail);
    if (collaborator != nullptr && !mayUse(repo, collaborator->id)) repo.collaboratorIds.push_back(collaborator->id);
    return true;
  });
}

Outcome<PlainRepo> ServiceState::addPlainRepo(PlainRepo draft) {
  std::lock_guard lock(mutex_);
  // A name the account can already use, its own or shared with it, is taken
  // for it: the client resolves names over the repositories it can see.
  if (std::ranges::any_of(plainRepos_,
                          [&](const PlainRepo& r) { return r.name == draft.name && mayUse(r, draft.ownerId); })) {
    return std::unexpected(Failure{409, 40902, "repository already exists"});
  }
  draft.id = "repo-" + std::to_string(++counters_.repo);
  applyPendingGrantsLocked(draft);
  plainRepos_.push_back(draft);
  saveLocked();
  return draft;
}

void ServiceState::removePlainRepo(std::string_view ownerId, std::string_view name) {
  std::lock_guard lock(mutex_);
  std::erase_if(plainRepos_, [&](const PlainRepo& r) { return r.ownerId == ownerId && r.name == name; });
  saveLocked();
}

std::optional<PlainRepo> ServiceState::plainRepo(std::string_view ownerId, std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : plainRepos_) {
    if (r.ownerId == ownerId && r.name == name) return r;
  }
  return std::nullopt;
}

bool ServiceState::mayUse(const PlainRepo& repo, std::string_view accountId) {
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
  if (collaborator == nullptr) return std::unexpected(Failure{404, 40401, "account not found"});
  for (auto& r : plainRepos_) {
    if (r.ownerId != ownerId || r.name != repoName) continue;
    if (!mayUse(r, collaborator->id)) r.collaboratorIds.push_back(collaborator->id);
    saveLocked();
    return {};
  }
  return std::unexpected(Failure{404, 40401, "repository not found"});
}

void ServiceState::addPendingGrant(CollaboratorGrant grant) {
  std::lock_guard lock(mutex_);
  const bool known = std::ranges::any_of(pendingGrants_, [&](const CollaboratorGrant& g) {
    return sameEmail(g.ownerEmail, grant.ownerEmail) && g.repoName == grant.repoName &&
           sameEmail(g.collaboratorEmail, grant.collaboratorEmail);
  });
  if (!known) pendingGrants_.push_back(std::move(grant));
  // A repository kept from an earlier run gets it at once.
  for (auto& repo : plainRepos_) applyPendingGrantsLocked(repo);
  saveLocked();
}

void ServiceState::forgetRepositories() {
  std::lock_guard lock(mutex_);
  sopRepos_.clear();
  plainRepos_.clear();
  saveLocked();
}

std::string ServiceState::updateRule() const {
  std::lock_guard lock(mutex_);
  return settings_.updateRule;
}

void ServiceState::setUpdateRule(std::string content) {
  std::lock_guard lock(mutex_);
  settings_.updateRule = std::move(content);
}

std::string ServiceState::addExperience(StoredExperience experience) {
  std::lock_guard lock(mutex_);
  experience.summaryId = "s" + std::to_string(++counters_.summary);
  experiences_.push_back(experience);
  saveLocked();
  return experience.summaryId;
}

std::vector<StoredExperience> ServiceState::experiences() const {
  std::lock_guard lock(mutex_);
  return experiences_;
}

std::string ServiceState::addPrompt(const std::string& accountId, std::string body) {
  std::lock_guard lock(mutex_);
  StoredPrompt prompt{accountId, "p" + std::to_string(++counters_.prompt), std::move(body)};
  prompts_.push_back(prompt);
  saveLocked();
  return prompt.promptId;
}

std::vector<StoredPrompt> ServiceState::prompts() const {
  std::lock_guard lock(mutex_);
  return prompts_;
}

}  // namespace quorvel::sandbox

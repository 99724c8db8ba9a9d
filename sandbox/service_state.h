#pragma once
// Everything the service knows, behind one lock: accounts and their
// credentials, the catalogue of repositories and who may use them, and the
// reports (experiences, prompts) it received. Pure bookkeeping: no HTTP and no
// disk work other than keeping itself in a data folder when it has one, so a
// sandbox run with a kept data folder comes back with its accounts, keys and
// catalogue.
//
// On disk: the state file, a snapshot, and beside it a journal with one line
// per change since (state.json.journal). Each change is appended and flushed
// to the disk before the call returns, so a request that was answered
// survives a kill; its cost does not grow with the state. The journal is
// folded into a new snapshot when it outgrows the last one, and on start.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sandbox.h"

namespace quorvel::sandbox {

// A refusal in the service's own terms.
struct Failure {
  int status = 500;
  int code = 50001;
  std::string msg;
};

template <class T>
using Outcome = std::expected<T, Failure>;

struct ApiKeyRecord {
  std::string id;
  std::string name;
  std::string token;
  std::string accountId;
  std::vector<std::string> scopes;
  std::string createdAt;       // RFC 3339
  std::int64_t expiresAt = 0;  // seconds since the epoch; 0: never
};

struct SopRepo {
  std::string id;
  std::string gitName;
  std::string displayName;
  std::string code;  // empty in a draft: derived from the Git name
  std::string description;
  std::string creatorId;
};

struct PlainRepo {
  std::string id;
  std::string ownerId;
  std::string name;
  std::string description;
  bool isPrivate = false;
  std::vector<std::string> tags;
  std::vector<std::string> collaboratorIds;
};

struct StateSettings {
  std::string keyPrefix = "qvk_";
  std::string fixedOtpCode;  // empty: random codes
  std::string stateFile;     // empty: nothing is saved; the journal is beside it
  std::string updateRule;
};

class ServiceState {
 public:
  explicit ServiceState(StateSettings settings);
  ~ServiceState();
  ServiceState(const ServiceState&) = delete;
  ServiceState& operator=(const ServiceState&) = delete;

  // Reads the state file and replays the journal when there are any (a torn
  // last line, from a kill during its write, is dropped); the failure text
  // otherwise.
  std::optional<std::string> load();
  // Writes the whole state to the state file and empties the journal (a
  // clean stop does it, so the folder holds one plain state file).
  void snapshot();

  // An account with a known e-mail address takes the new password (and the
  // nickname, when given) and keeps its id.
  std::string addAccount(Account account);
  std::optional<Account> accountById(std::string_view id) const;
  std::optional<Account> accountByEmail(std::string_view email) const;
  std::optional<Account> checkPassword(std::string_view email, std::string_view password) const;

  std::string openSession(const std::string& accountId);
  // A session token or an API key.
  std::optional<Account> bearerAccount(std::string_view token) const;
  // An API key only: what Git's Basic password must be.
  std::optional<Account> apiKeyAccount(std::string_view token) const;
  ApiKeyRecord issueApiKey(const std::string& accountId, std::string name, std::vector<std::string> scopes,
                           int expiresInDays);

  // The code to send, or nullopt for an unknown address.
  std::optional<std::string> sendOtp(std::string_view email);
  // True once per code sent.
  bool consumeOtp(std::string_view email, std::string_view code);
  std::string lastOtpCode() const;

  // Assigns the id, and the code when the draft has none; 40902 for a taken
  // Git name, 40903 for a taken code.
  Outcome<SopRepo> addSopRepo(SopRepo draft);
  Outcome<SopRepo> updateSopRepo(std::string_view gitName, const std::optional<std::string>& displayName,
                                 const std::optional<std::string>& description);
  void removeSopRepo(std::string_view gitName);
  std::optional<SopRepo> sopRepo(std::string_view gitName) const;
  std::vector<SopRepo> sopRepos() const;

  // Assigns the id and applies pending grants; 40902 when the owner already
  // has, or shares, a repository of that name.
  Outcome<PlainRepo> addPlainRepo(PlainRepo draft);
  void removePlainRepo(std::string_view ownerId, std::string_view name);
  std::optional<PlainRepo> plainRepo(std::string_view ownerId, std::string_view name) const;
  // Owned or shared with the account, in creation order.
  std::vector<PlainRepo> plainReposOf(std::string_view accountId) const;
  static bool mayUse(const PlainRepo& repo, std::string_view accountId);
  Outcome<void> grant(std::string_view ownerId, std::string_view repoName, std::string_view collaboratorEmail);
  // Applies at once to an existing repository, otherwise when it is created.
  void addPendingGrant(CollaboratorGrant grant);
  // The repositories' folders are gone (a temporary data folder was removed).
  void forgetRepositories();

  std::string updateRule() const;
  void setUpdateRule(std::string content);

  // Assigns and returns the summary id.
  std::string addExperience(StoredExperience experience);
  std::vector<StoredExperience> experiences() const;
  // Assigns and returns the prompt id; a prompt with an event id already
  // stored for the account is not stored again (its id is returned).
  std::string addPrompt(const std::string& accountId, std::string body, const std::string& eventId = "");
  std::vector<StoredPrompt> prompts() const;

 private:
  struct Counters {
    std::int64_t key = 0, sop = 0, repo = 0, summary = 0, prompt = 0;
  };

  const Account* findAccountLocked(std::string_view email) const;
  const Account* findAccountByIdLocked(std::string_view id) const;
  const ApiKeyRecord* liveKeyLocked(std::string_view token) const;
  bool codeTakenLocked(std::string_view code) const;
  void applyPendingGrantsLocked(PlainRepo& repo);
  // Appends one change to the journal; `item` is what replaying it needs.
  void recordLocked(const char* op, const nlohmann::json& item);
  void applyLocked(std::string_view op, const nlohmann::json& item);
  // Writes the whole state as a new snapshot and empties the journal.
  void compactLocked();

  StateSettings settings_;
  mutable std::mutex mutex_;
  Counters counters_;
  std::vector<Account> accounts_;
  std::map<std::string, std::string, std::less<>> sessions_;  // token -> account id
  std::vector<ApiKeyRecord> keys_;
  std::map<std::string, std::string, std::less<>> otpCodes_;  // lower-cased e-mail -> code
  std::string lastOtp_;
  std::vector<SopRepo> sopRepos_;
  std::vector<PlainRepo> plainRepos_;
  std::vector<CollaboratorGrant> pendingGrants_;
  std::vector<StoredExperience> experiences_;
  void indexPromptLocked(const StoredPrompt& prompt);
  std::vector<StoredPrompt> prompts_;
  // Account and event id (a line feed between) to the prompt stored under them.
  std::unordered_map<std::string, std::string> promptByEvent_;

  // The last change written; the snapshot names the last one it holds, so
  // a journal not yet emptied when a kill came is not replayed twice.
  std::uint64_t seq_ = 0;
  int journalFd_ = -1;
  std::uint64_t journalBytes_ = 0;
  std::uint64_t snapshotBytes_ = 0;
};

}  // namespace quorvel::sandbox

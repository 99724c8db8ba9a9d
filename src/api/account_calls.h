#pragma once
// The account calls of the service client.

#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "base/error.h"
#include "config/config.h"
#include "records/user.h"

namespace quorvel {

struct authSession {
  std::string Token;
  currentUser User;
};

struct createdAPIKey {
  std::string ID;
  std::string Name;
  std::string Prefix;
  std::string Token;
  std::vector<std::string> Scopes;
  std::optional<std::string> CreatedAt;  // RFC 3339 as received
};

Status decodeAuthSession(const Json& v, authSession& out);
Status decodeCreatedAPIKey(const Json& v, createdAPIKey& out);
bool isRFC3339(std::string_view s);

Result<authSession> login(apiClient& client, const std::string& email, const std::string& password);
Status sendLoginOTP(apiClient& client, const std::string& email);
Result<authSession> otpLogin(apiClient& client, const std::string& email, const std::string& otpCode);
Result<currentUser> fetchCurrentUser(apiClient& client);
// When the key in use came from --api-key or QUORVEL_API_KEY and belongs to
// another account than the one sign-in saved, says so on standard error,
// naming both: what the command does is done as that other account. `user`:
// the key's account when the command has asked already; otherwise the
// service is asked, and only when the key is not the saved file's one.
void noteWhoseKey(apiClient& client, const cliConfig& cfg, bool keyFlagGiven, const currentUser* user = nullptr);

Result<createdAPIKey> createAPIKey(apiClient& client, const std::string& name, const std::vector<std::string>& scopes,
                                   std::int64_t expiresInDays);

}  // namespace quorvel

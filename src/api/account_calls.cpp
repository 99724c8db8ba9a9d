/*
 * Turns the service's account endpoints into typed calls. A call with a body fills a small request
 * record, posts it as JSON, and has a callback decode the reply's data into a local record that is
 * returned only on success. Password and one-time-code sign-in share one path, which also insists
 * on a token. The decoders pick a member by its index in the name list, so list and branches must
 * keep the same order. The last function only writes a notice and never makes a command fail.
 */
#include "api/account_calls.h"

#include <fmt/format.h>

#include <tuple>

#include "api/request_body.h"
#include "base/text.h"
#include "platform/terminal.h"

namespace quorvel {

Status decodeAuthSession(const Json& v, authSession& out) {
  return decodeMembers(v, "authSession", {"token", "user"}, [&](int i, const Json& m) -> Status {
    if (i == 0) return decodeString(m, out.Token, "token");
    return decodeCurrentUser(m, out.User);
  });
}

namespace {

// False when the range runs past the end, so a short string can be probed without a length test
// first.
bool digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return false;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Checks nothing itself: the range must have passed digits() already. Callers read at most four
// digits, so the int cannot overflow.
int number(std::string_view s, std::size_t pos, std::size_t n) {
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// The month indexes the table and must already be 1 to 12. February has 29 days in 2000 and 2024,
// 28 in 1900.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// Tests fixed positions first, then the ranges, then what follows the seconds. The shortest form
// is 20 characters, 19 for date and time plus a Z, and that length test comes before the direct
// indexing.
bool isRFC3339(std::string_view s) {
  // yyyy-mm-ddThh:mm:ss[.fraction](Z|±hh:mm)
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2) ||
      (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' ||
      !digits(s, 17, 2)) {
    return false;
  }
  const int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2), hour = number(s, 11, 2),
            minute = number(s, 14, 2), second = number(s, 17, 2);
  // The order matters: the month is known to be valid before daysInMonth uses it. 2023-02-29 is
  // refused, and so is a leap second written as :60.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    // A dot needs at least one digit after it: "00:00:00.Z" is refused.
    if (pos == start) return false;
  }
  // The fraction may have used up the string, as in "2024-01-01T00:00:00.5", which names no zone.
  if (pos >= s.size()) return false;
  if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size();
  // An offset is exactly six characters, such as +08:00, and must end the string. The length is
  // compared before s[pos + 3] is read.
  if ((s[pos] != '+' && s[pos] != '-') || pos + 6 != s.size() || !digits(s, pos + 1, 2) || s[pos + 3] != ':' ||
      !digits(s, pos + 4, 2)) {
    return false;
  }
  return number(s, pos + 1, 2) <= 23 && number(s, pos + 4, 2) <= 59;
}

Status decodeCreatedAPIKey(const Json& v, createdAPIKey& out) {
  return decodeMembers(v, "createdAPIKey", {"id", "name", "prefix", "token", "scopes", "created_at"},
                       [&](int i, const Json& m) -> Status {
                         switch (i) {
                           case 0: return decodeString(m, out.ID, "id");
                           case 1: return decodeString(m, out.Name, "name");
                           case 2: return decodeString(m, out.Prefix, "prefix");
                           case 3: return decodeString(m, out.Token, "token");
                           case 4: return decodeStringList(m, out.Scopes, "scopes");
                           default:
                             // A null time is accepted and leaves CreatedAt unset; any other value
                             // must be a string that passes isRFC3339.
                             if (m.is_null()) return {};
                             if (!m.is_string() || !isRFC3339(m.get<std::string>())) {
                               return fail(Error("parsing time " + writeJson(m) + " as RFC 3339: cannot parse"));
                             }
                             out.CreatedAt = m.get<std::string>();
                             return {};
                         }
                       });
}

namespace {

// Shared by both sign-in calls, which differ only in path and body.
Result<authSession> sessionCall(apiClient& client, const std::string& path, const Json& body) {
  authSession session;
  auto s = client.post(path, body, [&](const Json& data) { return decodeAuthSession(data, session); });
  if (!s) return fail(s.error());
  // doRequest skips the decoder when the reply has no data member and still succeeds, so an empty
  // token must be caught here.
  if (session.Token.empty()) return fail("login response did not include token");
  return session;
}

}  // namespace

namespace {

// Field order counts, because login() fills this by position and both fields are strings: a swap
// would still compile.
struct loginRequest {
  std::string password;
  std::string username;  // the e-mail address
  static constexpr auto members() {
    return std::tuple{bodyMember("password", &loginRequest::password), bodyMember("username", &loginRequest::username)};
  }
};

struct otpSendRequest {
  std::string email;
  static constexpr auto members() { return std::tuple{bodyMember("email", &otpSendRequest::email)}; }
};

struct otpLoginRequest {
  std::string email;
  std::string otpCode;
  static constexpr auto members() {
    return std::tuple{bodyMember("email", &otpLoginRequest::email), bodyMember("otp_code", &otpLoginRequest::otpCode)};
  }
};

struct createAPIKeyRequest {
  std::int64_t expiresInDays = 0;
  std::string name;
  std::vector<std::string> scopes;
  static constexpr auto members() {
    return std::tuple{bodyMember("expires_in_days", &createAPIKeyRequest::expiresInDays),
                      bodyMember("name", &createAPIKeyRequest::name),
                      bodyMember("scopes", &createAPIKeyRequest::scopes)};
  }
};

}  // namespace

Result<authSession> login(apiClient& client, const std::string& email, const std::string& password) {
  return sessionCall(client, "/api/auth/login", requestBody(loginRequest{password, email}));
}

Status sendLoginOTP(apiClient& client, const std::string& email) {
  // With no decoder, doRequest judges the reply by its status and code alone and ignores any data.
  return client.post("/api/auth/otp/send", requestBody(otpSendRequest{email}), nullptr);
}

Result<authSession> otpLogin(apiClient& client, const std::string& email, const std::string& otpCode) {
  return sessionCall(client, "/api/auth/otp-login", requestBody(otpLoginRequest{email, otpCode}));
}

Result<currentUser> fetchCurrentUser(apiClient& client) {
  currentUser user;
  auto s = client.get("/api/user/me", [&](const Json& data) { return decodeCurrentUser(data, user); });
  if (!s) return fail(s.error());
  return user;
}

Result<createdAPIKey> createAPIKey(apiClient& client, const std::string& name, const std::vector<std::string>& scopes,
                                   std::int64_t expiresInDays) {
  // Filled in the record's field order, which puts the expiry first, unlike this function's
  // parameters.
  const Json body = requestBody(createAPIKeyRequest{expiresInDays, name, scopes});
  createdAPIKey key;
  auto s = client.post("/api/api-keys", body, [&](const Json& data) { return decodeCreatedAPIKey(data, key); });
  if (!s) return fail(s.error());
  return key;
}

void noteWhoseKey(apiClient& client, const cliConfig& cfg, bool keyFlagGiven, const currentUser* user) {
  const std::string source = apiKeySource(cfg, keyFlagGiven);
  // A key from any other source gets no notice.
  if (source != "--api-key" && source != "QUORVEL_API_KEY") return;
  const std::string saved = trim(cfg.UserEmail);
  if (saved.empty()) return;  // nobody signed in here: no account to confuse it with
  // Declared outside the block because `user` may point into it until the end of the function.
  std::optional<currentUser> asked;
  if (user == nullptr) {
    // The key in use equals the saved one although it came by flag or environment, so no request
    // is spent on asking.
    if (!isBlank(cfg.APIKey) && trim(cfg.APIKey) == trim(client.token)) return;
    auto fetched = fetchCurrentUser(client);
    if (!fetched) return;  // the command itself says what went wrong
    asked = std::move(*fetched);
    user = &*asked;
  }
  const std::string inUse = trim(user->UserEmail);
  // Addresses that differ only in letter case count as the same account, and an account without an
  // address cannot be compared.
  if (inUse.empty() || equalFold(inUse, saved)) return;
  platform::writeStderr(fmt::format("quorvel: 注意：{} 的 API key 属于 {}，不是已保存的账号 {}；本次以 {} 的身份操作\n",
                                    source == "--api-key" ? std::string("--api-key") : "环境变量 QUORVEL_API_KEY",
                                    inUse, saved, inUse));
}

}  // namespace quorvel

#pragma once
// The configuration file and how a command resolves its service root URL and
// API key: flag, then environment, then the file, then the built-in default.

#include <string>

#include "base/error.h"

namespace quorvel {

inline constexpr const char* defaultBaseURL = QUORVEL_DEFAULT_BASE_URL;

struct cliConfig {
  std::string BaseURL;
  std::string APIKey;
  std::string UserEmail;
  // "system" when the key lives in the system's credential store instead of
  // APIKey; empty (and left out of the file) otherwise.
  std::string CredentialStore;
};

Result<std::string> configFilePath();
// A missing file is an empty configuration; a malformed one is an error.
Result<cliConfig> loadConfig();
// Any failure reads as an empty configuration.
cliConfig loadConfigQuiet();
// Rewrites the file whole (atomically), folder 0700, file 0600.
Status saveConfig(cliConfig cfg);
// The bytes saveConfig writes for `cfg` (already normalised).
std::string encodeConfig(const cliConfig& cfg);
Result<cliConfig> decodeConfig(std::string_view text);

std::string defaultConfigBaseURL(const cliConfig& cfg);
// Where a command's service root and key came from, named for messages:
// "--base-url", "QUORVEL_GIT_BASE_URL", "the configuration file", ...
std::string baseURLSource(const cliConfig& cfg, bool flagGiven);
std::string apiKeySource(const cliConfig& cfg, bool flagGiven);
bool isLegacyLocalBaseURL(const std::string& value);
std::string defaultConfigAPIKey(const cliConfig& cfg);
Status requireAPIKey(const std::string& apiKey);
// Whether the key a command was given (`given`, before resolveAPIKey) is
// the one a run without --api-key finds by itself: the environment's, the
// file's, or, when neither has one, the store's that the file names.
bool keyFoundWithoutFlag(const cliConfig& cfg, const std::string& given);
std::string normalizeBaseURL(const std::string& raw);
// A service root carries no user name or password: quorvel signs in with the
// API key, and the root is shown, saved and written into git's settings.
// Fails, naming `source` ("--base-url", "QUORVEL_BASE_URL", ...) when given
// and showing the root without them, when it holds any.
Status checkServiceRoot(const std::string& root, const std::string& source = "");
std::string maskToken(const std::string& token);

// Where sign-in puts a new key: QUORVEL_CREDENTIAL_STORE=system asks for the
// system's credential store; unset, empty or "file" keeps the key in the file.
enum class KeyStorage { File, System };
Result<KeyStorage> requestedKeyStorage();
// For System: fails, with a way out, unless the store can take a key now, so
// a command can stop before it creates anything on the service.
Status checkKeyStorage(KeyStorage storage);
// Saves what a sign-in produced. File: exactly saveConfig. System: the key
// goes into the store under the service root, account e-mail and the file's
// path (each configuration file has an entry of its own), and the file
// records the choice without the key. A failure leaves the file and the store
// as they were. A key that `previous` kept in the store and that the new
// configuration no longer points to is removed from it.
Status saveSignIn(KeyStorage storage, const cliConfig& previous, const cliConfig& cfg);
bool keyInSystemStore(const cliConfig& cfg);
// The key sign-in saved: the file's, else the store's when the file says so
// (this file's entry, else the one its account shared before each file had
// its own, which is then copied to this file's).
Result<std::string> savedAPIKey(const cliConfig& cfg);
// After a command's flags are parsed: a blank key (flag, environment, file)
// falls back to the store the file names; then requireAPIKey.
Status resolveAPIKey(const cliConfig& cfg, std::string& apiKey);
// Removes this file's entry from the store; nothing to do otherwise. The entry
// shared before each file had its own stays (another file may read it), with
// a warning.
Status forgetStoredKey(const cliConfig& cfg);

}  // namespace quorvel

/*
 * Finds, vets, reads and writes the configuration file, and works out the service root and key a
 * command starts from. Loading runs in a fixed order: path, privacy check, bounded read, decoding,
 * trimming. Saving normalises and checks the root before it touches the disk. The default lookups
 * put the environment before the file, and the functions that name a source repeat the same tests,
 * so the two sets must change together.
 */
#include "config/config.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "base/url.h"
#include "platform/env.h"
#include "platform/file_replace.h"
#include "platform/fs.h"
#include "platform/terminal.h"

namespace quorvel {

// A blank QUORVEL_CONFIG counts as unset. A set one is returned trimmed but otherwise as written,
// so it may be a relative path.
Result<std::string> configFilePath() {
  std::string fromEnv = trim(platform::env("QUORVEL_CONFIG"));
  if (!fromEnv.empty()) return fromEnv;
  auto home = platform::homeDir();
  if (!home) return fail(home.error());
  return platform::joinPath(platform::joinPath(*home, ".quorvel"), "config.json");
}

Result<cliConfig> decodeConfig(std::string_view text) {
  auto doc = parseJson(text);
  if (!doc) return fail(doc.error());
  cliConfig cfg;
  // The index handed to the callback is the name's position in this list, so the cases below must
  // keep the same order; index 3, credential_store, lands in the default case.
  auto s = decodeMembers(*doc, "cliConfig", {"base_url", "api_key", "user_email", "credential_store"},
                         [&](int index, const Json& v) -> Status {
                           switch (index) {
                             case 0: return decodeString(v, cfg.BaseURL, "base_url");
                             case 1: return decodeString(v, cfg.APIKey, "api_key");
                             case 2: return decodeString(v, cfg.UserEmail, "user_email");
                             default: return decodeString(v, cfg.CredentialStore, "credential_store");
                           }
                         });
  if (!s) return fail(s.error());
  return cfg;
}

namespace {

// Whoever can replace the file can set its base_url, and the next command
// would send the key there: a file or folder others can write is not read.
// Our own folder is brought back to 0700 first.
Status checkConfigIsPrivate(const std::string& path) {
  const std::string folder = platform::dirName(path);
  auto folderAccess = platform::writeAccess(folder);
  if (!folderAccess) return fail(folderAccess.error());
  // Only the default folder is repaired. One reached through QUORVEL_CONFIG may be shared with
  // other programs, so its mode is left alone and the test below decides.
  if (folderAccess->exists && folderAccess->ownedByUser && folderAccess->othersCanWrite &&
      isBlank(platform::env("QUORVEL_CONFIG"))) {
    if (auto s = platform::setMode(folder, 0700); !s) return s;
    // The reading was taken before the mode changed; without this update the next test would
    // refuse the folder just repaired.
    folderAccess->othersCanWrite = false;
  }
  // A sticky folder such as /tmp passes: there, other users cannot replace or remove a file they
  // don't own, so the checks on the file itself are enough.
  if (folderAccess->exists && folderAccess->othersCanWrite && !folderAccess->sticky) {
    return fail(
        fmt::format("refusing to read config {}: other users can write its folder; run chmod go-w {}", path, folder));
  }
  auto fileAccess = platform::writeAccess(path);
  if (!fileAccess) return fail(fileAccess.error());
  // A file that does not exist passes both remaining tests; the read in loadConfig then reports it
  // as not found.
  if (fileAccess->exists && !fileAccess->ownedByUser) {
    return fail(
        fmt::format("refusing to read config {}: it belongs to another user; remove it and sign in again", path));
  }
  if (fileAccess->exists && fileAccess->othersCanWrite) {
    return fail(
        fmt::format("refusing to read config {}: other users can write it; check its contents, then run "
                    "chmod 600 {}",
                    path, path));
  }
  return {};
}

}  // namespace

Result<cliConfig> loadConfig() {
  auto path = configFilePath();
  if (!path) return fail(path.error());
  if (auto s = checkConfigIsPrivate(*path); !s) return fail(s.error());
  // A few hundred bytes in practice: a megabyte is no configuration, and a
  // FIFO or a device put there must not hold or flood the run.
  auto data = platform::readFile(*path, {.limit = 1u << 20, .regularOnly = true});
  if (!data) {
    // Only a missing file counts as an empty configuration. Any other read failure is reported, so
    // that it is not mistaken for being signed out.
    if (data.error().notFound) return cliConfig{};
    return fail(data.error().error);
  }
  auto cfg = decodeConfig(*data);
  if (!cfg) return fail(fmt::format("failed to parse config {}: {}", *path, cfg.error().message()));
  cfg->BaseURL = trim(cfg->BaseURL);
  cfg->APIKey = trim(cfg->APIKey);
  cfg->UserEmail = trim(cfg->UserEmail);
  cfg->CredentialStore = trim(cfg->CredentialStore);
  return cfg;
}

cliConfig loadConfigQuiet() {
  auto cfg = loadConfig();
  // Recognises the refusals of checkConfigIsPrivate by their opening words, so those messages and
  // this prefix must stay in step. Other failures, such as malformed JSON, give an empty
  // configuration without a warning.
  if (!cfg && cfg.error().message().starts_with("refusing to read config ")) {
    // Carrying on without the file is safe, but the user must learn why
    // their sign-in seems gone.
    platform::writeStderr("quorvel: warning: " + cfg.error().message() + "\n");
  }
  return cfg ? *cfg : cliConfig{};
}

std::string encodeConfig(const cliConfig& cfg) {
  Json doc = Json::object();
  // Empty members are left out, and decodeConfig starts from empty strings, so an absent member
  // and an empty one mean the same.
  if (!cfg.BaseURL.empty()) doc["base_url"] = cfg.BaseURL;
  if (!cfg.APIKey.empty()) doc["api_key"] = cfg.APIKey;
  if (!cfg.UserEmail.empty()) doc["user_email"] = cfg.UserEmail;
  if (!cfg.CredentialStore.empty()) doc["credential_store"] = cfg.CredentialStore;
  return writeJson(doc, JsonStyle::Indent2) + "\n";
}

Status saveConfig(cliConfig cfg) {
  auto path = configFilePath();
  if (!path) return fail(path.error());
  // Normalising turns a blank root into the built-in default, so the file records a root even when
  // the caller gave none. `cfg` is a copy: the caller's own values stay as they were.
  cfg.BaseURL = normalizeBaseURL(cfg.BaseURL);
  if (auto s = checkServiceRoot(cfg.BaseURL); !s) return s;
  if (auto s = platform::createDirectories(platform::dirName(*path), 0700); !s) return s;
  cfg.APIKey = trim(cfg.APIKey);
  cfg.UserEmail = trim(cfg.UserEmail);
  cfg.CredentialStore = trim(cfg.CredentialStore);
  // Replaced whole through a temporary file: a failed write keeps the old key.
  // A linked file (dot files kept in a repository) is written where the link
  // points, so no older copy of the key stays behind there.
  const std::string target = platform::linkTarget(*path);
  if (auto s = platform::replaceFileAtomically(target, encodeConfig(cfg), 0600); !s) return s;
  return platform::setMode(target, 0600);
}

// A legacy local address is passed over only when it comes from the file; the same address in an
// environment variable is used. The result is trimmed but not normalised.
std::string defaultConfigBaseURL(const cliConfig& cfg) {
  if (std::string v = trim(platform::env("QUORVEL_GIT_BASE_URL")); !v.empty()) return v;
  if (std::string v = trim(platform::env("QUORVEL_BASE_URL")); !v.empty()) return v;
  std::string fromFile = trim(cfg.BaseURL);
  if (!fromFile.empty() && !isLegacyLocalBaseURL(fromFile)) return fromFile;
  return defaultBaseURL;
}

std::string baseURLSource(const cliConfig& cfg, bool flagGiven) {
  if (flagGiven) return "--base-url";
  if (!isBlank(platform::env("QUORVEL_GIT_BASE_URL"))) return "QUORVEL_GIT_BASE_URL";
  if (!isBlank(platform::env("QUORVEL_BASE_URL"))) return "QUORVEL_BASE_URL";
  if (!isBlank(cfg.BaseURL) && !isLegacyLocalBaseURL(cfg.BaseURL)) return "the configuration file";
  return "the built-in default";
}

std::string apiKeySource(const cliConfig& cfg, bool flagGiven) {
  if (flagGiven) return "--api-key";
  if (!isBlank(platform::env("QUORVEL_API_KEY"))) return "QUORVEL_API_KEY";
  if (!isBlank(cfg.APIKey)) return "the configuration file";
  // This asks only what the file records; the store itself is not opened, so the answer does not
  // prove that a key is there.
  if (keyInSystemStore(cfg)) return "the system credential store";
  return "nowhere";
}

bool isLegacyLocalBaseURL(const std::string& value) {
  const std::string n = normalizeBaseURL(value);
  return n == "http://127.0.0.1:8083" || n == "http://localhost:8083";
}

// Does not look in the system store: with a key kept there the result is empty, and resolveAPIKey
// fetches it later.
std::string defaultConfigAPIKey(const cliConfig& cfg) {
  if (std::string v = trim(platform::env("QUORVEL_API_KEY")); !v.empty()) return v;
  return trim(cfg.APIKey);
}

// A flag that repeats the configured key counts as found without it. A blank key gives true even
// if no key exists anywhere.
bool keyFoundWithoutFlag(const cliConfig& cfg, const std::string& given) {
  return isBlank(given) || trim(given) == trim(defaultConfigAPIKey(cfg));
}

Status requireAPIKey(const std::string& apiKey) {
  if (isBlank(apiKey)) {
    return fail(
        "missing API key; run quorvel login, quorvel key set <api-key>, set QUORVEL_API_KEY, or pass --api-key");
  }
  return {};
}

std::string normalizeBaseURL(const std::string& raw) {
  std::string s = trim(raw);
  if (s.empty()) s = defaultBaseURL;
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.ends_with("/api")) s.resize(s.size() - 4);
  return s;
}

Status checkServiceRoot(const std::string& root, const std::string& source) {
  if (!holdsUserinfo(root)) return {};
  return fail(fmt::format(
      "the service root URL {}{} holds a user name or password (an @ before the host); quorvel signs in with "
      "its API key: give the root without them",
      withoutUserinfo(trim(root)), source.empty() ? std::string() : " (from " + source + ")"));
}

std::string maskToken(const std::string& token) {
  const std::string t = trim(token);
  // Eight leading and four trailing characters make 12, so only a longer token is shown in part:
  // one of 20 hides its middle 8. A token of 12 or fewer becomes as many stars, and a blank one an
  // empty string.
  if (t.size() > 12) return t.substr(0, 8) + "..." + t.substr(t.size() - 4);
  return std::string(t.size(), '*');
}

}  // namespace quorvel

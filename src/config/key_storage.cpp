// The API key in the system's credential store instead of the configuration
// file, for users who ask for it at sign-in. The file then records the choice
// with its service root and account e-mail, which with the file's own path
// name the stored key; without the request the file is written exactly as it
// always was.
#include <fmt/format.h>

#include "base/quote.h"
#include "base/text.h"
#include "config/config.h"
#include "platform/credential_store.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/terminal.h"

namespace quorvel {

namespace {

constexpr const char* kSystemStore = "system";

using platform::CredentialName;

// The configuration file's own entry, named by the file's absolute path where
// a link there leads (a write lands there too), so that it is found however
// the file is reached.
Result<CredentialName> entryOf(const cliConfig& cfg) {
  auto path = configFilePath();
  if (!path) return fail(path.error());
  auto absolute = platform::absolutePath(*path);
  if (!absolute) return fail(absolute.error());
  return CredentialName{normalizeBaseURL(cfg.BaseURL), trim(cfg.UserEmail),
                        platform::cleanPath(platform::linkTarget(*absolute))};
}

// The entry every configuration signed in to the account shared before each
// had its own: read when a configuration has none yet, and never removed by
// us, since a configuration signed in then may still be reading it.
CredentialName sharedEntry(const CredentialName& own) { return {own.service, own.account, ""}; }

Error storeFailure(const Error& cause) {
  return Error(fmt::format(
      "cannot keep the API key in the system credential store: {}; unset QUORVEL_CREDENTIAL_STORE to keep it in the "
      "configuration file instead",
      cause.message()));
}

// A key the store still holds for a configuration that no longer points to
// it is a secret nobody will remove: say so rather than fail a sign-in that
// has already succeeded.
void eraseOrWarn(const Result<CredentialName>& entry) {
  Status s = entry ? platform::eraseCredential(*entry) : Status(fail(entry.error()));
  if (!s) {
    platform::writeStderr(fmt::format(
        "quorvel: warning: the previous API key stays in the system credential store: {}\n", s.error().message()));
  }
}

}  // namespace

bool keyInSystemStore(const cliConfig& cfg) { return trim(cfg.CredentialStore) == kSystemStore; }

Result<KeyStorage> requestedKeyStorage() {
  const std::string value = trim(platform::env("QUORVEL_CREDENTIAL_STORE"));
  if (value.empty() || value == "file") return KeyStorage::File;
  if (value == kSystemStore) return KeyStorage::System;
  return fail(fmt::format("QUORVEL_CREDENTIAL_STORE must be system or file, not {}", quote(value)));
}

Status checkKeyStorage(KeyStorage storage) {
  if (storage != KeyStorage::System) return {};
  if (auto s = platform::credentialStoreReady(); !s) return fail(storeFailure(s.error()));
  return {};
}

Status saveSignIn(KeyStorage storage, const cliConfig& previous, const cliConfig& cfg) {
  // Before the store: nothing is kept for a root that will not be saved.
  if (auto s = checkServiceRoot(cfg.BaseURL); !s) return s;
  const bool previousInStore = keyInSystemStore(previous);
  if (storage == KeyStorage::File) {
    cliConfig plain = cfg;
    plain.CredentialStore.clear();
    if (auto s = saveConfig(plain); !s) return s;
    if (previousInStore) eraseOrWarn(entryOf(previous));
    return {};
  }

  auto where = entryOf(cfg);
  if (!where) return fail(storeFailure(where.error()));
  // What the store held under this name, to put back if the file cannot be
  // written: a sign-in that fails changes nothing.
  auto old = platform::readCredential(*where);
  if (!old) return fail(storeFailure(old.error()));
  if (auto s = platform::storeCredential(*where, trim(cfg.APIKey)); !s) return fail(storeFailure(s.error()));
  cliConfig recorded = cfg;
  recorded.APIKey.clear();
  recorded.CredentialStore = kSystemStore;
  if (auto s = saveConfig(recorded); !s) {
    if (*old) {
      (void)platform::storeCredential(*where, **old);
    } else {
      (void)platform::eraseCredential(*where);
    }
    return s;
  }
  if (previousInStore) {
    if (auto before = entryOf(previous); !before || *before != *where) eraseOrWarn(before);
  }
  return {};
}

Result<std::string> savedAPIKey(const cliConfig& cfg) {
  if (std::string key = trim(cfg.APIKey); !key.empty() || !keyInSystemStore(cfg)) return key;
  const auto readFailure = [](const Error& e) {
    return e.wrap("cannot read the API key from the system credential store");
  };
  auto own = entryOf(cfg);
  if (!own) return fail(readFailure(own.error()));
  auto stored = platform::readCredential(*own);
  if (!stored) return fail(readFailure(stored.error()));
  if (!*stored) {
    // Signed in before this configuration had an entry of its own: the
    // shared one still works, and a copy of it becomes this file's entry, so
    // that signing out of another configuration cannot take the key away.
    stored = platform::readCredential(sharedEntry(*own));
    if (!stored) return fail(readFailure(stored.error()));
    if (*stored) (void)platform::storeCredential(*own, **stored);
  }
  return *stored ? trim(**stored) : std::string();
}

Status resolveAPIKey(const cliConfig& cfg, std::string& apiKey) {
  if (isBlank(apiKey) && keyInSystemStore(cfg)) {
    auto stored = savedAPIKey(cfg);
    if (!stored) return fail(stored.error());
    apiKey = *stored;
  }
  return requireAPIKey(apiKey);
}

Status forgetStoredKey(const cliConfig& cfg) {
  if (!keyInSystemStore(cfg)) return {};
  const auto removeFailure = [](const Error& e) {
    return e.wrap("cannot remove the API key from the system credential store");
  };
  auto own = entryOf(cfg);
  if (!own) return fail(removeFailure(own.error()));
  if (auto s = platform::eraseCredential(*own); !s) return fail(removeFailure(s.error()));
  // The shared entry may be what another configuration still signs in with:
  // it stays, and the user hears where it is.
  if (auto shared = platform::readCredential(sharedEntry(*own)); shared && *shared) {
    platform::writeStderr(fmt::format(
        "quorvel: warning: the API key saved for {} at {} before each configuration file had an entry of its own "
        "stays in the system credential store, as other configuration files may use it; once none does, remove "
        "it with your keyring manager\n",
        own->account, own->service));
  }
  return {};
}

}  // namespace quorvel

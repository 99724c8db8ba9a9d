// The API key in the system's credential store instead of the configuration
// file, for users who ask for it at sign-in. The file then records the choice
// with its service root and account e-mail, which together name the stored
// key; without the request the file is written exactly as it always was.
#include <fmt/format.h>

#include "base/quote.h"
#include "base/text.h"
#include "config/config.h"
#include "platform/credential_store.h"
#include "platform/env.h"
#include "platform/terminal.h"

namespace quorvel {

namespace {

constexpr const char* kSystemStore = "system";

struct StoreLocation {
  std::string service;
  std::string account;
  bool operator==(const StoreLocation&) const = default;
};

StoreLocation locationOf(const cliConfig& cfg) { return {normalizeBaseURL(cfg.BaseURL), trim(cfg.UserEmail)}; }

Error storeFailure(const Error& cause) {
  return Error(fmt::format(
      "cannot keep the API key in the system credential store: {}; unset QUORVEL_CREDENTIAL_STORE to keep it in the "
      "configuration file instead",
      cause.message()));
}

// A key the store still holds for a configuration that no longer points to
// it is a secret nobody will remove: say so rather than fail a sign-in that
// has already succeeded.
void eraseOrWarn(const StoreLocation& where) {
  if (auto s = platform::eraseCredential(where.service, where.account); !s) {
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
  const bool previousInStore = keyInSystemStore(previous);
  const StoreLocation before = locationOf(previous);
  if (storage == KeyStorage::File) {
    cliConfig plain = cfg;
    plain.CredentialStore.clear();
    if (auto s = saveConfig(plain); !s) return s;
    if (previousInStore) eraseOrWarn(before);
    return {};
  }

  const StoreLocation where = locationOf(cfg);
  // What the store held under this name, to put back if the file cannot be
  // written: a sign-in that fails changes nothing.
  auto old = platform::readCredential(where.service, where.account);
  if (!old) return fail(storeFailure(old.error()));
  if (auto s = platform::storeCredential(where.service, where.account, trim(cfg.APIKey)); !s) {
    return fail(storeFailure(s.error()));
  }
  cliConfig recorded = cfg;
  recorded.APIKey.clear();
  recorded.CredentialStore = kSystemStore;
  if (auto s = saveConfig(recorded); !s) {
    if (*old) {
      (void)platform::storeCredential(where.service, where.account, **old);
    } else {
      (void)platform::eraseCredential(where.service, where.account);
    }
    return s;
  }
  if (previousInStore && before != where) eraseOrWarn(before);
  return {};
}

Result<std::string> savedAPIKey(const cliConfig& cfg) {
  if (std::string key = trim(cfg.APIKey); !key.empty() || !keyInSystemStore(cfg)) return key;
  const StoreLocation where = locationOf(cfg);
  auto stored = platform::readCredential(where.service, where.account);
  if (!stored) return fail(stored.error().wrap("cannot read the API key from the system credential store"));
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
  const StoreLocation where = locationOf(cfg);
  if (auto s = platform::eraseCredential(where.service, where.account); !s) {
    return fail(s.error().wrap("cannot remove the API key from the system credential store"));
  }
  return {};
}

}  // namespace quorvel

#pragma once
// The operating system's own store for secrets: the Credential Manager on
// Windows, the login Keychain on macOS, the Secret Service elsewhere. Nothing
// here is loaded or contacted until one of these functions is called.
#include <optional>
#include <string>

#include "base/error.h"

namespace quorvel::platform {

// Names one stored secret. Each configuration file (`config`, its absolute
// path) has an entry of its own, so that signing out of one leaves another
// signed in to the same account alone. An empty `config` names the entry
// kept for the service and account alone, which every configuration signed
// in to that account shared before.
struct CredentialName {
  std::string service;
  std::string account;
  std::string config;
  bool operator==(const CredentialName&) const = default;
};

// Succeeds when a secret could be stored now, so a caller can find out
// before it does anything that would be left half-done without the store.
Status credentialStoreReady();
// Replaces whatever is stored under the name.
Status storeCredential(const CredentialName& name, const std::string& secret);
// std::nullopt when nothing is stored under the name. The secret's bytes as
// stored, a NUL among them included.
Result<std::optional<std::string>> readCredential(const CredentialName& name);
// Erasing what is not there succeeds.
Status eraseCredential(const CredentialName& name);

}  // namespace quorvel::platform

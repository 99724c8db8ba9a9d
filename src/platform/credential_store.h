#pragma once
// The operating system's own store for secrets: the Credential Manager on
// Windows, the login Keychain on macOS, the Secret Service elsewhere. One
// secret per (service, account) pair; nothing here is loaded or contacted
// until one of these functions is called.
#include <optional>
#include <string>

#include "base/error.h"

namespace quorvel::platform {

// Succeeds when a secret could be stored now, so a caller can find out
// before it does anything that would be left half-done without the store.
Status credentialStoreReady();
// Replaces whatever is stored for the pair.
Status storeCredential(const std::string& service, const std::string& account, const std::string& secret);
// std::nullopt when nothing is stored for the pair.
Result<std::optional<std::string>> readCredential(const std::string& service, const std::string& account);
// Erasing what is not there succeeds.
Status eraseCredential(const std::string& service, const std::string& account);

}  // namespace quorvel::platform

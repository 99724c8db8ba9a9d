#pragma once
// The two flags that say which service to talk to and with what key, defined
// here once for every command that has them: same names, defaults from the
// configuration, help texts, and the key's default never shown.

#include <string>

#include "cli/flags.h"
#include "config/config.h"

namespace quorvel {

inline constexpr const char* kBaseURLFlag = "base-url";
inline constexpr const char* kAPIKeyFlag = "api-key";
inline constexpr const char* kBaseURLHelp = "Git service root URL";
inline constexpr const char* kAPIKeyHelp = "Quorvel API key";

struct ServiceFlags {
  std::string* baseURL;
  std::string* apiKey;
};

// --base-url, defaulting to the configured service root.
std::string* defineBaseURLFlag(FlagSet& flags, const cliConfig& cfg, std::string help = kBaseURLHelp);
// --api-key with the given default (a credential: the listing hides it).
std::string* defineAPIKeyFlag(FlagSet& flags, std::string defaultValue, std::string help = kAPIKeyHelp);
// Both, with their defaults from the configuration (and environment).
ServiceFlags defineServiceFlags(FlagSet& flags, const cliConfig& cfg, std::string baseURLHelp = kBaseURLHelp);

}  // namespace quorvel

/*
 * Registers the service root and key flags on the caller's FlagSet. The pointers handed back refer
 * to values that the FlagSet owns, so a ServiceFlags must not be used after it.
 */
#include "cli/service_flags.h"

#include <utility>

namespace quorvel {

std::string* defineBaseURLFlag(FlagSet& flags, const cliConfig& cfg, std::string help) {
  return flags.stringFlag(kBaseURLFlag, defaultConfigBaseURL(cfg), std::move(help));
}

std::string* defineAPIKeyFlag(FlagSet& flags, std::string defaultValue, std::string help) {
  return flags.credentialFlag(kAPIKeyFlag, std::move(defaultValue), std::move(help));
}

ServiceFlags defineServiceFlags(FlagSet& flags, const cliConfig& cfg, std::string baseURLHelp) {
  return {defineBaseURLFlag(flags, cfg, std::move(baseURLHelp)), defineAPIKeyFlag(flags, defaultConfigAPIKey(cfg))};
}

}  // namespace quorvel

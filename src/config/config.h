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
bool isLegacyLocalBaseURL(const std::string& value);
std::string defaultConfigAPIKey(const cliConfig& cfg);
Status requireAPIKey(const std::string& apiKey);
std::string normalizeBaseURL(const std::string& raw);
std::string maskToken(const std::string& token);

}  // namespace quorvel

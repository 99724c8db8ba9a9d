#pragma once
// UPDATE-RULE.md: the library's maintenance instructions, whose text comes
// from the service. Ensure writes it only when missing; sync brings it to the
// service's current text.

#include <string>

#include "base/error.h"

namespace quorvel {

class apiClient;

inline constexpr const char* kUpdateRuleFileName = "UPDATE-RULE.md";

// The service's template, normalised; an error when it is blank.
Result<std::string> updateRuleTemplate(apiClient& client);
Result<std::string> updateRuleContent(apiClient* client);
// True when the file was written.
Result<bool> writeUpdateRuleDoc(apiClient* client, const std::string& dir, bool overwrite);
Result<bool> ensureUpdateRuleDoc(apiClient* client, const std::string& dir);
Result<bool> syncUpdateRuleDoc(apiClient* client, const std::string& dir);

}  // namespace quorvel

#pragma once
// Masks credentials in a captured prompt before it leaves the machine or
// lands in the local fallback file.

#include <string>
#include <string_view>

namespace quorvel {

struct RedactedPrompt {
  std::string text;
  // True when at least one rule changed the text.
  bool redacted = false;
};

// Applies, in order, five rules: private-key blocks, bearer authorization
// headers, keyword assignments (password=..., token: ...), vendor secret
// keys and the service's own API keys; then the secret detectors of
// secret_detectors.h. Text that is already masked comes back unchanged with
// `redacted` false.
RedactedPrompt redactPromptSecrets(std::string_view prompt);

// The five rules alone: what the detectors add is the difference.
RedactedPrompt redactByRulesOnly(std::string_view prompt);

}  // namespace quorvel

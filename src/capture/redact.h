#pragma once
// Masks credentials in a captured prompt before it leaves the machine or
// lands in the local fallback file.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// What masking would mask in `text`, without the masked text: the kind of
// each secret (a rule's or a detector's name) and its line, counted from 1
// in the text as the masks before it left it (a multi-line private key
// counts as one line for the findings after it). Never the value.
struct SecretFinding {
  std::string_view kind;
  std::size_t line = 0;
};
std::vector<SecretFinding> findSecrets(std::string_view text);
// As findSecrets, keeping only the secrets `reported` says yes to, given
// each one's kind, the text masking replaces (quotes included, where a rule
// takes them) and the rest of its line before and after it. What is masked
// does not change: a secret left out is still masked before the rows after
// it look at the text.
using SecretFilter =
    std::function<bool(std::string_view kind, std::string_view value, std::string_view before, std::string_view after)>;
std::vector<SecretFinding> findSecrets(std::string_view text, const SecretFilter& reported);

// redactPromptSecrets with every rule and detector run whatever the prompt
// holds: what the keyword pre-filter spares must never change the result.
RedactedPrompt redactWithoutPrefilter(std::string_view prompt);

// The five rules alone: what the detectors add is the difference.
RedactedPrompt redactByRulesOnly(std::string_view prompt);

}  // namespace quorvel

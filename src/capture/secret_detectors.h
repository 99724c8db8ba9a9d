#pragma once
// The secrets that prompt masking looks for after its five keyword rules:
// one row per kind and form, kept as data so that a reader can review them
// in one place. docs/secret-detectors.md lists what they cover and what not.

#include <cstddef>
#include <limits>
#include <span>
#include <string_view>

namespace quorvel {

// What a found secret must also satisfy before it is masked. Formats with a
// fixed shape need nothing more; a value that only a name or a flag points
// at can be anything, so it must not look like a placeholder or a piece of
// code, and where such values are usually machine-made, it must look random.
enum class SecretCheck {
  kNone,
  kNotPlaceholder,  // not `$VAR`, `${x}`, `<token>`, `****`, `None`, `os.environ[...]`, ...
  kLooksRandom,     // as above, and at least 8 characters of letters and digits mixed, varied enough
  kJwtHeader,       // segments of at least 11, 11 and 16 bytes; the first decodes to a JSON object naming its algorithm
  kUrlPassword,     // not a placeholder, and the host (`after`) is not one kept for documentation
};

// When a keyword is not enough for the pre-filter: what must follow it.
// The "value" contexts are for rows whose check turns placeholders down:
// they pass over a value that begins as a placeholder does (`$X`, `${X}`,
// `<token>`, `./file`, ...), which the check would turn down anyway, so that
// text that only names secrets compiles fewer expressions.
enum class KeywordContext {
  kAnywhere,
  kWordAssignment,  // a whole word (no word character on either side), white space, then ':' or '='
  // The next four: the rest of a name, a closing quote, white space, then
  kEqualsValue,      // '=', then a value (after white space and a quote) not begun as a placeholder
  kColonValue,       // the same with ':'
  kAssignedKey,      // ':' or '=', then (past `>`, white space and a quote) at least 16 characters of base64
  kRandomValue,      // ':' or '=', then a value (quoted or not) that looks generated
  kQuotedValue,      // as kEqualsValue with ':' or '=', the name ending in a quote and the value begun with one
  kSchemeValue,      // a quote, ':' or '=', a quote, a scheme's name, spaces or tabs, then such a value
  kFlagEqualsValue,  // the rest of the last word of a flag's name, '=', then such a value
  kFlagSpaceValue,   // the same with ' '
  kLineEnd,          // nothing but spaces and tabs to the end of its line
  kQueryValue,       // the end of a parameter's name begun after `?`, `&` or `;` (the keyword ends in '='), then such a
                     // value
  kUserInfo,         // "://", a user part with ':' and '@' before any '/', the password not begun as a placeholder
  kTokenRun,         // at least 8 token characters (letters, digits, `_+/=%-`) right after it
  kJwtSegments,      // at least 8 base64url characters, then `.eyJ`
  kGluedFlag,        // later on its line, ` -p` or a tab and `-p`, then such a value right after it
};

// How long the secret must be, counted in bytes after white space and
// quotes around it are left out. A format of fixed length writes `+` in its
// expression and its length here: a counted repetition such as `{40}` costs
// forty copies of its class to compile and as many states to match.
struct SecretLength {
  std::size_t min = 1;
  std::size_t max = std::numeric_limits<std::size_t>::max();
};

struct SecretDetector {
  std::string_view kind;
  // Space-separated literals (none holds a space); the detector's
  // expressions are compiled and run only when one of them occurs in the
  // prompt, followed as `context` says.
  std::string_view keywords;
  bool keywordsFoldCase;  // compared without regard to ASCII letter case, as the expressions match
  KeywordContext context;
  // RE2 expressions (on bytes: case folds in ASCII only) that match one
  // after the other: `before` names the
  // kind and stays, `secret` is replaced by "[REDACTED]" (surrounding white
  // space and a pair of enclosing quotes stay), `after` stays.
  std::string_view before;
  std::string_view secret;
  std::string_view after;
  SecretCheck check;
  // A made-up secret of this form and how it comes out.
  std::string_view example;
  std::string_view masked;
  SecretLength length = {};
};

// In the order they are applied; a secret an earlier row masked is not
// looked at again.
std::span<const SecretDetector> secretDetectors();

}  // namespace quorvel

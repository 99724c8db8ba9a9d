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
  kSaidValue,       // as kNotPlaceholder, but a number of 4 digits or more counts: a PIN said in a sentence
  kLettersAndDigits,  // as kNotPlaceholder, and both letters and digits
  kBasicCredential,   // base64 of `user:password` in printable ASCII
  // As kNotPlaceholder, and shaped as passwords people type: 6 characters or
  // more with a digit and a lower-case letter or one of `!@#$%^&*+=?~`, or
  // 6 digits or more (not SHA256, AES-256, a year or a word)
  kTypedPassword,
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
  // Space-separated literals (none holds a space or a bracket), of which
  // every match of the row's expressions holds at least one, and that on
  // the line where the match begins (or the next, when the match begins
  // with the line feed): the row is compiled only for a prompt where one of
  // them occurs, and run only on the lines where they do.
  std::string_view keywords;
  bool keywordsFoldCase;  // compared without regard to ASCII letter case, as the expressions match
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

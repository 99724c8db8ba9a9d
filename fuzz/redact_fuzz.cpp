// Redaction keeps valid UTF-8 valid, and reports every change it makes.
#include "base/text.h"
#include "capture/redact.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const auto text = asText(data, size);
  const auto out = quorvel::redactPromptSecrets(text);
  FUZZ_ASSERT(quorvel::isValidUtf8(out.text));
  // Invalid bytes become U+FFFD before masking; that alone is not a redaction.
  if (!out.redacted) FUZZ_ASSERT(out.text == quorvel::sanitizeUtf8(text));
  return 0;
}

// Configuration decoding: whatever decodes is written and read back unchanged.
#include "config/config.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto cfg = quorvel::decodeConfig(asText(data, size));
  if (!cfg) return 0;
  auto again = quorvel::decodeConfig(quorvel::encodeConfig(*cfg));
  FUZZ_ASSERT(again);
  FUZZ_ASSERT(again->BaseURL == cfg->BaseURL && again->APIKey == cfg->APIKey && again->UserEmail == cfg->UserEmail);
  return 0;
}

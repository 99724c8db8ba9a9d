// Hook input to captured event: a captured prompt is masked, valid UTF-8, and
// its line reads back to the same event.
#include "base/json.h"
#include "base/text.h"
#include "capture/hook.h"
#include "fuzz_support.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string input(asText(data, size));
  auto event = promptCaptureEventFromHook([&]() -> Result<std::string> { return input; }, "codex",
                                          std::chrono::system_clock::now());
  if (!event || event->Prompt.empty()) return 0;
  FUZZ_ASSERT(isValidUtf8(event->Prompt));
  const std::string line = writeJson(encodePromptCaptureEvent(*event));
  FUZZ_ASSERT(line.find('\n') == std::string::npos);
  auto back = parseJson(line);
  FUZZ_ASSERT(back && back->is_object());
  FUZZ_ASSERT((*back)["prompt"] == event->Prompt);
  FUZZ_ASSERT(back->contains("redacted") == event->Redacted);
  return 0;
}

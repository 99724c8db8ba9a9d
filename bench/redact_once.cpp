// One redaction in a process of its own, as the capture hook does it: the
// pre-filter, the compilation of what it picked and the masking, once.
//
//   redact-once all|rules|none HOOK.json
//       HOOK.json is the hook's input; its prompt is redacted (all: every
//       rule and detector; rules: the five rules alone; none: not at all,
//       the process and the parse alone, what masking's cost is measured
//       against).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "capture/redact.h"

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "all" && mode != "rules" && mode != "none") {
    std::cerr << "usage: redact-once all|rules|none HOOK.json\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string prompt = nlohmann::json::parse(text.str()).value("prompt", "");
  if (mode == "none") return prompt.empty() ? 1 : 0;
  const auto result = mode == "all" ? quorvel::redactPromptSecrets(prompt) : quorvel::redactByRulesOnly(prompt);
  // Something to show for it, so nothing is optimised away.
  return result.text.empty() && !prompt.empty() ? 1 : 0;
}

// Prompt uploads into a sandbox that keeps its state in a data folder (as
// `quorvel-sandbox --data` does), one after another: does the last upload
// cost what the first did? Prints the median of the first and of the last
// hundred uploads and their ratio.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "api/client.h"
#include "sandbox.h"

using namespace quorvel;

namespace {

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
  constexpr int kWindow = 100;
  if (count < 2 * kWindow) {
    std::fprintf(stderr, "usage: sandbox_state_bench [uploads, at least %d]\n", 2 * kWindow);
    return 2;
  }
  char templ[] = "/tmp/quorvel-bench-state-XXXXXX";
  const std::string dir = mkdtemp(templ);
  {
    sandbox::Options options;
    options.dataDir = dir;
    options.echoOtpToStdout = false;
    sandbox::Sandbox service(options);
    std::string error;
    if (!service.start(&error)) {
      std::fprintf(stderr, "sandbox: %s\n", error.c_str());
      return 1;
    }
    const std::string key = service.issueApiKey(sandbox::kDemoAccount.email);
    // About a kilobyte, as a pasted paragraph is.
    const Json body = {{"prompt", std::string(1000, 'x')}, {"session_id", "bench"}};
    std::vector<double> ms;
    ms.reserve(count);
    for (int i = 0; i < count; ++i) {
      const auto start = std::chrono::steady_clock::now();
      apiClient client(service.baseURL(), key);  // one upload per hook run
      const Status s = client.post("/api/prompts/capture", body, [](const Json&) -> Status { return {}; });
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (!s) {
        std::fprintf(stderr, "upload %d: %s\n", i + 1, s.error().message().c_str());
        return 1;
      }
    }
    const double first = median({ms.begin(), ms.begin() + kWindow});
    const double last = median({ms.end() - kWindow, ms.end()});
    const auto size = [&](const char* name) {
      std::error_code ec;
      const auto n = std::filesystem::file_size(dir + "/" + name, ec);
      return ec ? std::uintmax_t{0} : static_cast<std::uintmax_t>(n);
    };
    std::printf("uploads %d first_median_ms %.3f last_median_ms %.3f ratio %.2f state_bytes %ju journal_bytes %ju\n",
                count, first, last, last / first, size("state.json"), size("state.json.journal"));
    service.stop();
  }
  std::filesystem::remove_all(dir);
  return 0;
}

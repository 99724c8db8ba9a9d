// Time of redactPromptSecrets on ordinary prompt text of several sizes, with
// and without the secret detectors, and on inputs built to make each rule
// and each detector work hard. Every input is generated here,
// deterministically, so runs compare.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capture/redact.h"
#include "capture/secret_detectors.h"
#include "prompt_text.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// What people type at a coding agent: prose, file names, snippets of code
// with assignments and colons, some Chinese, and words such as "token" or
// "key" used in their ordinary sense.
const std::vector<std::string_view>& vocabulary() {
  static const std::vector<std::string_view> words = {
      "please",
      "refactor",
      "the",
      "parser",
      "so",
      "that",
      "it",
      "handles",
      "nested",
      "lists",
      "and",
      "keeps",
      "tests",
      "green",
      "explain",
      "change",
      "in",
      "src/base/json.cpp",
      "function",
      "returns",
      "error",
      "when",
      "input",
      "is",
      "empty",
      "token",
      "list",
      "key",
      "value",
      "map",
      "std::string",
      "const",
      "auto",
      "x",
      "x=1;",
      "if",
      "(n",
      ">",
      "0)",
      "{",
      "}",
      "return",
      "README.md",
      "update",
      "docs",
      "version:",
      "2",
      "build",
      "fails",
      "with",
      "undefined",
      "reference",
      "to",
      "linker",
      "CMakeLists.txt",
      "target",
      "add",
      "a",
      "test",
      "for",
      "this",
      "case",
      "请",
      "帮我",
      "修改",
      "这个",
      "函数",
      "并",
      "补充",
      "单元测试",
      "。",
      "，",
      "why",
      "does",
      "cache",
      "miss",
      "here?",
      "user:",
      "name",
      "email",
      "commit",
      "message",
      "push",
      "branch",
      "main",
      "-",
      "*",
      "#",
      "##",
      "`code`",
      "http://localhost:8080/api",
      "id:",
      "42,",
      "secretary",
      "tokenizer",
      "passwords",
      "keyboard",
      "skip",
      "task-list",
      "monkey",
      "BEGIN",
      "END",
      "PRIVATE",
      "public",
  };
  return words;
}

std::string ordinaryText(std::size_t size) {
  const auto& words = vocabulary();
  std::string out;
  out.reserve(size + 64);
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  std::size_t lineLength = 0;
  while (out.size() < size) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    out += words[(state >> 33) % words.size()];
    lineLength += 8;
    if (lineLength > 90 && ((state >> 20) & 3) == 0) {
      out += '\n';
      lineLength = 0;
    } else {
      out += ' ';
    }
  }
  out.resize(size);
  return out;
}

std::string repeatedTo(std::string_view unit, std::size_t size) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  out.resize(size);
  return out;
}

// Private-key begin lines that no end line ever closes.
std::string unterminatedKeys(std::size_t size) { return repeatedTo("-----BEGIN RSA PRIVATE KEY-----\n", size); }
// One keyword assignment after another, no white space to end a value.
std::string passwordRun(std::size_t size) { return repeatedTo("password=", size); }
// Keyword assignments, one per line: every one of them is a match.
std::string passwordLines(std::size_t size) { return repeatedTo("password=hunter2\n", size); }
// Vendor-like keys far longer than any real one, and prefixes that never
// reach the minimum length.
std::string longVendorTokens(std::size_t size) {
  return repeatedTo("sk-" + std::string(4093, 'a') + " sk-short sk-abcdefghijklmno\n", size);
}

void run(benchmark::State& state, const std::string& input) {
  for (auto _ : state) {
    auto result = quorvel::redactPromptSecrets(input);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}

void BM_Ordinary(benchmark::State& state) {
  static std::string cached;
  const auto size = static_cast<std::size_t>(state.range(0));
  if (cached.size() != size) cached = ordinaryText(size);
  run(state, cached);
}
BENCHMARK(BM_Ordinary)->Arg(1024)->Arg(100 * 1024)->Arg(1 * kMiB)->Arg(10 * kMiB)->Unit(benchmark::kMillisecond);

// The same text through the five rules alone: what the detectors add.
void BM_RulesOnly(benchmark::State& state) {
  static std::string cached;
  const auto size = static_cast<std::size_t>(state.range(0));
  if (cached.size() != size) cached = ordinaryText(size);
  for (auto _ : state) {
    auto result = quorvel::redactByRulesOnly(cached);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_RulesOnly)->Arg(1024)->Arg(100 * 1024)->Arg(1 * kMiB)->Arg(10 * kMiB)->Unit(benchmark::kMillisecond);

// Text about code that names every kind of secret: the pre-filter looks at
// what follows every keyword.
void BM_SecretWords(benchmark::State& state) {
  static std::string cached;
  const auto size = static_cast<std::size_t>(state.range(0));
  if (cached.size() != size) cached = bench::secretWordsPrompt(size);
  run(state, cached);
}
BENCHMARK(BM_SecretWords)->Arg(1024)->Arg(100 * 1024)->Arg(1 * kMiB)->Arg(10 * kMiB)->Unit(benchmark::kMillisecond);

template <std::string (*Make)(std::size_t)>
void BM_Adversarial(benchmark::State& state) {
  static const std::string input = Make(10 * kMiB);
  run(state, input);
}
BENCHMARK(BM_Adversarial<unterminatedKeys>)->Name("BM_UnterminatedKeys/10485760")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Adversarial<passwordRun>)->Name("BM_PasswordRun/10485760")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Adversarial<passwordLines>)->Name("BM_PasswordLines/10485760")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Adversarial<longVendorTokens>)->Name("BM_LongVendorTokens/10485760")->Unit(benchmark::kMillisecond);

// Hard inputs for each detector, made from its own example: the example
// with its secret cut to half (keywords everywhere, hardly a match), what
// stands before its secret repeated with no secret at all (a keyword and
// its separator thousands of times over), and the example with its secret
// run on for 4 KB (matches that stretch).
struct ExampleParts {
  std::string before, secret, after;
};

ExampleParts splitExample(const quorvel::SecretDetector& d) {
  const std::string_view in = d.example, out = d.masked;
  std::size_t head = 0;
  while (head < in.size() && head < out.size() && in[head] == out[head]) ++head;
  std::size_t tail = 0;
  while (tail < in.size() - head && tail < out.size() - head &&
         in[in.size() - 1 - tail] == out[out.size() - 1 - tail]) {
    ++tail;
  }
  return {std::string(in.substr(0, head)), std::string(in.substr(head, in.size() - head - tail)),
          std::string(in.substr(in.size() - tail))};
}

std::string nearMisses(const quorvel::SecretDetector& d) {
  const ExampleParts p = splitExample(d);
  return repeatedTo(p.before + p.secret.substr(0, p.secret.size() / 2) + p.after + "\n", kMiB);
}

std::string keywordRuns(const quorvel::SecretDetector& d) { return repeatedTo(splitExample(d).before, kMiB); }

std::string longRuns(const quorvel::SecretDetector& d) {
  const ExampleParts p = splitExample(d);
  std::string run = p.secret;
  while (run.size() < 4096) run += p.secret;
  return repeatedTo(p.before + run + p.after + "\n", kMiB);
}

void registerDetectorInputs() {
  for (const quorvel::SecretDetector& d : quorvel::secretDetectors()) {
    for (const auto& [form, make] :
         {std::pair{"NearMiss", &nearMisses}, std::pair{"KeywordRun", &keywordRuns}, std::pair{"LongRun", &longRuns}}) {
      benchmark::RegisterBenchmark(("BM_" + std::string(form) + "/" + std::string(d.kind)).c_str(),
                                   [input = make(d)](benchmark::State& state) { run(state, input); })
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerDetectorInputs();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Prompt capture through the binary: `capture -- codex` with a stand-in Codex,
// and the hook as Codex runs it, against the sandbox.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "service_fixture.h"

using namespace quorvel::e2e;
using quorvel::sandbox::ProgrammedReply;

namespace {

constexpr const char* kSecretPrompt = "deploy with password=hunter2 and Authorization: Bearer abc.def";
constexpr const char* kMaskedPrompt = "deploy with password=[REDACTED] and Authorization: Bearer [REDACTED]";
constexpr const char* kInstallNotice =
    "Quorvel 已安装 Codex prompt 捕获 hook。若 Codex 提示需要审核，请在 /hooks 中信任该 hook。\n";
constexpr const char* kMissingKey =
    "quorvel: missing API key; run quorvel login, quorvel key set <api-key>, set QUORVEL_API_KEY, or pass --api-key\n";
// Nothing listens on port 1 of the loopback interface.
constexpr const char* kDeadRoot = "http://127.0.0.1:1";

// Stands in for Codex: records how it was started, then runs the command that
// hooks.json installs for UserPromptSubmit the way Codex does, through a shell
// with Codex's environment and the submitted prompt's JSON on standard input
// (here: whatever the stand-in itself was given).
constexpr const char* kStandIn = R"SH(#!/bin/sh
rec="$STANDIN_RECORD"
# Asked whether it trusts the hook (hooks/list): it does, unless told to
# end without a word or to refuse the question.
if [ "$1" = app-server ]; then
  [ "$STANDIN_TRUST" = silent ] && exit 0
  [ "$STANDIN_TRUST" = refuse ] && echo '{"id":2,"error":{"message":"no such method"}}' && exit 0
  echo '{"id":2,"result":{"data":[{"hooks":[{"eventName":"userPromptSubmit","enabled":true,"trustStatus":"trusted","command":"quorvel capture-hook codex"}]}]}}'
  exit 0
fi
printf '%s\n' "$@" > "$rec/args"
env > "$rec/env"
hooks="${CODEX_HOME:-$HOME/.codex}/hooks.json"
if [ -f "$hooks" ]; then
  cmd=$(sed -n 's/^ *"command": "\(.*capture-hook.*\)",\{0,1\}$/\1/p' "$hooks" | head -n 1)
  if [ -n "$cmd" ]; then
    sh -c "$cmd" > "$rec/hook.out" 2> "$rec/hook.err"
    echo $? > "$rec/hook.status"
  fi
fi
exit "${STANDIN_EXIT:-0}"
)SH";

std::string promptJson(const std::string& prompt) {
  return R"({"session_id":"sess-1","turn_id":"turn-1","transcript_path":"/tmp/t.jsonl","cwd":"/work/app",)"
         R"("hook_event_name":"UserPromptSubmit","model":"gpt-5","permission_mode":"default","prompt":")" +
         prompt + R"("})";
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string envValue(const std::string& envDump, const std::string& name) {
  for (const auto& line : lines(envDump)) {
    if (line.starts_with(name + "=")) return line.substr(name.size() + 1);
  }
  return "<unset>";
}

std::size_t lineCount(const std::string& path) { return exists(path) ? lines(readFile(path)).size() : 0; }

const std::regex kTimestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d))");

class CaptureTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    key = service->issueApiKey(kAlice.email);
    // The stand-in and a `quorvel` for the hook command, first on PATH.
    bin = alice.home() + "/bin";
    record = alice.home() + "/record";
    writeFile(bin + "/codex", kStandIn);
    writeFile(record + "/.keep", "");
    std::filesystem::permissions(bin + "/codex", std::filesystem::perms(0755));
    std::filesystem::create_symlink(quorvelBinary(), bin + "/quorvel");
    alice.vars()["PATH"] = bin + ":" + std::string(std::getenv("PATH"));
    alice.vars()["STANDIN_RECORD"] = record;
    alice.vars()["QUORVEL_API_KEY"] = key;
  }

  std::string captures() const { return alice.home() + "/.quorvel/prompt-captures"; }
  std::string events() const { return captures() + "/events.jsonl"; }
  std::string hooksFile() const { return alice.home() + "/.codex/hooks.json"; }

  // One hook run as Codex starts it, with the wrapper's variables.
  RunResult hook(const std::string& input, std::map<std::string, std::string> env = {},
                 std::vector<std::string> args = {"codex"}) const {
    RunOptions options;
    options.stdinText = input;
    options.env = {{"QUORVEL_CAPTURE_ACTIVE", "1"}};
    for (const auto& [k, v] : env) options.env[k] = v;
    args.insert(args.begin(), "capture-hook");
    return alice.run(args, options);
  }

  std::string key, bin, record;
};

TEST_F(CaptureTest, CaptureRunsCodexWhoseHookUploadsTheMaskedPrompt) {
  RunOptions options;
  options.stdinText = promptJson(kSecretPrompt);
  options.env = {{"QUORVEL_API_KEY", "stale-key"},
                 {"QUORVEL_GIT_BASE_URL", service->baseURL() + "/api//"},
                 {"STANDIN_MARK", "kept"}};
  const auto r =
      alice.run({"capture", "--api-key", " " + key + " ", "--", "codex", "--model", "o3", "--log-dir", "x"}, options);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string(kInstallNotice) + "Quorvel prompt 捕获已启用，将保存到 Quorvel 服务；失败时本地兜底：" +
                       events() + "\n");
  EXPECT_TRUE(exists(hooksFile()));

  // Codex got its own arguments untouched and the capture variables.
  EXPECT_EQ(readFile(record + "/args"), "--no-daemon\n--model\no3\n--log-dir\nx\n");
  const std::string env = readFile(record + "/env");
  EXPECT_EQ(envValue(env, "QUORVEL_CAPTURE_ACTIVE"), "1");
  EXPECT_EQ(envValue(env, "QUORVEL_CAPTURE_TOOL"), "codex");
  EXPECT_EQ(envValue(env, "QUORVEL_CAPTURE_DIR"), captures());
  EXPECT_EQ(envValue(env, "QUORVEL_GIT_BASE_URL"), service->baseURL());
  EXPECT_EQ(envValue(env, "QUORVEL_API_KEY"), key);
  EXPECT_TRUE(std::regex_match(envValue(env, "QUORVEL_CAPTURE_STARTED_AT"), kTimestamp));
  EXPECT_TRUE(std::regex_match(envValue(env, "QUORVEL_CAPTURE_WRAPPER_PID"), std::regex(R"([1-9]\d*)")));
  EXPECT_EQ(envValue(env, "STANDIN_MARK"), "kept");

  // The hook ran silently and the service holds the masked prompt.
  EXPECT_EQ(readFile(record + "/hook.status"), "0\n");
  EXPECT_EQ(readFile(record + "/hook.out"), "");
  EXPECT_EQ(readFile(record + "/hook.err"), "");
  ASSERT_TRUE(eventually([&] { return !service->prompts().empty(); }));
  const auto prompts = service->prompts();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].body, std::string(R"({"prompt":")") + kMaskedPrompt +
                                 R"(","source":"cli","surface":"cli","tool":"codex","target_model":"gpt-5",)"
                                 R"("session_id":"sess-1","turn_id":"turn-1","transcript_path":"/tmp/t.jsonl",)"
                                 R"("permission_mode":"default","cwd":"/work/app","redacted":true})");
  const auto requests = service->requestsTo("POST", "/api/prompts/capture");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("authorization").value_or(""), "Bearer " + key);
  EXPECT_EQ(requests[0].header("content-type").value_or(""), "application/json");
  EXPECT_FALSE(exists(events()));

  // Later runs find the entry: no second notice, the file untouched.
  const std::string installed = readFile(hooksFile());
  const auto again = alice.run({"capture", "codex"}, promptJson("second"));
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.err.find(kInstallNotice), std::string::npos);
  EXPECT_EQ(readFile(hooksFile()), installed);
  EXPECT_TRUE(eventually([&] { return service->prompts().size() == 2; }));
}

TEST_F(CaptureTest, FailedUploadsLandInEventsFile) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<ProgrammedReply> reply;
  };
  ProgrammedReply codeNotZero;
  codeNotZero.body = R"({"code":50001,"msg":"vector store down"})";
  ProgrammedReply idNotString;
  idNotString.body = R"({"code":0,"msg":"ok","data":{"prompt_id":42}})";
  ProgrammedReply serverError;
  serverError.status = 500;
  serverError.body = R"({"code":0,"msg":"oops"})";
  const Case cases[] = {
      {"service down", {{"QUORVEL_GIT_BASE_URL", kDeadRoot}}, std::nullopt},
      {"key refused", {{"QUORVEL_API_KEY", "qvk_not_a_real_key_000"}}, std::nullopt},
      {"no key anywhere", {{"QUORVEL_API_KEY", " "}}, std::nullopt},
      {"code not zero", {}, codeNotZero},
      {"prompt_id not a string", {}, idNotString},
      {"status 500", {}, serverError},
  };
  for (const Case& c : cases) {
    service->clearPrograms();
    if (c.reply) service->program("POST", "/api/prompts/capture", *c.reply);
    const std::string dir = alice.work() + "/" + c.name;
    auto env = c.env;
    env["QUORVEL_CAPTURE_DIR"] = dir;
    const auto r = hook(promptJson(kSecretPrompt), env);
    EXPECT_EQ(r.exitCode, 0) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_TRUE(eventually([&] { return lineCount(dir + "/events.jsonl") > 0; })) << c.name;
    const auto got = lines(readFile(dir + "/events.jsonl"));
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_NE(got[0].find(std::string(R"("prompt":")") + kMaskedPrompt + R"(","redacted":true})"), std::string::npos)
        << c.name << ": " << got[0];
  }
  EXPECT_TRUE(service->prompts().empty());
}

TEST_F(CaptureTest, SlowServiceGetsThePromptAfterTheHookHasEnded) {
  ProgrammedReply slow;
  slow.delayOnly = true;
  // Held until the test lets it go: however slow the machine, the hook
  // ends while the service still sits on the upload.
  slow.delay = std::chrono::minutes(10);
  service->program("POST", "/api/prompts/capture", slow);
  const auto r = hook(promptJson(kSecretPrompt));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out + r.err, "");
  // The hook did not wait for the service's answer...
  EXPECT_TRUE(service->prompts().empty());
  service->releaseDelays();
  // ...and the upload still arrives, once, with nothing kept locally.
  ASSERT_TRUE(eventually([&] { return !service->prompts().empty(); }));
  EXPECT_EQ(service->prompts().size(), 1u);
  EXPECT_TRUE(service->prompts()[0].body.starts_with(std::string(R"({"prompt":")") + kMaskedPrompt));
  EXPECT_FALSE(exists(events()));
}

TEST_F(CaptureTest, ServiceThatNeverAnswersCostsTheHookNothingAndTheEventIsKept) {
  // A listening socket that never accepts: connecting succeeds, no reply ever
  // comes. Closing it later resets the waiting connection.
  LoopbackListener listener;
  const std::string root = listener.url();

  const auto r = hook(promptJson(kSecretPrompt), {{"QUORVEL_GIT_BASE_URL", root}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out + r.err, "");
  // The hook ended while its upload could not have had an answer: nothing
  // is kept yet, the event still waits in its pending file. (How long the
  // hook takes is measured in make bench, not here.)
  EXPECT_FALSE(exists(events()));
  std::size_t pendingEvents = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(captures() + "/pending", ec)) {
    pendingEvents += e.path().extension() == ".event" ? 1 : 0;
  }
  EXPECT_EQ(pendingEvents, 1u);

  listener.close();
  ASSERT_TRUE(eventually([&] { return lineCount(events()) > 0; }));
  const auto got = lines(readFile(events()));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find(kMaskedPrompt), std::string::npos);
  EXPECT_TRUE(service->prompts().empty());
}

TEST_F(CaptureTest, EventLinesAreExact) {
  alice.vars()["QUORVEL_GIT_BASE_URL"] = kDeadRoot;
  ASSERT_EQ(hook(promptJson("  <b>x</b> & y  ")).exitCode, 0);
  ASSERT_TRUE(eventually([&] { return lineCount(events()) == 1; }));
  ASSERT_EQ(
      hook(R"({"prompt":"plain","Model":null})", {{"QUORVEL_CAPTURE_TOOL", "ignored"}}, {"/opt/bin/Codex"}).exitCode,
      0);
  ASSERT_TRUE(eventually([&] { return lineCount(events()) == 2; }));
  ASSERT_EQ(hook(R"({"prompt":"other tool"})", {}, {"C:\\tools\\Gemini"}).exitCode, 0);
  ASSERT_TRUE(eventually([&] { return lineCount(events()) == 3; }));
  const auto got = lines(readFile(events()));
  ASSERT_EQ(got.size(), 3u);
  std::vector<std::string> expected = {
      R"(","tool":"codex","source":"UserPromptSubmit","session_id":"sess-1","turn_id":"turn-1","cwd":"/work/app",)"
      R"("model":"gpt-5","permission_mode":"default","transcript_path":"/tmp/t.jsonl",)"
      R"("prompt":"\u003cb\u003ex\u003c/b\u003e \u0026 y"})",
      R"(","tool":"codex","source":"UserPromptSubmit","prompt":"plain"})",
      R"(","tool":"gemini","source":"UserPromptSubmit","prompt":"other tool"})",
  };
  for (std::size_t i = 0; i < got.size(); ++i) {
    const std::string head = R"({"captured_at":")";
    ASSERT_TRUE(got[i].starts_with(head)) << got[i];
    const auto end = got[i].find('"', head.size());
    EXPECT_TRUE(std::regex_match(got[i].substr(head.size(), end - head.size()), kTimestamp)) << got[i];
    EXPECT_EQ(got[i].substr(end), expected[i]);
  }
  EXPECT_TRUE(readFile(events()).ends_with("}\n"));
  EXPECT_EQ(fileMode(events()), 0600u);
  EXPECT_EQ(fileMode(captures()), 0700u);
  EXPECT_EQ(fileMode(alice.home() + "/.quorvel"), 0700u);
}

TEST_F(CaptureTest, GateOpensOnlyForExactlyOne) {
  // Run the hook with a file on standard input and `cat` after it: whatever
  // the hook leaves unread comes out of `cat`.
  const std::string input = alice.work() + "/input.json";
  writeFile(input, promptJson("gated"));
  const std::string script = "{ quorvel capture-hook codex; cat; } < '" + input + "'";
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("0"),
        std::optional<std::string>("true"), std::optional<std::string>(" 1"), std::optional<std::string>("1 ")}) {
    RunOptions options;
    options.env = {{"QUORVEL_GIT_BASE_URL", kDeadRoot}};
    if (value) options.env["QUORVEL_CAPTURE_ACTIVE"] = *value;
    const auto r = alice.runProgram("/bin/sh", {"-c", script}, options);
    const std::string shown = value ? "\"" + *value + "\"" : "unset";
    EXPECT_EQ(r.exitCode, 0) << shown;
    EXPECT_EQ(r.out, promptJson("gated")) << shown;
    EXPECT_EQ(r.err, "") << shown;
  }
  EXPECT_FALSE(exists(events()));

  // --always captures whatever the variable says, and reads the input.
  RunOptions options;
  options.env = {{"QUORVEL_GIT_BASE_URL", kDeadRoot}, {"QUORVEL_CAPTURE_ACTIVE", "0"}};
  const auto r =
      alice.runProgram("/bin/sh", {"-c", "{ quorvel capture-hook --always codex; cat; } < '" + input + "'"}, options);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(eventually([&] { return lineCount(events()) == 1; }));
}

TEST_F(CaptureTest, InputsThatCaptureNothing) {
  for (const std::string& input :
       {std::string(R"({"hook_event_name":"userpromptsubmit","prompt":"x"})"), std::string(R"({"prompt":" \n\t "})"),
        std::string(""), std::string("not json"), std::string(R"({"prompt":7})")}) {
    const auto r = hook(input, {{"QUORVEL_GIT_BASE_URL", kDeadRoot}});
    EXPECT_EQ(r.exitCode, 0) << input;
    EXPECT_EQ(r.out + r.err, "") << input;
  }
  EXPECT_FALSE(exists(events()));
  EXPECT_TRUE(service->requestsTo("POST", "/api/prompts/capture").empty());
  // Without the event name the input counts as a prompt submission.
  ASSERT_EQ(hook(R"({"prompt":" trimmed "})").exitCode, 0);
  ASSERT_TRUE(eventually([&] { return !service->prompts().empty(); }));
  const auto prompts = service->prompts();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_TRUE(prompts[0].body.starts_with(R"({"prompt":"trimmed","source":"cli")")) << prompts[0].body;
}

TEST_F(CaptureTest, DebugSwitchShowsSwallowedErrors) {
  const auto down = hook(promptJson("x"), {{"QUORVEL_GIT_BASE_URL", kDeadRoot}, {"QUORVEL_CAPTURE_DEBUG", "1"}});
  EXPECT_EQ(down.exitCode, 0);
  EXPECT_EQ(down.out, "");
  ASSERT_EQ(lines(down.err).size(), 1u) << down.err;
  EXPECT_TRUE(down.err.starts_with("quorvel prompt capture hook: Post \"http://127.0.0.1:1/api/prompts/capture\": "))
      << down.err;
  const auto bad = hook("{", {{"QUORVEL_CAPTURE_DEBUG", "1"}});
  EXPECT_EQ(bad.exitCode, 0);
  EXPECT_TRUE(bad.err.starts_with("quorvel prompt capture hook: ")) << bad.err;
  // Only exactly "1" switches it on.
  const auto quiet = hook("{", {{"QUORVEL_CAPTURE_DEBUG", "true"}});
  EXPECT_EQ(quiet.err, "");
}

TEST_F(CaptureTest, OnlyAMalformedCommandLineFails) {
  const auto r = hook(promptJson("x"), {}, {"--bogus"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("flag provided but not defined: -bogus\nUsage of capture-hook:\n")) << r.err;
}

TEST_F(CaptureTest, ConcurrentHooksAppendWholeLines) {
  // Fifty hooks at once, each with a prompt long enough that interleaved
  // writes would show.
  std::string script;
  for (int i = 0; i < 50; ++i) {
    const std::string file = alice.work() + "/in" + std::to_string(i) + ".json";
    writeFile(file, promptJson("prompt-" + std::to_string(i) + "-" + std::string(3000, 'a' + i % 26)));
    script += "quorvel capture-hook codex < '" + file + "' &\n";
  }
  script += "wait\n";
  RunOptions options;
  options.env = {{"QUORVEL_GIT_BASE_URL", kDeadRoot}, {"QUORVEL_CAPTURE_ACTIVE", "1"}};
  const auto r = alice.runProgram("/bin/sh", {"-c", script}, options);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(eventually([&] { return lineCount(events()) >= 50; }));
  const std::string text = readFile(events());
  const auto got = lines(text);
  ASSERT_EQ(got.size(), 50u);
  std::set<std::string> seen;
  const std::regex line(R"(\{"captured_at":"[^"]+","tool":"codex",.*"prompt":"(prompt-\d+)-([a-z])\2{2999}"\})");
  for (const auto& l : got) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l.substr(0, 200);
    seen.insert(m[1]);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST_F(CaptureTest, ChecksComeInOrderAndStopBeforeCodex) {
  RunOptions noKey;
  noKey.unset = {"QUORVEL_API_KEY"};
  auto r = alice.run({"capture"}, noKey);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, kMissingKey);

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"capture"}, "quorvel: usage: quorvel capture [--log-dir dir] -- codex [codex-args...]\n"},
      {{"capture", "--"}, "quorvel: usage: quorvel capture [--log-dir dir] -- codex [codex-args...]\n"},
      {{"capture", "--", "gemini"},
       "quorvel: unsupported capture target \"gemini\"; currently use: quorvel capture -- codex [args...]\n"},
      {{"capture", "codex.exe"},
       "quorvel: unsupported capture target \"codex.exe\"; currently use: quorvel capture -- codex [args...]\n"},
      // Codex's shared server would run the hook, with its own environment.
      {{"capture", "--", "codex", "--remote", "ws://127.0.0.1:9"},
       "quorvel: capture cannot follow a Codex connected to a remote app server (--remote): its hooks run in that "
       "server, with that server's environment; run quorvel capture -- codex without --remote\n"},
      {{"capture", "codex", "app-server", "daemon", "start"},
       "quorvel: capture cannot follow codex app-server: it starts a Codex server that other sessions share and that "
       "outlives this one; run quorvel capture -- codex [args...] for one session\n"},
  };
  for (const Case& c : cases) {
    r = alice.run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(exists(alice.home() + "/.codex"));
  EXPECT_FALSE(exists(record + "/args"));

  // A hook file that cannot be understood stops the launch, and stays as it was.
  writeFile(hooksFile(), R"({"hooks":[]})");
  r = alice.run({"capture", "codex"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "quorvel: " + hooksFile() + " has invalid hooks field; expected object\n");
  EXPECT_EQ(readFile(hooksFile()), R"({"hooks":[]})");
  EXPECT_FALSE(exists(record + "/args"));
}

TEST_F(CaptureTest, NoInstallNeitherReadsNorCreatesTheHookFile) {
  auto r = alice.run({"capture", "--no-install", "--log-dir", "logs", bin + "/codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(exists(hooksFile()));
  EXPECT_EQ(r.err, "Quorvel prompt 捕获已启用，将保存到 Quorvel 服务；失败时本地兜底：" + alice.work() +
                       "/logs/events.jsonl\n");
  EXPECT_EQ(envValue(readFile(record + "/env"), "QUORVEL_CAPTURE_DIR"), alice.work() + "/logs");

  writeFile(hooksFile(), "not json");
  r = alice.run({"capture", "--no-install", "codex"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  r = alice.run({"capture", "codex"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("quorvel: failed to parse " + hooksFile() + ": ")) << r.err;
}

// A Codex that cannot say whether it will run the hook: the session goes on,
// and the user is told why capture may be off and what to choose.
TEST_F(CaptureTest, AnUnansweredTrustQuestionIsSaid) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"silent", "（Codex ended without an answer）"},
                                                                  {"refuse", "（hooks/list: no such method）"}};
  for (const auto& [how, why] : cases) {
    RunOptions options;
    options.env = {{"STANDIN_TRUST", how}};
    const auto r = alice.run({"capture", "codex"}, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Quorvel：无法确认 Codex 是否会运行 prompt 捕获 hook" + why), std::string::npos) << r.err;
    EXPECT_TRUE(exists(record + "/args")) << how;
  }
}

// doctor reads the installed hook's program: one that has moved (or a
// folder where it was) cannot run, and capture rewrites it.
TEST_F(CaptureTest, DoctorNamesAHookProgramThatIsGone) {
  ASSERT_EQ(alice.run({"capture", "codex"}).exitCode, 0);
  const std::string installed = readFile(hooksFile());
  const std::string program = std::filesystem::canonical(quorvelBinary()).string();
  ASSERT_NE(installed.find(program), std::string::npos) << installed;
  std::filesystem::create_directories(alice.home() + "/folder/quorvel");
  for (const std::string& where : {alice.home() + "/moved/quorvel", alice.home() + "/folder/quorvel"}) {
    std::string text = installed;
    text.replace(text.find(program), program.size(), where);
    writeFile(hooksFile(), text);
    const auto r = alice.run({"doctor"});
    EXPECT_NE(r.out.find("✘ Codex hook: installed: " + where + " capture-hook codex, but " + where + " is gone"),
              std::string::npos)
        << r.out;
  }
}

// doctor asks about trust only where there is both a Codex and a hook to
// ask about, and names Codex's shared server when it carries capture's
// switch (it would capture every session that uses it).
TEST_F(CaptureTest, DoctorOnTrustAndTheSharedServer) {
  auto r = alice.run({"doctor"});
  EXPECT_NE(r.out.find("Codex hook: not installed"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Codex hook trust"), std::string::npos) << r.out;

  struct Case {
    bool captured;
    std::string line;
  };
  for (const Case& c : {Case{true, "runs with capture's variables"}, Case{false, ", without capture's variables"}}) {
    const pid_t server = fork();
    if (server == 0) {
      if (c.captured) setenv("QUORVEL_CAPTURE_ACTIVE", "1", 1);
      execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(server, 0);
    // Its environment is the new program's once exec has happened.
    const std::string cmdline = "/proc/" + std::to_string(server) + "/cmdline";
    for (int i = 0; i < 6000 && readFile(cmdline).rfind("sleep", 0) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    writeFile(alice.home() + "/.codex/app-server-daemon/daemon.pid", R"({"pid":)" + std::to_string(server) + "}");
    r = alice.run({"doctor"});
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    EXPECT_NE(r.out.find("Codex server: pid " + std::to_string(server) + (c.captured ? " " : "") + c.line),
              std::string::npos)
        << r.out;
  }
}

TEST_F(CaptureTest, CodexFailureBecomesExitStatusError) {
  RunOptions options;
  options.env = {{"STANDIN_EXIT", "3"}};
  auto r = alice.run({"capture", "--no-install", "codex"}, options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.ends_with("\nquorvel: exit status 3\n")) << r.err;

  options.env = {{"PATH", "/nonexistent"}};
  r = alice.run({"capture", "--no-install", "codex"}, options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.ends_with("quorvel: exec: \"codex\": executable file not found in $PATH\n")) << r.err;
}

}  // namespace

// A key saved by sign-in stays out of the agent's environment, where every
// command the agent runs (and the model, asked to print it) would see it: the
// hook reads it where it is saved. Only a key given for this run goes in.
TEST_F(CaptureTest, ASavedKeyStaysOutOfTheAgentsEnvironment) {
  alice.vars().erase("QUORVEL_API_KEY");
  loginAs(alice, kAlice);
  RunOptions options;
  options.stdinText = promptJson("from a saved key");
  const auto r = alice.run({"capture", "--", "codex"}, options);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string env = readFile(record + "/env");
  EXPECT_EQ(envValue(env, "QUORVEL_API_KEY"), "<unset>");
  EXPECT_EQ(envValue(env, "QUORVEL_CAPTURE_ACTIVE"), "1");
  EXPECT_EQ(envValue(env, "QUORVEL_GIT_BASE_URL"), service->baseURL());
  const std::string saved = readFile(configPath(alice));
  EXPECT_EQ(env.find(saved.substr(saved.find("qvk_"), 12)), std::string::npos);
  // The hook still signs its upload with the saved key.
  EXPECT_EQ(readFile(record + "/hook.status"), "0\n");
  ASSERT_TRUE(eventually([&] { return !service->prompts().empty(); }));

  // Given for this run, by environment: the hook has no other way to it.
  options.env["QUORVEL_API_KEY"] = key;
  ASSERT_EQ(alice.run({"capture", "--", "codex"}, options).exitCode, 0);
  EXPECT_EQ(envValue(readFile(record + "/env"), "QUORVEL_API_KEY"), key);
}

#include "capture/capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "base/quote.h"
#include "base/text.h"
#include "capture/codex_hooks.h"
#include "capture/codex_session.h"
#include "capture/hook.h"
#include "capture/spool.h"
#include "cli/flags.h"
#include "cli/service_flags.h"
#include "config/config.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace quorvel {

std::vector<std::string> appendCaptureEnv(const std::vector<std::string>& base,
                                          const std::map<std::string, std::string>& values) {
  std::vector<std::string> out;
  out.reserve(base.size() + values.size());
  for (const std::string& entry : base) {
    const std::string name = entry.substr(0, entry.find('='));
    if (!values.contains(name)) out.push_back(entry);
  }
  for (const auto& [name, value] : values) out.push_back(name + "=" + value);
  return out;
}

namespace {

// Installs the hook naming this program by its path. The install notice
// goes with a new entry; a replaced one gets its own, since Codex will ask
// for a review again.
Result<bool> installCaptureHook() {
  const HookShells shells = hostHookShells();
  const std::string self = platform::currentExecutable();
  std::optional<std::string> command = promptCaptureHookCommandFor(self, shells);
  if (!command) {
    platform::writeStderr(
        fmt::format("Quorvel：无法在 Codex 的 hook 命令中安全地写出本程序的路径 {}，hook 命令只写程序名 quorvel，"
                    "Codex 须能在 PATH 上找到它。\n",
                    quote(self)));
    command = kPromptCaptureHookCommand;
  }
  auto outcome = ensureCodexPromptCaptureHookCommand(*command, shells);
  if (!outcome) return fail(outcome.error());
  if (!outcome->written) return false;
  if (outcome->replaced.empty()) {
    platform::writeStderr(
        "Quorvel 已安装 Codex prompt 捕获 hook。若 Codex 提示需要审核，请在 /hooks 中信任该 hook。\n");
  } else if (outcome->replaced == kPromptCaptureHookCommand) {
    platform::writeStderr(fmt::format(
        "Quorvel 已将 Codex 的 prompt 捕获 hook 改为按路径运行本程序：{}。hook 的定义变了，Codex 会要求重新审核，"
        "请选择“Trust all and continue”。\n",
        *command));
  } else {
    platform::writeStderr(fmt::format(
        "Quorvel：prompt 捕获 hook 原来运行的程序已不在（{}），已改为：{}。hook 的定义变了，Codex 会要求重新审核，"
        "请选择“Trust all and continue”。\n",
        outcome->replaced, *command));
  }
  return true;
}

// Where the hook marks that it ran in the session this wrapper started.
std::string hookRunMark(const std::string& dir) {
  return platform::joinPath(platform::joinPath(dir, "sessions"), std::to_string(platform::processId()));
}

// Codex's session transcripts (name and size): one that appears or grows
// tells that a prompt was submitted. Codex writes none for a session where
// nothing was asked.
std::vector<platform::FileEntry> codexTranscripts() {
  auto home = codexHomeDir();
  if (!home) return {};
  auto files = platform::listFiles(platform::joinPath(*home, "sessions"));
  std::erase_if(files, [](const platform::FileEntry& f) { return !f.path.ends_with(".jsonl"); });
  std::ranges::sort(files, {}, &platform::FileEntry::path);
  return files;
}

}  // namespace

Status captureSyncCmd(const std::vector<std::string>& args) {
  const cliConfig cfg = loadConfigQuiet();
  FlagSet flags("capture sync");
  const ServiceFlags service = defineServiceFlags(flags, cfg, "Quorvel Git service root URL");
  std::string* logDir =
      flags.stringFlag("log-dir", "", "prompt capture output dir; default env or ~/.quorvel/prompt-captures");
  flags.parseOrExit(args);
  if (auto s = resolveAPIKey(cfg, *service.apiKey); !s) return s;
  if (!flags.args().empty()) return fail("usage: quorvel capture sync [--log-dir dir]");
  auto dir = resolvePromptCaptureDir(*logDir);
  if (!dir) return fail(dir.error());

  Result<apiClient> client = newAPIClient(*service.baseURL, *service.apiKey);
  CaptureDelivery delivery(*dir, client);
  // An uploader a hook started a moment ago is usually about to finish: its
  // events are waited for, a bounded time, rather than reported as left.
  delivery.waitForHeld(kSyncWaitForUploaders, [] {
    platform::writeStderr(fmt::format("quorvel: 另一进程正在上传 prompt 捕获事件，最多等待 {} 秒（Ctrl-C 可停止）……\n",
                                      std::chrono::duration_cast<std::chrono::seconds>(kSyncWaitForUploaders).count()));
  });
  const CaptureDeliveryReport report = delivery.sendBacklog(SIZE_MAX, true);
  for (const std::string& warning : report.warnings) platform::writeStderr(fmt::format("quorvel: 警告：{}\n", warning));
  if (report.setAside > 0) {
    platform::writeStderr(fmt::format("quorvel: 警告：服务拒绝了 {} 条 prompt 捕获事件，已移到 {}，不再上传：{}\n",
                                      report.setAside, refusedEventsPath(*dir), report.refusal.error().message()));
  }
  platform::writeStdout(fmt::format("已上传 {} 条 prompt 捕获事件，剩余 {} 条\n", report.sent, report.left));
  // A failure of sync's own (the kept events unreadable, their turn not to
  // be had) is one, also with nothing counted as left.
  if (report.left == 0 && !report.error) return fail(report.error.error());
  if (report.left == 0) return {};
  if (!report.error) {
    return fail(fmt::format("仍有 {} 条 prompt 捕获事件未上传：{}", report.left, report.error.error().message()));
  }
  return fail(fmt::format("仍有 {} 条 prompt 捕获事件未上传：另一进程正在上传", report.left));
}

Status captureCmd(const std::vector<std::string>& args) {
  // `sync` is no capture target (only codex is), so the word is free for this.
  if (!args.empty() && args[0] == "sync") return captureSyncCmd({args.begin() + 1, args.end()});
  const cliConfig cfg = loadConfigQuiet();
  FlagSet flags("capture");
  const ServiceFlags service = defineServiceFlags(flags, cfg, "Quorvel Git service root URL");
  std::string* logDir =
      flags.stringFlag("log-dir", "", "local fallback output dir; default ~/.quorvel/prompt-captures");
  bool* noInstall =
      flags.boolFlag("no-install", false, "do not install the Codex UserPromptSubmit hook before launching");
  flags.parseOrExit(args);

  // A key given for this run (flag or environment) reaches the hook only
  // through Codex's environment. One saved in the file or the system store
  // the hook reads where it is: then it stays out of the environment that
  // every command the agent runs, and the model itself, can see.
  const std::string given = trim(*service.apiKey);
  const bool keyForThisRun =
      !isBlank(platform::env("QUORVEL_API_KEY")) || (!given.empty() && given != trim(cfg.APIKey));
  if (auto s = resolveAPIKey(cfg, *service.apiKey); !s) return s;
  const std::vector<std::string>& rest = flags.args();
  if (rest.empty()) return fail("usage: quorvel capture [--log-dir dir] -- codex [codex-args...]");
  const std::string& target = rest[0];
  const std::string tool = toLower(lastPathElement(target));
  if (tool != "codex") {
    return fail(
        fmt::format("unsupported capture target {}; currently use: quorvel capture -- codex [args...]", quote(target)));
  }
  // The root goes into Codex's environment, where every program Codex
  // starts can read it: a password in it would go along.
  if (auto s = checkServiceRoot(normalizeBaseURL(*service.baseURL)); !s) return s;
  const std::vector<std::string> userArgs(rest.begin() + 1, rest.end());
  auto codexArgs = codexCaptureArgs(userArgs);
  if (!codexArgs) return fail(codexArgs.error());
  auto dir = resolvePromptCaptureDir(*logDir);
  if (!dir) return fail(dir.error());

  if (!*noInstall) {
    auto installed = installCaptureHook();
    if (!installed) return fail(installed.error());
  }

  std::map<std::string, std::string> captureVars = {
      {"QUORVEL_CAPTURE_ACTIVE", "1"},
      {"QUORVEL_CAPTURE_TOOL", tool},
      {"QUORVEL_CAPTURE_DIR", *dir},
      {"QUORVEL_CAPTURE_STARTED_AT", platform::rfc3339Nano(std::chrono::system_clock::now())},
      {"QUORVEL_CAPTURE_WRAPPER_PID", std::to_string(platform::processId())},
      {"QUORVEL_GIT_BASE_URL", normalizeBaseURL(*service.baseURL)},
  };
  if (keyForThisRun) captureVars.emplace("QUORVEL_API_KEY", trim(*service.apiKey));
  // cmd.exe, one of the shells Codex runs hooks with on Windows, would
  // otherwise look for a program in the session's folder before PATH.
  if (hostHookShells() == HookShells::windows) captureVars.emplace("NoDefaultCurrentDirectoryInExePath", "1");
  const std::vector<std::string> base = platform::environment();

  // Whether Codex will run the hook, asked before the session (in Codex's
  // own environment, without capture's variables: the server it starts for
  // the question ends with it).
  const bool exec = codexSubcommand(userArgs) == "exec" || codexSubcommand(userArgs) == "e";
  if (!hasArgument(userArgs, "--dangerously-bypass-hook-trust")) {
    auto cwd = platform::absolutePath(".");
    const HookTrustReport trust = askCodexHookTrust(target, cwd ? *cwd : ".", base);
    if (!trust.startFailed) platform::writeStderr(hookTrustNotice(trust, exec));
  }

  platform::RunOptions options;
  options.environment = appendCaptureEnv(base, captureVars);
  const std::string mark = hookRunMark(*dir);
  (void)platform::removeFile(mark);
  const auto transcriptsBefore = codexTranscripts();

  platform::writeStderr(fmt::format("Quorvel prompt 捕获已启用，将保存到 Quorvel 服务；失败时本地兜底：{}\n",
                                    platform::joinPath(*dir, "events.jsonl")));
  Status ended = platform::runInherited(target, *codexArgs, options);

  // The hook leaves the mark on its first run in this session.
  const auto markKind = platform::entryKind(mark);
  const bool hookRan = markKind && *markKind == platform::EntryKind::File;
  (void)platform::removeFile(mark);
  if (!hookRan && codexTranscripts() != transcriptsBefore) {
    platform::writeStderr(
        "Quorvel：本次 Codex 会话提交了 prompt，但 prompt 捕获 hook 没有运行，这些 prompt 没有被捕获。"
        "运行 quorvel doctor 查看原因。\n");
  }
  return ended;
}

}  // namespace quorvel

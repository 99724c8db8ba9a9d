#include "capture/capture.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>

#include "base/quote.h"
#include "base/text.h"
#include "capture/codex_hooks.h"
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
  auto dir = resolvePromptCaptureDir(*logDir);
  if (!dir) return fail(dir.error());

  if (!*noInstall) {
    auto installed = ensureCodexPromptCaptureHook();
    if (!installed) return fail(installed.error());
    if (*installed) {
      platform::writeStderr(
          "Quorvel 已安装 Codex prompt 捕获 hook。若 Codex 提示需要审核，请在 /hooks 中信任该 hook。\n");
    }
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
  platform::RunOptions options;
  options.environment = appendCaptureEnv(platform::environment(), captureVars);

  platform::writeStderr(fmt::format("Quorvel prompt 捕获已启用，将保存到 Quorvel 服务；失败时本地兜底：{}\n",
                                    platform::joinPath(*dir, "events.jsonl")));
  return platform::runInherited(target, {rest.begin() + 1, rest.end()}, options);
}

}  // namespace quorvel

/*
 * Prepares the command line of a captured Codex session and finds out whether Codex will run the
 * capture hook in it. The argument functions rest on one split of the words, made by
 * firstPositional: Codex's own options, then the sub-command with what follows it. The trust
 * question is a short dialogue with a `codex app-server` process, one JSON message per line, whose
 * list of hooks is condensed into a single HookTrustReport. hookTrustNotice later turns that
 * report's state, folder and detail into the text for the user. Nothing is kept between calls.
 */
#include "capture/codex_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "base/json.h"
#include "base/text.h"
#include "capture/codex_hooks.h"
#include "platform/process.h"

namespace quorvel {

namespace {

// Codex's options that take a value: the word after them is no sub-command.
constexpr std::array kValueOptions = {"-c",
                                      "--config",
                                      "--enable",
                                      "--disable",
                                      "--remote",
                                      "--remote-auth-token-env",
                                      "-i",
                                      "--image",
                                      "-m",
                                      "--model",
                                      "--local-provider",
                                      "-p",
                                      "--profile",
                                      "-s",
                                      "--sandbox",
                                      "-C",
                                      "--cd",
                                      "--add-dir",
                                      "-a",
                                      "--ask-for-approval"};

// Only a whole word matches: `--model=x` carries its value itself, so the word after it is not
// skipped.
bool takesValue(const std::string& arg) { return std::ranges::find(kValueOptions, arg) != kValueOptions.end(); }

// The index of the first word that is not an option, or args.size().
std::size_t firstPositional(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The word after `--` is positional even when it starts with a dash; a trailing `--` leaves
    // none.
    if (a == "--") return i + 1 < args.size() ? i + 1 : args.size();
    if (!a.starts_with("-") || a == "-") return i;
    // Steps over the value: in {"-m", "exec", "resume"} the result is 2, so resume is the
    // sub-command. An option that lacks its value at the end only ends the loop.
    if (takesValue(a)) ++i;
  }
  return args.size();
}

// Timing of the trust question: Codex's server answers in well under a
// second; a machine under load gets ample room before capture goes on
// without knowing.
constexpr std::chrono::seconds kTrustQuestionTimeout{20};

}  // namespace

std::string codexSubcommand(const std::vector<std::string>& args) {
  const std::size_t i = firstPositional(args);
  return i < args.size() ? args[i] : std::string();
}

// Accepts both `flag` and `flag=value`. Before the sub-command the values of options are stepped
// over, so {"-m", "--json", "exec"} does not count as having --json.
bool hasArgument(const std::vector<std::string>& args, const std::string& flag) {
  const std::size_t end = firstPositional(args);
  for (std::size_t i = 0; i < end && i < args.size(); ++i) {
    if (args[i] == flag || args[i].starts_with(flag + "=")) return true;
    if (takesValue(args[i])) ++i;
  }
  // Options of a sub-command come after its name.
  for (std::size_t i = end; i < args.size(); ++i) {
    // What follows `--` is plain text for the sub-command, such as a prompt, even if it looks like
    // the flag.
    if (args[i] == "--") break;
    if (args[i] == flag || args[i].starts_with(flag + "=")) return true;
  }
  return false;
}

Result<std::vector<std::string>> codexCaptureArgs(const std::vector<std::string>& userArgs) {
  const std::size_t sub = firstPositional(userArgs);
  for (std::size_t i = 0; i < sub && i < userArgs.size(); ++i) {
    const std::string& a = userArgs[i];
    if (a == "--remote" || a.starts_with("--remote=")) {
      return fail(
          "capture cannot follow a Codex connected to a remote app server (--remote): its hooks run in that server, "
          "with that server's environment; run quorvel capture -- codex without --remote");
    }
    // A value that happens to read `--remote` must not be taken for the option.
    if (takesValue(a)) ++i;
  }
  const std::string word = sub < userArgs.size() ? userArgs[sub] : std::string();
  if (word == "app-server" || word == "remote-control") {
    return fail(fmt::format(
        "capture cannot follow codex {}: it starts a Codex server that other sessions share and that outlives this "
        "one; run quorvel capture -- codex [args...] for one session",
        word));
  }
  std::vector<std::string> out;
  bool noDaemon = false;
  for (std::size_t i = 0; i < sub && i < userArgs.size(); ++i) noDaemon |= userArgs[i] == "--no-daemon";
  // It has to precede the sub-command to count as one of Codex's own options: {"exec", "hi"}
  // becomes {"--no-daemon", "exec", "hi"}.
  if (!noDaemon) out.push_back("--no-daemon");
  out.insert(out.end(), userArgs.begin(), userArgs.end());
  return out;
}

HookTrustReport askCodexHookTrust(const std::string& codex, const std::string& folder,
                                  const std::vector<std::string>& environment) {
  HookTrustReport report;
  report.folder = folder;
  Json request = Json::object();
  request["id"] = 1;
  request["method"] = "initialize";
  request["params"] = Json::object({{"clientInfo", Json::object({{"name", "quorvel"}, {"version", QUORVEL_VERSION}})}});
  Json list = Json::object();
  list["id"] = 2;
  list["method"] = "hooks/list";
  list["params"] = Json::object({{"cwds", Json::array({folder})}});
  // The handshake comes first: initialize, then the initialized notification, which has no id
  // because it expects no reply, and only then the question itself.
  const std::string input =
      request.dump() + "\n" + Json::object({{"method", "initialized"}}).dump() + "\n" + list.dump() + "\n";

  std::string pending;
  std::optional<Json> answer;
  platform::RunOptions options;
  options.environment = environment;
  const auto run =
      platform::runDialogue(codex, {"app-server"}, options, input, kTrustQuestionTimeout, [&](std::string_view chunk) {
        pending.append(chunk);
        // A chunk may end in the middle of a line or hold several, so only complete lines are
        // taken and the rest waits in `pending`. Parsing comes before the erase because the view
        // points into that buffer.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
          auto message = parseJson(std::string_view(pending).substr(0, end));
          pending.erase(0, end + 1);
          // Id 2 is the hooks/list request; the reply to initialize, notifications and lines that
          // are not JSON are passed over.
          if (message && message->is_object() && message->contains("id") && (*message)["id"] == 2) {
            answer = std::move(*message);
            return false;
          }
        }
        return true;
      });
  // The answer is looked at before the outcome of the run: once it has arrived, how the process
  // ended no longer matters. Without it the state stays unknown.
  if (!answer) {
    report.detail = run.ok ? "Codex ended without an answer" : run.failure;
    // The prefix of the failure text tells a program that could not be started from one that ran
    // and gave no answer.
    report.startFailed = run.failure.starts_with("exec: ") || run.failure.starts_with("fork/exec ");
    return report;
  }
  if (answer->contains("error")) {
    report.detail = "hooks/list: " + (*answer)["error"].value("message", std::string("refused"));
    return report;
  }
  const Json& data = (*answer)["result"]["data"];
  if (!data.is_array()) {
    report.detail = "hooks/list: an answer of another form";
    return report;
  }
  // Codex has answered, so unknown no longer fits; this state stands unless a matching hook below
  // changes it.
  report.state = HookTrust::notListed;
  for (const Json& entry : data) {
    const auto hooks = entry.find("hooks");
    if (hooks == entry.end() || !hooks->is_array()) continue;
    for (const Json& hook : *hooks) {
      if (!hook.is_object() || hook.value("eventName", std::string()) != "userPromptSubmit") continue;
      const std::string command = hook.value("command", std::string());
      if (command.find(kPromptCaptureHookCommand) == std::string::npos) continue;
      // A missing `enabled` counts as on. The search goes on after a disabled entry, since a later
      // one may still be trusted.
      if (!hook.value("enabled", true)) {
        report.state = HookTrust::disabled;
        continue;
      }
      const std::string status = hook.value("trustStatus", std::string());
      // One entry that will run is enough for capture, so it settles the report whatever came
      // before: untrusted followed by trusted gives trusted.
      if (status == "trusted" || status == "managed") {
        report.state = status == "trusted" ? HookTrust::trusted : HookTrust::managed;
        return report;
      }
      // A modified entry outranks an untrusted one in either order, so the notice can say that the
      // definition changed. Any other status, or none, counts as untrusted.
      if (status == "modified") {
        report.state = HookTrust::modified;
      } else if (report.state != HookTrust::modified) {
        report.state = HookTrust::untrusted;
      }
    }
  }
  return report;
}

// Only the untrusted and modified notices end with `choose`, as a review cures just those two. Its
// wording depends on `exec` because codex exec never shows the review screen.
std::string hookTrustNotice(const HookTrustReport& report, bool exec) {
  // The choices in quotes are the words of Codex's own review screen.
  const std::string choose =
      exec ? "codex exec 不会询问，本次的 prompt 不会被捕获。请先运行一次交互式的 quorvel capture -- codex，"
             "在 Codex 的“Hooks need review”中选择“Trust all and continue”（或输入 /hooks 审核并信任它），"
             "之后 codex exec 也会运行它；只让单次运行执行 hook，可给 codex exec 加 --dangerously-bypass-hook-trust。"
           : "在 Codex 显示“Hooks need review”时请选择“Trust all and continue”；选择“Continue without trusting "
             "(hooks won't run)”则不会捕获。也可以随时在 Codex 中输入 /hooks 审核并信任它。";
  switch (report.state) {
    case HookTrust::trusted:
    case HookTrust::managed: return {};
    case HookTrust::untrusted:
      return "Quorvel：Codex 尚未信任 prompt 捕获 hook，信任之前 prompt 不会被捕获。" + choose + "\n";
    case HookTrust::modified:
      return "Quorvel：prompt 捕获 hook 的定义已改变，Codex 需要重新审核，信任之前 prompt 不会被捕获。" + choose + "\n";
    case HookTrust::disabled:
      return "Quorvel：prompt 捕获 hook 已在 Codex 的 /hooks 中被停用，prompt 不会被捕获；在 /hooks 中启用它即可。\n";
    case HookTrust::notListed:
      return fmt::format(
          "Quorvel：Codex 没有为 {} 加载 prompt 捕获 hook（hooks 可能已在 Codex 的配置中关闭），prompt 不会被捕获。\n",
          report.folder);
    // Leaves the switch for the general notice below, which gives the reason from `detail`.
    case HookTrust::unknown: break;
  }
  return fmt::format(
      "Quorvel：无法确认 Codex 是否会运行 prompt 捕获 hook（{}）。若 Codex 显示“Hooks need review”，请选择“Trust all "
      "and continue”，否则 prompt 不会被捕获。\n",
      report.detail);
}

}  // namespace quorvel

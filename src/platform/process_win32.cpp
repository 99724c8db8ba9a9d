/*
 * Starts child processes through CreateProcessW and collects their output and exit code. A program
 * name is first resolved to a file, then turned into an application path and one quoted command
 * line, with batch files routed through cmd.exe; the shared start step adds the directory and
 * environment. The captured and dialogue runs pass the child inheritable pipe ends, close their
 * own copies of those, and read until the output ends or the caller has enough. Whoever calls
 * start owns both handles it returns and must close them.
 */
#include <fmt/format.h>
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cwctype>
#include <map>
#include <mutex>
#include <thread>

#include "base/quote.h"
#include "base/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/fs_internal.h"
#include "platform/process.h"
#include "platform/win32_util.h"

namespace quorvel::platform {

// Quoting that the C runtime's argument parser undoes exactly. For a line
// that cmd.exe reads first (`forCmd`), every argument is quoted and a quote
// inside is written "" rather than \": cmd.exe takes no backslash as an
// escape and toggles its own quoting at every quote, so only doubled quotes
// keep & | < > inside its quoted text; the C runtime reads "" within quotes
// as one quote. Backslashes before a quote are doubled either way.
void win32::appendQuotedArg(std::wstring& line, const std::wstring& arg, bool forCmd) {
  // An empty argument has to be quoted, or it would vanish from the line.
  if (!forCmd && !arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line.push_back(L'"');
  for (std::size_t i = 0;; ++i) {
    // Backslashes are counted as a run because their meaning depends on what follows. Before an
    // ordinary character they stand for themselves; before a quote they must be doubled.
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      // For a\"b outside cmd.exe, the one backslash becomes two and the quote becomes \", giving
      // "a\\\"b".
      line.append(backslashes * 2, L'\\');
      line += forCmd ? L"\"\"" : L"\\\"";
    } else {
      line.append(backslashes, L'\\');
      line.push_back(arg[i]);
    }
  }
  line.push_back(L'"');
}

using win32::widen;

namespace {

bool hasExtension(const std::string& name) {
  // Only the last element counts, so a dot in a folder's name is not taken for an extension.
  const std::string base = lastPathElement(name);
  return base.find('.') != std::string::npos;
}

// The extensions to try, in PATHEXT's order and in lower case; a usual set stands in when the
// variable is empty.
std::vector<std::string> pathExtensions() {
  std::string exts = env("PATHEXT");
  if (exts.empty()) exts = ".COM;.EXE;.BAT;.CMD";
  std::vector<std::string> out;
  for (auto& e : split(exts, ';')) {
    if (!e.empty()) out.push_back(toLower(e));
  }
  return out;
}

bool isFile(const std::string& path) {
  const auto kind = entryKind(path);
  return kind && *kind == EntryKind::File;
}

// PATH's entries without the quotes an entry may carry ("C:\Program Files\x"),
// where a semicolon inside quotes belongs to the entry.
std::vector<std::string> pathEntries(const std::string& path) {
  // Begins with one empty entry, so an empty PATH gives a single empty string, which isAbsolute
  // later turns away.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (const char c : path) {
    if (c == '"') {
      // The quote is dropped and only flips the state: "C:\a;b";C:\c gives C:\a;b and C:\c.
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

// A drive or UNC path. A relative PATH entry (".", "bin", "\\tools") is looked
// up from the current folder, exactly what the search must never do.
bool isAbsolute(const std::string& dir) {
  const std::size_t volume = volumeNameLength(dir);
  if (volume >= 2 && isSeparator(dir[0]) && isSeparator(dir[1])) return true;
  // A separator must follow the volume: C:\tools passes, while C:tools is relative to the drive's
  // current folder and fails.
  return volume > 0 && volume < dir.size() && isSeparator(dir[volume]);
}

// Finds the program on PATH only, never in the current folder: a cloned
// working copy could hold a planted git.exe.
std::optional<std::string> resolveProgram(const std::string& program) {
  // A separator or colon means the caller has named a location, so PATH is not searched.
  const bool explicitPath = program.find_first_of("/\\:") != std::string::npos;
  const auto candidates = [&](const std::string& base) {
    std::vector<std::string> out;
    // A name with a dot is tried as it stands, then with each extension. A name without one is
    // tried only with extensions, so git may find git.exe but never a file called just git.
    if (hasExtension(base)) out.push_back(base);
    for (const auto& ext : pathExtensions()) out.push_back(base + ext);
    return out;
  };
  if (explicitPath) {
    for (const auto& c : candidates(program)) {
      if (isFile(c)) return c;
    }
    return std::nullopt;
  }
  for (const auto& dir : pathEntries(env("PATH"))) {
    // Relative entries are skipped quietly and the search goes on with the next one.
    if (!isAbsolute(dir)) continue;
    for (const auto& c : candidates(joinPath(dir, program))) {
      if (isFile(c)) return c;
    }
  }
  return std::nullopt;
}

// Decides whether the file must go through cmd.exe, whose quoting rules differ from those of
// ordinary programs.
bool isBatchFile(const std::string& path) {
  const std::string lower = toLower(path);
  return lower.ends_with(".cmd") || lower.ends_with(".bat");
}

// cmd.exe expands %VAR% even inside quotes and treats line breaks as command
// ends: such an argument cannot reach a batch file unchanged.
std::optional<std::wstring> batchCommandLine(const std::string& script, const std::vector<std::string>& args) {
  std::wstring inner;
  const auto append = [&](const std::string& arg) -> bool {
    // Checked for the script's own path as well as for the arguments; one such character refuses
    // the whole start.
    if (arg.find_first_of("%\r\n") != std::string::npos) return false;
    if (!inner.empty()) inner.push_back(L' ');
    win32::appendQuotedArg(inner, widen(arg), true);
    return true;
  };
  if (!append(script)) return std::nullopt;
  for (const auto& a : args) {
    if (!append(a)) return std::nullopt;
  }
  // /s makes cmd.exe strip just the outermost quotes, so ""C:\t\a.cmd" "x y"" runs "C:\t\a.cmd" "x
  // y". /d skips AutoRun commands, and /v:off keeps !NAME! from being expanded.
  return L"cmd.exe /d /v:off /s /c \"" + inner + L"\"";
}

std::wstring environmentBlock(const std::vector<std::string>& entries) {
  // Names are case-insensitive here: the later of two spellings wins.
  std::vector<std::wstring> kept;
  // Maps each upper-cased name to its place in kept.
  std::map<std::wstring, std::size_t> byName;
  for (const auto& entry : entries) {
    const std::wstring w = widen(entry);
    // The search starts at 1 because Windows has entries such as =C:=C:\dir, whose name itself
    // begins with an equals sign.
    const std::size_t eq = w.find(L'=', 1);
    std::wstring name = w.substr(0, eq);
    std::transform(name.begin(), name.end(), name.begin(), ::towupper);
    if (auto it = byName.find(name); it != byName.end()) {
      // The later value takes the earlier one's place: Path=a followed by PATH=b leaves only
      // PATH=b.
      kept[it->second] = w;
    } else {
      byName[name] = kept.size();
      kept.push_back(w);
    }
  }
  std::wstring block;
  for (const auto& w : kept) {
    block += w;
    block.push_back(L'\0');
  }
  // Each entry ends in a NUL, and this extra one marks the end of the block.
  block.push_back(L'\0');
  return block;
}

// What CreateProcessW is given: the exact file to run, and the line from which the child parses
// its arguments. Naming the file separately keeps Windows from searching for it by its own rules.
struct Launch {
  std::wstring application;
  std::wstring commandLine;
};

std::expected<Launch, std::string> prepare(const std::string& program, const std::vector<std::string>& args) {
  const auto resolved = resolveProgram(program);
  if (!resolved) return std::unexpected(fmt::format("exec: {}: executable file not found in %PATH%", quote(program)));
  Launch launch;
  if (isBatchFile(*resolved)) {
    auto line = batchCommandLine(*resolved, args);
    // No line means that some argument would not arrive unchanged, so the start is refused rather
    // than passing on something different.
    if (!line)
      return std::unexpected(
          fmt::format("exec: {}: an argument cannot be passed safely to a batch file", quote(program)));
    launch.application = widen(env("ComSpec").empty() ? "C:\\Windows\\System32\\cmd.exe" : env("ComSpec"));
    launch.commandLine = *line;
    return launch;
  }
  launch.application = widen(*resolved);
  // Argument 0 is the name as the caller gave it, not the resolved path.
  win32::appendQuotedArg(launch.commandLine, widen(program));
  for (const auto& a : args) {
    launch.commandLine.push_back(L' ');
    win32::appendQuotedArg(launch.commandLine, widen(a));
  }
  return launch;
}

// si must already carry the standard handles. inheritHandles has to be TRUE when those are pipe
// ends, or the child could not use them.
std::expected<PROCESS_INFORMATION, std::string> start(const std::string& program, const std::vector<std::string>& args,
                                                      const RunOptions& options, STARTUPINFOW& si,
                                                      bool inheritHandles) {
  // Checked first so that a missing folder is reported as such and not as a failure of the
  // program.
  if (!options.directory.empty() && !isDirectory(options.directory)) {
    return std::unexpected(fmt::format("chdir {}: The system cannot find the path specified", options.directory));
  }
  auto launch = prepare(program, args);
  if (!launch) return std::unexpected(launch.error());
  std::wstring envBlock;
  if (options.environment) envBlock = environmentBlock(*options.environment);
  const std::wstring dir = widen(options.directory);
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, hence data() on a string we own. The flag
  // tells it that the environment block is in wide characters; a null block means that the child
  // inherits ours.
  if (!CreateProcessW(launch->application.c_str(), launch->commandLine.data(), nullptr, nullptr, inheritHandles,
                      CREATE_UNICODE_ENVIRONMENT, options.environment ? envBlock.data() : nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
    return std::unexpected(fmt::format("exec: {}: {}", quote(program), win32::errorText(GetLastError())));
  }
  return pi;
}

// An empty text means exit code 0, and callers take their success from that. The process must have
// ended before this is called.
std::string exitFailure(HANDLE process) {
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return code == 0 ? std::string() : fmt::format("exit status {}", code);
}

}  // namespace

void ignoreFileSizeSignal() {}

Captured runStreamed(const std::string& program, const std::vector<std::string>& args, const RunOptions& options,
                     const OutputSink& more) {
  Captured result;
  // TRUE makes both ends of the pipe inheritable; the end we keep is taken back out just below.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
    result.failure = "pipe: " + win32::errorText(GetLastError());
    return result;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  auto pi = start(program, args, options, si, TRUE);
  // Our copy of the write end must go before reading starts: while it is open, ReadFile would
  // never report the end of the output.
  CloseHandle(writeEnd);
  CloseHandle(nul);
  if (!pi) {
    CloseHandle(readEnd);
    result.failure = pi.error();
    return result;
  }
  char buf[65536];
  DWORD n = 0;
  bool stopped = false;
  // Once the last write end is closed, ReadFile fails with a broken pipe, which is the normal way
  // out of this loop.
  while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) {
    if (!more(std::string_view(buf, n))) {
      stopped = true;
      break;
    }
  }
  CloseHandle(readEnd);
  if (stopped) TerminateProcess(pi->hProcess, 1);
  // TerminateProcess only starts the ending, so the wait is needed after a stop too.
  WaitForSingleObject(pi->hProcess, INFINITE);
  // A stopped child has exit code 1 from our own TerminateProcess, so its code is passed over and
  // the run counts as a success.
  result.failure = stopped ? std::string() : exitFailure(pi->hProcess);
  result.ok = result.failure.empty();
  CloseHandle(pi->hThread);
  CloseHandle(pi->hProcess);
  return result;
}

Captured runDialogue(const std::string& program, const std::vector<std::string>& args, const RunOptions& options,
                     std::string_view input, std::chrono::milliseconds timeout, const OutputSink& more) {
  Captured result;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  if (!CreatePipe(&inRead, &inWrite, &sa, 0)) {
    result.failure = "pipe: " + win32::errorText(GetLastError());
    return result;
  }
  if (!CreatePipe(&outRead, &outWrite, &sa, 0)) {
    result.failure = "pipe: " + win32::errorText(GetLastError());
    CloseHandle(inRead);
    CloseHandle(inWrite);
    return result;
  }
  // If the child inherited inWrite, it would hold its own input open and never see it end.
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = nul;
  auto pi = start(program, args, options, si, TRUE);
  CloseHandle(inRead);
  CloseHandle(outWrite);
  CloseHandle(nul);
  if (!pi) {
    CloseHandle(inWrite);
    CloseHandle(outRead);
    result.failure = pi.error();
    return result;
  }
  DWORD written = 0;
  // WriteFile may take only part of the input, so done moves on by what was written. A failure
  // just ends the writing, and the reading below still takes place.
  for (std::size_t done = 0; done < input.size(); done += written) {
    if (!WriteFile(inWrite, input.data() + done, static_cast<DWORD>(input.size() - done), &written, nullptr) ||
        written == 0) {
      break;
    }
  }
  // A pipe read has no time limit of its own: ending the child at the
  // deadline ends the read.
  std::mutex mutex;
  std::condition_variable wake;
  bool finished = false, timedOut = false;
  // Sleeps until the reading is finished or the timeout has passed. wait_for checks finished
  // itself, so a notification sent before the wait begins is not lost.
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!wake.wait_for(lock, timeout, [&] { return finished; })) {
      timedOut = true;
      TerminateProcess(pi->hProcess, 1);
    }
  });
  char buf[65536];
  DWORD n = 0;
  bool stopped = false;
  while (ReadFile(outRead, buf, sizeof buf, &n, nullptr) && n > 0) {
    if (!more(std::string_view(buf, n))) {
      stopped = true;
      break;
    }
  }
  {
    // Set under the lock, so the watchdog either sees it or has already decided on a timeout.
    std::lock_guard lock(mutex);
    finished = true;
  }
  wake.notify_all();
  // After the join no other thread touches timedOut or the process handle, so both can be used
  // below without the lock.
  watchdog.join();
  // Closed before the wait, so a child still reading requests sees the end of its input and can
  // finish.
  CloseHandle(inWrite);
  CloseHandle(outRead);
  if (stopped) TerminateProcess(pi->hProcess, 1);
  WaitForSingleObject(pi->hProcess, INFINITE);
  // Both flags can be set if the time runs out just as more returns false; the caller then has
  // what it wanted, and the run still succeeds.
  if (timedOut && !stopped) {
    result.failure = "timed out";
  } else {
    result.failure = stopped ? std::string() : exitFailure(pi->hProcess);
  }
  result.ok = result.failure.empty();
  CloseHandle(pi->hThread);
  CloseHandle(pi->hProcess);
  return result;
}

std::optional<std::vector<std::string>> processEnvironment(long) { return std::nullopt; }

std::string currentExecutable() {
  std::wstring self(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  // A result as large as the buffer means that the path was cut short, so it is treated like a
  // failure.
  if (length == 0 || length >= self.size()) return {};
  self.resize(length);
  return win32::narrow(self);
}

Status runInherited(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // No standard handles are set and none are inherited explicitly; the child shares our console.
  auto pi = start(program, args, options, si, FALSE);
  if (!pi) return fail(pi.error());
  WaitForSingleObject(pi->hProcess, INFINITE);
  // The exit code has to be read before the process handle is closed.
  const std::string failure = exitFailure(pi->hProcess);
  CloseHandle(pi->hThread);
  CloseHandle(pi->hProcess);
  if (!failure.empty()) return fail(failure);
  return {};
}

// Unlike currentExecutable, this reports a failure as an error and returns the path with forward
// slashes.
Result<std::string> ownProgramPath() {
  std::wstring self(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (length == 0 || length >= self.size()) return fail("cannot find this program's own file");
  self.resize(length);
  // Forward slashes: Windows reads them, and so does the POSIX shell in
  // which git for Windows runs a credential helper given as a command.
  std::string path = win32::narrow(self);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

bool gitRunsHelperCommands() { return false; }

}  // namespace quorvel::platform

#include <windows.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/detach.h"
#include "platform/win32_util.h"

namespace quorvel::platform {

// Windows has no fork: the work goes to a new run of this program instead
// (runDetachedProgram), which the caller sets up.
DetachOutcome runDetached(const std::function<void()>&, std::chrono::milliseconds) {
  return DetachOutcome::unavailable;
}

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The job this process runs in, as jobExitFor judges it.
JobExit currentJobExit() {
  BOOL inJob = FALSE;
  if (!IsProcessInJob(GetCurrentProcess(), nullptr, &inJob) || !inJob) return jobExitFor(false, std::nullopt);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &info, sizeof info, nullptr)) {
    return jobExitFor(true, std::nullopt);
  }
  return jobExitFor(true, static_cast<unsigned long>(info.BasicLimitInformation.LimitFlags));
}

}  // namespace

DetachOutcome runDetachedProgram(const std::vector<std::string>& args,
                                 const std::vector<std::pair<std::string, std::string>>& environment,
                                 std::string_view input, std::chrono::milliseconds budget) {
  const JobExit job = currentJobExit();
  if (job == JobExit::stayAndWorkInline) return DetachOutcome::unavailable;
  const bool inJob = job == JobExit::breakaway;

  std::wstring self(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (length == 0 || length >= self.size()) return DetachOutcome::unavailable;
  self.resize(length);
  std::wstring commandLine;
  win32::appendQuotedArg(commandLine, self);
  for (const auto& a : args) {
    commandLine.push_back(L' ');
    win32::appendQuotedArg(commandLine, win32::widen(a));
  }

  // Only the read end of the input pipe and the null device are inherited,
  // and only by this child: a handle of the hook's own standard output in it
  // would keep whoever reads that output waiting.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE readRaw = nullptr, writeRaw = nullptr;
  if (!CreatePipe(&readRaw, &writeRaw, &inheritable, 0)) return DetachOutcome::unavailable;
  Handle readEnd(readRaw), writeEnd(writeRaw);
  SetHandleInformation(writeEnd.get(), HANDLE_FLAG_INHERIT, 0);
  Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                         OPEN_EXISTING, 0, nullptr));
  if (nul.get() == INVALID_HANDLE_VALUE) return DetachOutcome::unavailable;

  SIZE_T attributeBytes = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeBytes);
  std::vector<char> attributeStorage(attributeBytes);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attributeBytes)) return DetachOutcome::unavailable;
  HANDLE inherited[] = {readEnd.get(), nul.get()};
  const bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = readEnd.get();
  si.StartupInfo.hStdOutput = nul.get();
  si.StartupInfo.hStdError = nul.get();
  si.lpAttributeList = attributes;

  // The child's environment is this one plus the additions; this process
  // ends soon after and has no further use for them, but takes them back.
  for (const auto& [name, value] : environment) {
    SetEnvironmentVariableW(win32::widen(name).c_str(), win32::widen(value).c_str());
  }
  DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (inJob) flags |= CREATE_BREAKAWAY_FROM_JOB;
  PROCESS_INFORMATION pi{};
  const BOOL started = listed && CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                                                nullptr, nullptr, &si.StartupInfo, &pi);
  for (const auto& [name, value] : environment) SetEnvironmentVariableW(win32::widen(name).c_str(), nullptr);
  DeleteProcThreadAttributeList(attributes);
  if (!started) return DetachOutcome::unavailable;
  Handle process(pi.hProcess), thread(pi.hThread);
  readEnd.reset();
  nul.reset();

  // The child owns the work once it has the whole input; short of that it
  // does nothing with it, and the caller does the work itself.
  std::size_t written = 0;
  while (written < input.size()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(input.size() - written, 1 << 20));
    if (!WriteFile(writeEnd.get(), input.data() + written, chunk, &n, nullptr) || n == 0) break;
    written += n;
  }
  if (written < input.size()) {
    TerminateProcess(process.get(), 1);
    return DetachOutcome::unavailable;
  }
  writeEnd.reset();
  const DWORD waited = WaitForSingleObject(process.get(), static_cast<DWORD>(budget.count()));
  return waited == WAIT_OBJECT_0 ? DetachOutcome::finished : DetachOutcome::detached;
}

}  // namespace quorvel::platform

namespace quorvel::platform {

void hardenDetachedProcess(const std::string& folder) {
  // No error box and no crash report to wait on or to write, and the
  // agent's project folder is not this process's own.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  if (!folder.empty()) SetCurrentDirectoryW(win32::widen(folder).c_str());
}

// A detached process has no console, so no console event reaches it; what
// ends it is TerminateProcess, which nothing can intercept. The pending
// file it leaves is what keeps its work.
void keepOnTermination(const std::string&, const std::string&, const std::string&) {}
void endOnTermination() {}
void deferTermination() {}
bool terminationRequested() { return false; }

}  // namespace quorvel::platform

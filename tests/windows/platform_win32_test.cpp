// The Windows platform layer exercised for real: run on Windows or under
// wine by `make check-windows`, with echo_args.exe beside it. A tiny runner
// instead of GoogleTest, which has no mingw build here; prints every failure
// and ends with "N passed, N failed".
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/quote.h"
#include "platform/clock.h"
#include "platform/credential_store.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/win32_util.h"

namespace fs = std::filesystem;
namespace qp = quorvel::platform;
using quorvel::quote;

namespace {

// The two counters and gGroup are shared by check, which updates the counts, and main, which names
// the group, prints the totals and derives the exit status from gFailed.
int gPassed = 0;
int gFailed = 0;
std::string gGroup;

// Records a failure and returns, so the rest of the group still runs. Callers therefore guard a
// dereference themselves inside the condition, as in `h && *h == ...`. The message is built before
// the call even when the check passes.
void check(bool ok, const std::string& what) {
  if (ok) {
    ++gPassed;
    return;
  }
  ++gFailed;
  std::fprintf(stderr, "FAIL [%s] %s\n", gGroup.c_str(), what.c_str());
}

void checkEq(const std::string& got, const std::string& want, const std::string& what) {
  check(got == want, what + "\n    got:  " + quote(got) + "\n    want: " + quote(want));
}

// The opening bracket makes the size 1 before the first element, so the separator is added from
// the second element on. An empty list comes out as [].
std::string describe(const std::vector<std::string>& list) {
  std::string out = "[";
  for (const auto& s : list) out += (out.size() > 1 ? ", " : "") + quote(s);
  return out + "]";
}

// Length and order count as well as contents: an argument that is split, merged or dropped in
// transit fails here even if the remaining text is right.
void checkList(const std::vector<std::string>& got, const std::vector<std::string>& want, const std::string& what) {
  check(got == want, what + "\n    got:  " + describe(got) + "\n    want: " + describe(want));
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// What echo_args printed: one hex-encoded UTF-8 string per line.
std::vector<std::string> decodeLines(const std::string& output) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // A final newline leaves start equal to the size and adds no extra element. Output of a single
  // "\n" is thus one empty string (an empty argument), while no output at all is an empty list.
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    // The child prints through a text-mode stdout, where the C runtime writes "\n" as "\r\n". The
    // carriage return must go before the digits are paired.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string bytes;
    // Takes two digits per byte: "c3bc" becomes 0xC3 0xBC, the UTF-8 form of ü. The bound i + 1
    // keeps a lone last character out of the pairing, so "-" yields no bytes here.
    for (std::size_t i = 0; i + 1 < line.size(); i += 2) {
      bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
    }
    // The bare "-" is echo_args' mark for an unset variable. A value that really is "-" arrives as
    // "2d" and decodes to the same text, so tests should not use that value to tell the two apart.
    out.push_back(line == "-" ? "-" : bytes);
    start = end + 1;
  }
  return out;
}

// Paths built here take wide literals for anything beyond ASCII: a narrow
// string in a std::filesystem::path is read in the ANSI code page.
std::string utf8(const fs::path& p) { return qp::win32::narrow(p.wstring()); }

// A null value deletes the variable, while an empty string is passed on as a value. This changes
// the process environment but not the C runtime's own copy, which is why clockOffsets uses
// _putenv_s instead.
void setEnv(const std::string& name, const char* value) {
  SetEnvironmentVariableW(qp::win32::widen(name).c_str(), value ? qp::win32::widen(value).c_str() : nullptr);
}

// Sets a variable for one block and puts the old value back.
class ScopedEnv {
 public:
  // name_ is declared before old_ and so is initialised first; the old value is looked up through
  // name_ because the parameter has been moved from by then. Swapping the two members would break
  // the lookup.
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)), old_(qp::getEnv(name_)) {
    setEnv(name_, value);
  }
  // A variable that did not exist before is removed again. Objects in one block are undone in
  // reverse order, so nested overrides of the same name unwind correctly.
  ~ScopedEnv() { setEnv(name_, old_ ? old_->c_str() : nullptr); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Filled once by main and passed to the groups by const reference. bin holds echo_args.exe and
// shim.cmd, work holds planted.exe and plantedlib.dll, and files starts empty, which the directory
// listing in files() depends on.
struct Folders {
  fs::path root, bin, work, files;
  fs::path echoArgs;  // the built child, beside this program
};

// ---------------------------------------------------------------------------

void pathRules() {
  struct Case {
    const char* fn;
    std::string in, in2, want;
  };
  // A ".." above a root is dropped, so C:\..\a becomes C:\a. A path without a root must keep it:
  // in C:a\..\..\b the first ".." cancels a, the second has nothing left to cancel, and the result
  // is C:..\b.
  const std::vector<Case> cases = {
      {"clean", "C:/a/b/../c/", "", "C:\\a\\c"},
      {"clean", "c:\\a\\.\\\\b", "", "c:\\a\\b"},
      {"clean", "C:\\..\\a", "", "C:\\a"},
      {"clean", "C:a\\..\\..\\b", "", "C:..\\b"},
      {"clean", "a\\..\\..\\b", "", "..\\b"},
      {"clean", "\\\\server\\share\\x\\..\\y", "", "\\\\server\\share\\y"},
      {"clean", "//server/share/a/./b/", "", "\\\\server\\share\\a\\b"},
      {"clean", "\\\\server\\share\\..", "", "\\\\server\\share\\"},
      {"clean", "\\a\\..", "", "\\"},
      {"join", "C:\\x", "y/z", "C:\\x\\y\\z"},
      {"join", "C:\\x\\", "..\\y", "C:\\y"},
      {"join", "\\\\srv\\share", "a", "\\\\srv\\share\\a"},
      {"join", "", "a/b", "a\\b"},
      {"base", "C:\\a\\b\\", "", "b"},
      {"base", "C:/a/file.txt", "", "file.txt"},
      {"base", "C:\\", "", "\\"},
      {"base", "\\\\srv\\share\\f.txt", "", "f.txt"},
      {"dir", "C:\\a\\b", "", "C:\\a"},
      {"dir", "C:\\a", "", "C:\\"},
      {"dir", "C:a", "", "C:."},
      {"dir", "\\\\srv\\share\\f", "", "\\\\srv\\share\\"},
      {"dir", "f", "", "."},
      // Names compared as NTFS compares them: without regard to letter case.
      {"inside", "C:\\Users\\Lin", "c:\\users\\LIN\\.quorvel", ".quorvel"},
      {"inside", "C:\\Users\\Lin\\", "C:/USERS/lin/Docs/a", "Docs\\a"},
      {"inside", "C:\\Users\\Lin", "C:\\Users\\Linda\\.quorvel", ""},
      {"inside", "C:\\Users\\Lin", "c:\\users\\lin", ""},
      {"inside", "C:\\", "c:\\Users", "Users"},
  };
  // The fn text selects the call, and in2 matters only for join and inside. A name that matches
  // none of the branches leaves got empty, so a new function needs its own branch here.
  for (const auto& c : cases) {
    const std::string fn = c.fn;
    std::string got;
    if (fn == "clean") got = qp::cleanPath(c.in);
    if (fn == "join") got = qp::joinPath(c.in, c.in2);
    if (fn == "base") got = qp::baseName(c.in);
    if (fn == "dir") got = qp::dirName(c.in);
    if (fn == "inside") got = qp::pathInside(c.in, c.in2);
    checkEq(got, c.want, fn + "(" + quote(c.in) + (fn == "join" || fn == "inside" ? ", " + quote(c.in2) : "") + ")");
  }
  check(qp::samePath("C:\\Users\\Lin", "c:/users/LIN/"), "samePath folds letter case");
  check(!qp::samePath("C:\\Users\\Lin", "C:\\Users\\Lina"), "samePath compares whole names");
  const auto abs = qp::absolutePath("x\\..\\y");
  // The size is tested before the character at index 1 is read. Requiring a colon there means this
  // group expects to be started from a folder on a drive, not from a network share.
  check(abs && qp::baseName(*abs) == "y" && abs->size() > 3 && (*abs)[1] == ':', "absolutePath gives a drive path");
}

void argumentQuoting(const Folders& f) {
  // Windows hands a child one command line, which its C runtime splits again. Backslashes are
  // literal there unless a quote follows, so back\"quote has to travel as back\\\"quote: two
  // backslashes for the one, a third for the quote. A trailing backslash inside quotes must
  // likewise be doubled or it would escape the closing quote. The first entry must not be one of
  // echo_args' own modes, such as --env.
  const std::vector<std::string> args = {
      "plain",    "",           "two words",         "tab\there",           "say \"hi\"",     "\"",
      "\"\"",     "trailing\\", "trailing space \\", "\\\\server\\share\\", "back\\\"quote",  "back\\\\\"quote",
      "back\\\\", "new\nline",  "a&b|c<d>e^f(g)",    "%PATH% !x!",          "ünïcödé 漢字 😀", "-x=y z",
  };
  const auto r = qp::runCaptured(utf8(f.echoArgs), args, {});
  check(r.ok, "echo_args runs: " + r.failure);
  checkList(decodeLines(r.output), args, "every argument arrives unchanged");
  // One at a time as well: an argument must not depend on a neighbour to parse.
  for (const auto& a : args) {
    const auto one = qp::runCaptured(utf8(f.echoArgs), {a}, {});
    checkList(decodeLines(one.output), {a}, "alone: " + quote(a));
  }
  // With no arguments the child's print loop runs zero times. Output here would mean that an
  // extra, perhaps empty, argument had been passed.
  const auto none = qp::runCaptured(utf8(f.echoArgs), {}, {});
  check(none.ok && none.output.empty(), "no arguments: " + quote(none.output));
}

void batchFiles(const Folders& f) {
  // With only bin on PATH, the bare name "shim" has to resolve to shim.cmd, which hands its
  // arguments to the echo_args.exe beside it. The override lasts to the end of the function; the
  // direct run below uses a full path and does not need PATH.
  ScopedEnv path("PATH", utf8(f.bin).c_str());
  struct Case {
    std::string arg;
    bool passes;
  };
  // cmd.exe takes characters such as & | < > literally inside double quotes, but it expands
  // percent signs even there, and a line break ends the command. The percent and line-break cases
  // are therefore expected to be refused rather than altered.
  const std::vector<Case> cases = {
      {"plain", true},
      {"", true},
      {"two words", true},
      {"a&b", true},
      {"x|y", true},
      {"<in>out", true},
      {"^caret", true},
      {"(paren)", true},
      {"!bang!", true},
      {"say \"hi\" & exit", true},
      {"\"", true},
      {"trailing\\", true},
      {"back\\\"quote", true},
      {"ünï 漢字", true},
      {"100%", false},
      {"%PATH%", false},
      {"line\nbreak", false},
      {"cr\rhere", false},
  };
  std::vector<std::string> passing;
  for (const auto& c : cases) {
    const auto r = qp::runCaptured("shim", {c.arg}, {});
    if (c.passes) {
      // Collected so that the accepted arguments can be sent together after the loop, where faulty
      // quoting of one could swallow or split its neighbours.
      passing.push_back(c.arg);
      check(r.ok, "through the .cmd: " + quote(c.arg) + ": " + r.failure);
      checkList(decodeLines(r.output), {c.arg}, "through the .cmd: " + quote(c.arg));
    } else {
      // Empty output is required as well as the message, so a child that was started and printed
      // something would fail the check.
      check(!r.ok && contains(r.failure, "cannot be passed safely") && r.output.empty(),
            "refused for a batch file: " + quote(c.arg) + " -> " + quote(r.failure) + " " + quote(r.output));
    }
  }
  const auto all = qp::runCaptured("shim", passing, {});
  checkList(decodeLines(all.output), passing, "all at once through the .cmd");
  // The refusal is about batch files: the same text reaches a program intact.
  const auto direct = qp::runCaptured(utf8(f.echoArgs), {"100%", "line\nbreak"}, {});
  checkList(decodeLines(direct.output), {"100%", "line\nbreak"}, "a program gets what a batch file cannot");
  const auto inherited = qp::runInherited("shim", {"%x%"}, {});
  check(!inherited && contains(inherited.error().message(), "cannot be passed safely"), "runInherited refuses too");
}

void searchPath(const Folders& f) {
  // A working folder holding a program named like the one we ask for.
  const fs::path oldCwd = fs::current_path();
  // The current folder belongs to the whole process, so it has to be put back before returning:
  // later groups would see the change, and Windows does not delete a folder that is a process's
  // current one, which would hinder main's clean-up.
  fs::current_path(f.work);
  struct Case {
    std::string path;
    bool found;
    std::string why;
  };
  // planted.exe exists only in work, which is the current folder during the loop. The "." entries
  // thus do point at a real match and must still be ignored; only a full path to work, with or
  // without quotes around it, may find it.
  const std::vector<Case> cases = {
      {utf8(f.bin), false, "not on PATH, only in the current folder"},
      {".", false, "PATH names the current folder relatively"},
      {".;" + utf8(f.bin), false, "relative entry first"},
      {"", false, "empty PATH"},
      {utf8(f.bin) + ";" + utf8(f.work), true, "on PATH"},
      {"\"" + utf8(f.work) + "\"", true, "quoted PATH entry"},
  };
  for (const auto& c : cases) {
    // Created anew on each pass, so PATH is back to its original value before the next case sets
    // its own.
    ScopedEnv path("PATH", c.path.c_str());
    const auto r = qp::runCaptured("planted", {"ran"}, {});
    if (c.found) {
      check(r.ok && decodeLines(r.output) == std::vector<std::string>{"ran"}, c.why + ": " + r.failure);
    } else {
      check(!r.ok && r.output.empty(), c.why + ": started it");
      checkEq(r.failure, "exec: \"planted\": executable file not found in %PATH%", c.why);
    }
  }
  fs::current_path(oldCwd);
}

void childProcesses(const Folders& f) {
  const std::string echo = utf8(f.echoArgs);
  const auto failing = qp::runCaptured(echo, {"--exit", "3"}, {});
  check(!failing.ok, "non-zero exit is a failure");
  checkEq(failing.failure, "exit status 3", "exit status text");
  // Only the presence of the two words is checked, not their order, since they come from separate
  // streams.
  check(contains(failing.output, "out") && contains(failing.output, "err"), "both streams captured");

  const auto inDir = qp::runCaptured(echo, {"--cwd"}, {utf8(f.files), std::nullopt});
  // The comparison is exact, so the child must report the folder in the same spelling that main
  // built it in.
  checkList(decodeLines(inDir.output), {utf8(f.files)}, "runs in the given folder");
  const auto noDir = qp::runCaptured(echo, {}, {utf8(f.root / "missing"), std::nullopt});
  check(!noDir.ok && contains(noDir.failure, "chdir"), "missing folder: " + noDir.failure);

  // Names differ only in case: the later one is what the child sees.
  auto environment = qp::environment();
  environment.push_back("qv_dup=first");
  environment.push_back("QV_DUP=second");
  environment.push_back("QV_VALUE=ü = ü");
  const auto r = qp::runCaptured(echo, {"--env", "QV_DUP", "QV_VALUE", "QV_ABSENT"}, {"", environment});
  checkList(decodeLines(r.output), {"second", "ü = ü", "-"}, "the environment given reaches the child");

  ScopedEnv set("QV_INHERITED", "yes ü");
  const auto inherited = qp::runCaptured(echo, {"--env", "QV_INHERITED"}, {});
  checkList(decodeLines(inherited.output), {"yes ü"}, "our environment is inherited by default");
}

// Runs `body` with standard output and error sent into a pipe of our own (not
// inheritable, as when our parent gave us one), and returns what reached it.
std::string withOutputPipe(const std::function<void()>& body) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  // The size asks for a 65536-byte buffer. Nothing is read until body has returned, so body and
  // its children must write less than that or their writes would block.
  CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 16);
  // SetStdHandle does not redirect the C runtime's stderr, so a failing check inside body is still
  // reported on the real stream and does not mix with the captured bytes.
  const HANDLE savedOut = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE savedErr = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);
  SetStdHandle(STD_ERROR_HANDLE, writeEnd);
  body();
  SetStdHandle(STD_OUTPUT_HANDLE, savedOut);
  SetStdHandle(STD_ERROR_HANDLE, savedErr);
  // Has to come before the read loop: ReadFile reports the end of a pipe only once every write
  // handle is closed, and with ours open the loop would wait forever.
  CloseHandle(writeEnd);
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(readEnd);
  return out;
}

void standardStreams(const Folders& f) {
  // Not a console: the bytes go through unchanged.
  const std::string text = "héllo 漢字\n\xff raw\n";
  // The text has bare newlines and a byte, 0xFF, that is never valid in UTF-8. Newline translation
  // or a detour through UTF-16 would change it and show up as a difference.
  checkEq(withOutputPipe([&] { qp::writeStdout(text); }), text, "writeStdout to a pipe");
  checkEq(withOutputPipe([&] { qp::writeStderr(text); }), text, "writeStderr to a pipe");

  // A child run "sharing our streams" writes where our own output goes.
  const std::string shared = withOutputPipe([&] {
    // The child prints its argument as hex, so the captured text goes through decodeLines before
    // it is compared.
    const auto st = qp::runInherited(utf8(f.echoArgs), {"shared"}, {});
    check(st.has_value(), "runInherited with a pipe for output");
  });
  checkList(decodeLines(shared), {"shared"}, "runInherited child writes to our standard output");
  const std::string both = withOutputPipe([&] {
    const auto st = qp::runInherited(utf8(f.echoArgs), {"--exit", "4"}, {});
    check(!st && st.error().message() == "exit status 4", "runInherited: exit status 4");
  });
  check(contains(both, "out") && contains(both, "err"), "runInherited child writes to our standard error");

  HANDLE readEnd = nullptr, writeEnd = nullptr;
  CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 16);
  // The input is 30 bytes (7 + 7 + 16), well within the buffer, so it can be written in full
  // before anyone reads. The two line endings differ on purpose, to show that both are kept.
  const std::string input = "first\r\nsecond\nrest without end";
  DWORD written = 0;
  WriteFile(writeEnd, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  // Closed before reading starts, so that readStdinAll reaches an end of input instead of waiting
  // for more.
  CloseHandle(writeEnd);
  const HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
  SetStdHandle(STD_INPUT_HANDLE, readEnd);
  check(!qp::stdinIsTerminal(), "a pipe is not a terminal");
  // These four reads depend on their order, each continuing where the last one stopped. If a line
  // read took bytes beyond its newline and lost them, the text returned by readStdinAll would be
  // short.
  const auto first = qp::readStdinLine(true);  // no console: nothing to hide
  const auto second = qp::readStdinLine(false);
  const auto rest = qp::readStdinAll();
  const auto end = qp::readStdinLine(false);
  // Standard input is put back before the results are judged; the checks below work on stored
  // values only.
  SetStdHandle(STD_INPUT_HANDLE, saved);
  CloseHandle(readEnd);
  check(first && first->text == "first\r\n" && !first->eof, "first line, bytes as sent");
  check(second && second->text == "second\n" && !second->eof, "second line");
  check(rest && *rest == "rest without end", "the rest after exactly two lines");
  check(end && end->eof && end->text.empty(), "end of input after that");
}

void homeAndEnvironment() {
  {
    // Each case has its own block, so USERPROFILE and HOME are restored before the next case
    // changes them. Deleted and set-but-empty are separate cases because Windows tells them apart.
    ScopedEnv profile("USERPROFILE", "C:\\Users\\Zoë Ünï");
    ScopedEnv home("HOME", "C:\\elsewhere");
    const auto h = qp::homeDir();
    check(h && *h == "C:\\Users\\Zoë Ünï", "USERPROFILE is the home folder, HOME is not");
  }
  {
    ScopedEnv profile("USERPROFILE", nullptr);
    ScopedEnv home("HOME", "C:\\elsewhere");
    check(!qp::homeDir().has_value(), "no USERPROFILE: an error, even with HOME set");
  }
  {
    ScopedEnv profile("USERPROFILE", "");
    check(!qp::homeDir().has_value(), "empty USERPROFILE: an error");
  }

  // The value contains "=" and ";", so a split at the wrong "=" or a cut at the list separator
  // would be noticed by the checks on getEnv and environment().
  ScopedEnv a("QV_ROUND_TRIP", "ünï=x;y");
  ScopedEnv b("QV_EMPTY", "");
  check(qp::getEnv("QV_ROUND_TRIP") == std::optional<std::string>("ünï=x;y"), "getEnv reads UTF-8");
  check(qp::getEnv("qv_round_trip").has_value(), "names ignore case");
  check(qp::getEnv("QV_EMPTY") == std::optional<std::string>(""), "set but empty is not unset");
  check(!qp::getEnv("QV_NEVER_SET_ANYWHERE").has_value(), "unset");
  const auto all = qp::environment();
  bool found = false, perDrive = false;
  for (const auto& e : all) {
    found = found || e == "QV_ROUND_TRIP=ünï=x;y";
    // Windows keeps the current folder of each drive in hidden entries such as =C:=C:\dir. Their
    // leading "=" is what gives them away, as ordinary names do not start with it.
    perDrive = perDrive || e.starts_with("=");
  }
  check(found, "environment() has the variable as NAME=value");
  check(!perDrive, "environment() leaves out the =C: entries");
}

void files(const Folders& f) {
  const std::string target = utf8(f.files / L"config ü.json");
  check(qp::writeFile(target, "old", 0600).has_value(), "writeFile");
  check(qp::replaceFileAtomically(target, "new contents", 0600).has_value(), "replace over an existing file");
  // A failed read is turned into the text "<error>", so it appears as an ordinary mismatch instead
  // of needing a check of its own.
  checkEq(qp::readFile(target).value_or("<error>"), "new contents", "replaced contents");
  check(qp::replaceFileAtomically(utf8(f.files / "fresh.json"), "x", 0600).has_value(), "replace creates");
  // The same folder again, as a relative name from inside it.
  const fs::path oldCwd = fs::current_path();
  // A bare name has no folder part, the case where dirName answers ".". The listing below includes
  // this file, so it also shows that the file landed in the right folder.
  fs::current_path(f.files);
  check(qp::replaceFileAtomically("relative.json", "r", 0600).has_value(), "replace a bare file name");
  fs::current_path(oldCwd);
  // The listing must stay ahead of the log and nested-folder steps, since it expects exactly the
  // three files made so far. Directory iteration has no guaranteed order, hence the sort.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(f.files)) names.push_back(utf8(e.path().filename()));
  std::sort(names.begin(), names.end());
  checkList(names, {"config ü.json", "fresh.json", "relative.json"}, "no temporary file left behind");

  const std::string log = utf8(f.files / "log.txt");
  check(qp::appendWithSingleWrite(log, "one\n", 0600).has_value(), "append creates");
  check(qp::appendWithSingleWrite(log, "two\n", 0600).has_value(), "append again");
  checkEq(qp::readFile(log).value_or("<error>"), "one\ntwo\n", "appended in order");

  const std::string nested = utf8(f.files / "a" / "b" / "c");
  check(qp::createDirectories(nested, 0700).has_value() && qp::isDirectory(nested), "createDirectories");
  check(qp::createDirectories(nested, 0700).has_value(), "createDirectories when it exists");
  check(qp::entryKind(log) == qp::EntryKind::File, "entryKind file");
  check(qp::entryKind(utf8(f.files / "none")) == qp::EntryKind::Missing, "entryKind missing");
  // Windows has different error codes for a missing file and a missing folder on the way to it;
  // both have to end up as Missing.
  check(qp::entryKind(utf8(f.files / "none" / "deeper")) == qp::EntryKind::Missing, "missing parent is missing");
  const auto missing = qp::readFile(utf8(f.files / "none"));
  check(!missing && missing.error().notFound, "readFile of a missing file says not found");
  // Removing a file that is already gone counts as success with notFound set, unlike readFile,
  // where notFound is part of the error.
  const auto removed = qp::removeFile(log);
  check(removed && !removed->notFound, "removeFile");
  const auto again = qp::removeFile(log);
  check(again && again->notFound, "removeFile when gone");
}

void clockOffsets() {
  // The C runtime reads TZ when asked to; these zones have no summer time.
  struct Case {
    const char* tz;
    std::string rfc3339, digits;
  };
  // The number in TZ is what is added to local time to get UTC, so a minus sign means east.
  // IST-5:30 turns 22:13:20 into 03:43:20 on the next day, and XST8 gives 14:13:20. Half a second
  // prints as .5 without padding, and the fourteen digits are local time with the fraction
  // dropped.
  const std::vector<Case> cases = {
      {"UTC0", "2023-11-14T22:13:20.5Z", "20231114221320"},
      {"IST-5:30", "2023-11-15T03:43:20.5+05:30", "20231115034320"},
      {"XST8", "2023-11-14T14:13:20.5-08:00", "20231114141320"},
      {"NPT-5:45", "2023-11-15T03:58:20.5+05:45", "20231115035820"},
  };
  // 1700000000 seconds after the Unix epoch is 2023-11-14 22:13:20 UTC, late enough in the day for
  // the eastern zones to cross midnight.
  const auto t = qp::SystemTime(std::chrono::seconds(1700000000)) + std::chrono::milliseconds(500);
  const auto old = qp::getEnv("TZ");
  for (const auto& c : cases) {
    // _putenv_s updates the C runtime's copy of the environment, which _tzset then reads. Both
    // calls are needed, in this order, before each conversion.
    _putenv_s("TZ", c.tz);
    _tzset();
    checkEq(qp::rfc3339Nano(t), c.rfc3339, std::string("rfc3339Nano in ") + c.tz);
    checkEq(qp::fourteenDigits(t), c.digits, std::string("fourteenDigits in ") + c.tz);
  }
  // _putenv_s deletes a variable when given an empty value, so a TZ that was not set before ends
  // up unset again.
  _putenv_s("TZ", old ? old->c_str() : "");
  _tzset();
}

void libraries(const Folders& f) {
  // The first name cannot be loaded, so success shows that the search moves on to the next
  // candidate.
  const auto kernel = qp::openLibrary({"quorvel-no-such-library.dll", "kernel32.dll"});
  check(kernel.has_value(), "the first name that loads");
  check(kernel && qp::librarySymbol(*kernel, "GetCurrentProcessId") != nullptr, "a symbol from it");
  const auto none = qp::openLibrary({"quorvel-no-such-library.dll"});
  check(!none && contains(none.error().message(), "cannot load quorvel-no-such-library.dll"), "not found");
  // A loadable module in the current folder is not picked up by name.
  const fs::path oldCwd = fs::current_path();
  fs::current_path(f.work);
  check(!qp::openLibrary({"plantedlib.dll"}).has_value(), "the current folder is not searched");
  // The counterpart to the check before it: the file does load by its full path, so the refusal by
  // bare name comes from the search rules and not from a bad file.
  check(qp::openLibrary({utf8(f.work / "plantedlib.dll")}).has_value(), "the same file by its full path loads");
  fs::current_path(oldCwd);
}

// Takes the folder from the running executable rather than the current folder, so the tests can be
// started from anywhere as long as echo_args.exe lies beside them.
fs::path ownFolder() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path();
}

// The Credential Manager: a secret per service, account and configuration
// file, replaced on a second store, gone after an erase, and erasing twice is
// no error; the entry without a configuration (what earlier versions stored)
// is one of its own, and bytes such as a NUL come back as stored.
void credentials() {
  const std::string service = "http://127.0.0.1:1/quorvel-platform-test";
  // Each of the other names differs from alice in one part: two in the configuration, bob in the
  // account. The paths serve only as parts of the name here; the test creates no such files.
  const qp::CredentialName alice{service, "alice@example.com", "C:\\Users\\a\\.quorvel\\config.json"};
  const qp::CredentialName aliceOther{service, "alice@example.com", "C:\\work\\other.json"};
  const qp::CredentialName aliceShared{service, "alice@example.com", ""};
  const qp::CredentialName bob{service, "bob@example.com", alice.config};
  // Folds the three outcomes into one string for checkEq. The outer result tells an error from an
  // answer, and the optional inside it tells a stored secret from none.
  const auto read = [&](const qp::CredentialName& name) -> std::string {
    auto r = qp::readCredential(name);
    if (!r) return "error: " + r.error().message();
    return *r ? **r : "(none)";
  };
  check(static_cast<bool>(qp::credentialStoreReady()), "ready");
  // Credentials outlive the process, unlike the temporary folder. This check therefore relies on
  // the previous run having reached the erasures at the end of the group.
  checkEq(read(alice), "(none)", "nothing stored yet");
  check(static_cast<bool>(qp::storeCredential(alice, "qvk_first")), "store");
  check(static_cast<bool>(qp::storeCredential(bob, "qvk_bob")), "store a second account");
  // The explicit length is needed because a plain conversion would stop at the NUL: nine
  // characters, the NUL and the x make 11.
  check(static_cast<bool>(qp::storeCredential(aliceOther, std::string("qvk_other\0x", 11))),
        "store for a second configuration");
  check(static_cast<bool>(qp::storeCredential(aliceShared, "qvk_shared")), "store the shared form");
  check(static_cast<bool>(qp::storeCredential(alice, "qvk_second")), "store again");
  checkEq(read(alice), "qvk_second", "the second store replaces the first");
  checkEq(read(bob), "qvk_bob", "accounts are kept apart");
  checkEq(read(aliceOther), std::string("qvk_other\0x", 11), "configurations are kept apart, bytes as stored");
  checkEq(read(aliceShared), "qvk_shared", "the shared form is an entry of its own");
  check(static_cast<bool>(qp::eraseCredential(alice)), "erase");
  checkEq(read(alice), "(none)", "erased");
  checkEq(read(bob), "qvk_bob", "erasing one account leaves the other");
  checkEq(read(aliceOther), std::string("qvk_other\0x", 11), "erasing one configuration leaves the other");
  check(static_cast<bool>(qp::eraseCredential(alice)), "erasing what is gone");
  // alice is already gone, so these three complete the clean-up and leave the store ready for the
  // next run.
  for (const auto* name : {&bob, &aliceOther, &aliceShared}) {
    check(static_cast<bool>(qp::eraseCredential(*name)), "erase the others");
  }
}

}  // namespace

int main() {
  Folders f;
  f.echoArgs = ownFolder() / "echo_args.exe";
  // The process id keeps runs that happen at the same time out of each other's folders.
  f.root = fs::temp_directory_path() / ("quorvel-win32-test-" + std::to_string(GetCurrentProcessId()));
  f.bin = f.root / "bin";
  f.work = f.root / L"work ü";
  f.files = f.root / "files";
  for (const auto& d : {f.bin, f.work, f.files}) fs::create_directories(d);
  fs::copy_file(f.echoArgs, f.bin / "echo_args.exe");
  // Binary mode keeps the "\r\n" below from becoming "\r\r\n", and the wide call copes with a
  // temporary folder whose name is not ASCII.
  std::FILE* shim = _wfopen((f.bin / "shim.cmd").c_str(), L"wb");
  // The leading @ stops cmd.exe from echoing the command into the output being compared. %~dp0 is
  // the script's own folder and already ends in a backslash; %* passes the arguments on as they
  // were written.
  std::fputs("@\"%~dp0echo_args.exe\" %*\r\n", shim);
  std::fclose(shim);
  fs::copy_file(f.echoArgs, f.work / "planted.exe");
  fs::copy_file(f.echoArgs, f.work / "plantedlib.dll");

  // The lambdas hold f by reference, which is sound because f lives until main returns. The groups
  // run in the order listed.
  const std::vector<std::pair<const char*, std::function<void()>>> groups = {
      {"paths", pathRules},
      {"quoting", [&] { argumentQuoting(f); }},
      {"batch", [&] { batchFiles(f); }},
      {"search", [&] { searchPath(f); }},
      {"children", [&] { childProcesses(f); }},
      {"streams", [&] { standardStreams(f); }},
      {"environment", homeAndEnvironment},
      {"files", [&] { files(f); }},
      {"clock", clockOffsets},
      {"dynlib", [&] { libraries(f); }},
      {"credentials", credentials},
  };
  for (const auto& [name, body] : groups) {
    gGroup = name;
    // A group counts as failed if gFailed grew while it ran, whatever earlier groups did.
    const int before = gFailed;
    body();
    std::printf("%-12s %s\n", name, gFailed == before ? "ok" : "FAILED");
  }
  // With an error_code, remove_all reports trouble instead of throwing, so leftovers in the
  // temporary folder do not change the test result.
  std::error_code ignored;
  fs::remove_all(f.root, ignored);
  std::printf("%d passed, %d failed\n", gPassed, gFailed);
  return gFailed == 0 ? 0 : 1;
}

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/terminal_text.h"
#include "platform/terminal.h"

namespace quorvel::platform {

namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The terminal state to restore if a signal ends the process mid-prompt.
struct termios gSavedTermios;
volatile sig_atomic_t gEchoHidden = 0;
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
struct sigaction gPrevious[sizeof kRestoreSignals / sizeof kRestoreSignals[0]];

void restoreAndReraise(int sig) {
  if (gEchoHidden) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTermios);
    gEchoHidden = 0;
  }
  // Back to the default action and deliver the signal again, so the process
  // ends (or stops) exactly as it would have without us.
  signal(sig, SIG_DFL);
  ::raise(sig);
}

class HiddenEcho {
 public:
  HiddenEcho() {
    if (::tcgetattr(STDIN_FILENO, &gSavedTermios) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = restoreAndReraise;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) ::sigaction(kRestoreSignals[i], &sa, &gPrevious[i]);
    struct termios quiet = gSavedTermios;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    gEchoHidden = 1;
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) gEchoHidden = 0;
    active_ = true;
  }
  ~HiddenEcho() {
    if (!active_) return;
    if (gEchoHidden) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTermios);
    gEchoHidden = 0;
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i)
      ::sigaction(kRestoreSignals[i], &gPrevious[i], nullptr);
  }
  HiddenEcho(const HiddenEcho&) = delete;
  HiddenEcho& operator=(const HiddenEcho&) = delete;

 private:
  bool active_ = false;
};

}  // namespace

void initConsole() {}

bool stdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

int stdoutColumns() {
  struct winsize size {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

int stderrColumns() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}
bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

namespace {

// To a terminal the text goes inert: service text and git's output, quoted
// in messages, must not act on the user's screen. To a pipe or a file the
// bytes go exactly as given.
void writeShown(int fd, std::string_view text) {
  static const bool terminal[3] = {false, ::isatty(STDOUT_FILENO) == 1, ::isatty(STDERR_FILENO) == 1};
  if (terminal[fd]) {
    writeAll(fd, inertForTerminal(text));
  } else {
    writeAll(fd, text);
  }
}

}  // namespace

void writeStdout(std::string_view text) { writeShown(STDOUT_FILENO, text); }
void writeStderr(std::string_view text) { writeShown(STDERR_FILENO, text); }
void writeStderrRaw(std::string_view text) { writeAll(STDERR_FILENO, text); }

Result<LineRead> readStdinLine(bool hideEcho) {
  std::optional<HiddenEcho> hidden;
  if (hideEcho && stdinIsTerminal()) hidden.emplace();
  LineRead line;
  // One byte at a time: the lines after this one must stay unread for the
  // prompts that follow.
  for (;;) {
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("read /dev/stdin: ") + std::strerror(errno));
    }
    if (n == 0) {
      line.eof = true;
      return line;
    }
    line.text.push_back(c);
    if (c == '\n') return line;
  }
}

Result<std::string> readStdinAll(std::size_t limit) {
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("read /dev/stdin: ") + std::strerror(errno));
    }
    if (n == 0) return data;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > limit) return fail("read /dev/stdin: more than " + std::to_string(limit) + " bytes");
  }
}

Result<std::size_t> readStdinSome(char* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, into, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(std::string("read /dev/stdin: ") + std::strerror(errno));
  }
}

}  // namespace quorvel::platform

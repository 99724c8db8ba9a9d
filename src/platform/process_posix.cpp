/*
 * Starts child processes with posix_spawnp and collects their output and exit status. Each way of
 * running a child prepares file actions for its standard streams, hands them to one shared spawn
 * step, closes the child's pipe ends in the parent, reads until the output ends or the caller has
 * enough, and then waits for the child so that it does not stay behind as a zombie. Failures
 * become short texts, for a child that could not start as well as for one that ended badly. The
 * running program's own path and another process's environment are read from the system here too.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "base/quote.h"
#include "platform/fs.h"
#include "platform/process.h"

extern char** environ;

namespace quorvel::platform {

namespace {

std::string lowerFirst(std::string s) {
  // The cast matters: std::tolower is undefined for negative char values.
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string startFailure(const std::string& program, int err) {
  // Only a name without a slash is searched for on PATH, so only then can ENOENT be put down to
  // the search. A missing /opt/x gives "fork/exec /opt/x: no such file or directory" instead.
  if (err == ENOENT && program.find('/') == std::string::npos) {
    return fmt::format("exec: {}: executable file not found in $PATH", quote(program));
  }
  return fmt::format("fork/exec {}: {}", program, lowerFirst(std::strerror(err)));
}

// Takes a status as filled in by waitpid, not a plain exit code; waitFor's -1 must be handled
// before calling this.
std::string waitFailure(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", lowerFirst(strsignal(WTERMSIG(status))));
  return "unknown wait status";
}

// The null-terminated char* array that posix_spawnp wants for arguments and environment. The
// pointers lead into storage, so the strings must not be changed or the object copied while the
// array is in use.
struct Argv {
  std::vector<std::string> storage;
  std::vector<char*> pointers;
  explicit Argv(std::vector<std::string> items) : storage(std::move(items)) {
    for (auto& s : storage) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  char** get() { return pointers.data(); }
};

// Spawns the child; returns the pid, or the start failure text.
std::expected<pid_t, std::string> spawn(const std::string& program, const std::vector<std::string>& args,
                                        const RunOptions& options, posix_spawn_file_actions_t* actions) {
  // Checked beforehand because a failed chdir in the child would come back as ENOENT and read like
  // a missing program.
  if (!options.directory.empty() && !isDirectory(options.directory)) {
    return std::unexpected(fmt::format("chdir {}: no such file or directory", options.directory));
  }
  std::vector<std::string> argvItems;
  argvItems.reserve(args.size() + 1);
  // By convention the program's name is argument 0, ahead of the caller's arguments.
  argvItems.push_back(program);
  argvItems.insert(argvItems.end(), args.begin(), args.end());
  Argv argv(std::move(argvItems));
  // Declared out here so that the strings live until posix_spawnp has returned; left empty, the
  // child gets our environ.
  std::optional<Argv> envp;
  if (options.environment) envp.emplace(*options.environment);
  // Joins the caller's redirections, so the directory changes in the child alone and ours stays as
  // it is.
  if (!options.directory.empty()) posix_spawn_file_actions_addchdir_np(actions, options.directory.c_str());
  // What we ignore for ourselves is no business of git's or Codex's.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so the effect of ignoreFileSizeSignal must be
  // undone for the child.
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so rc and not errno goes into the message.
  const int rc = posix_spawnp(&pid, program.c_str(), actions, &attr, argv.get(), envp ? envp->get() : environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(startFailure(program, rc));
  return pid;
}

// Returns the raw wait status, or -1 when waitpid fails for a reason other than a signal; callers
// test for a negative value before using the status macros.
int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

void ignoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

Captured runStreamed(const std::string& program, const std::vector<std::string>& args, const RunOptions& options,
                     const OutputSink& more) {
  Captured result;
  int fds[2];
  // With O_CLOEXEC the child loses both original ends at exec; the copies that dup2 makes on 1 and
  // 2 do not carry the flag and stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.failure = fmt::format("pipe: {}", lowerFirst(std::strerror(errno)));
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Both streams share one pipe, which keeps their output in the order it was written.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  // Our copy of the write end is closed right after this, whether or not the start worked. If it
  // stayed open, the read loop would never see the end of the output.
  auto pid = spawn(program, args, options, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    result.failure = pid.error();
    return result;
  }
  char buf[65536];
  bool stopped = false;
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop just as end of output does; the exit status then decides the
    // result.
    if (n <= 0) break;
    if (!more(std::string_view(buf, static_cast<std::size_t>(n)))) {
      stopped = true;
      break;
    }
  }
  ::close(fds[0]);
  // A child told to stop would otherwise run on until its next write fails.
  if (stopped) ::kill(*pid, SIGTERM);
  // Waiting is needed after a SIGTERM as well, to reap the child.
  const int status = waitFor(*pid);
  // stopped is tested first: a child ended by our SIGTERM would otherwise be reported as a failure
  // by signal.
  if (stopped || (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    result.ok = true;
  } else {
    result.failure = status < 0 ? "wait: no child" : waitFailure(status);
  }
  return result;
}

Captured runDialogue(const std::string& program, const std::vector<std::string>& args, const RunOptions& options,
                     std::string_view input, std::chrono::milliseconds timeout, const OutputSink& more) {
  Captured result;
  // in carries our requests to the child and out its answers; in each pair, index 0 is the read
  // end and 1 the write end.
  int in[2], out[2];
  // O_CLOEXEC also keeps the child from inheriting in[1]. Holding a write end of its own input, it
  // would never see that input end.
  if (::pipe2(in, O_CLOEXEC) != 0) {
    result.failure = fmt::format("pipe: {}", lowerFirst(std::strerror(errno)));
    return result;
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    result.failure = fmt::format("pipe: {}", lowerFirst(std::strerror(errno)));
    ::close(in[0]);
    ::close(in[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto pid = spawn(program, args, options, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (!pid) {
    ::close(in[1]);
    ::close(out[0]);
    result.failure = pid.error();
    return result;
  }
  // The requests are small: they fit the pipe, so writing them cannot wait
  // on a child that is itself waiting to be read. A child gone already is
  // told by the end of its output.
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  for (std::size_t done = 0; done < input.size();) {
    const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A failed write is not an error by itself: the read loop still runs, and the outcome is
    // settled there and by the exit status.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::signal(SIGPIPE, previous);
  // One deadline covers the whole reading phase rather than each read, and it starts only once the
  // input has been written.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  bool stopped = false, timedOut = false;
  for (;;) {
    // duration_cast drops fractions, so less than a full millisecond left already counts as timed
    // out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll that ran out goes back to the top, where the deadline check sets timedOut.
    if (ready == 0) continue;
    if (ready < 0) break;
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!more(std::string_view(buf, static_cast<std::size_t>(n)))) {
      stopped = true;
      break;
    }
  }
  ::close(in[1]);
  ::close(out[0]);
  // SIGKILL cannot be caught or ignored, so the child cannot hold up the wait below. A child that
  // ended its output by itself gets no signal, but its input was closed just above, so a server
  // reading requests sees their end.
  if (stopped || timedOut) ::kill(*pid, SIGKILL);
  const int status = waitFor(*pid);
  // Must come before the status test, or the text would name our own SIGKILL instead of the
  // timeout.
  if (timedOut) {
    result.failure = "timed out";
  } else if (stopped || (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    result.ok = true;
  } else {
    result.failure = status < 0 ? "wait: no child" : waitFailure(status);
  }
  return result;
}

std::optional<std::vector<std::string>> processEnvironment(long pid) {
  // Linux keeps the entries here, each ended by a NUL byte; where the file cannot be read, the
  // answer is none.
  auto text = readFile(fmt::format("/proc/{}/environ", pid));
  if (!text) return std::nullopt;
  std::vector<std::string> out;
  // For "A=1\0B=2\0" the finds stop at 3 and 7, giving A=1 and B=2; start is then 8, the size, so
  // no empty entry follows. Text without a final NUL still yields its last entry.
  for (std::size_t start = 0; start < text->size();) {
    const std::size_t end = text->find('\0', start);
    out.push_back(text->substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string currentExecutable() {
#ifdef __APPLE__
  std::uint32_t size = 0;
  // The first call has no room and only reports the size needed.
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return {};
  // The buffer's size includes the terminating NUL, which must not remain in the string.
  path.resize(std::strlen(path.c_str()));
  char resolved[PATH_MAX];
  // If the links cannot be resolved, the path as the system gave it is still returned.
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
#else
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  // readlink cuts a long path short without an error and adds no NUL, so a completely filled
  // buffer is treated as a failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<std::size_t>(n));
#endif
}

Status runInherited(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  // No redirections are added, which leaves the child on our own standard streams.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto pid = spawn(program, args, options, &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (!pid) return fail(pid.error());
  const int status = waitFor(*pid);
  if (status < 0) return fail("wait: no child");
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return fail(waitFailure(status));
}

// Asks the system in the same way as currentExecutable, but gives a reason on failure and, on
// macOS, insists on a resolved path.
Result<std::string> ownProgramPath() {
#ifdef __APPLE__
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) return fail("cannot find this program's own file");
  char resolved[PATH_MAX];
  if (::realpath(raw.c_str(), resolved) == nullptr) {
    return fail(fmt::format("cannot find this program's own file: {}", lowerFirst(std::strerror(errno))));
  }
  return std::string(resolved);
#else
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // A completely filled buffer may hold a shortened path; errno is meaningful only when n is
  // negative.
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
    return fail(fmt::format("cannot find this program's own file: {}",
                            n < 0 ? lowerFirst(std::strerror(errno)) : std::string("path too long")));
  }
  path.resize(static_cast<std::size_t>(n));
  return path;
#endif
}

bool gitRunsHelperCommands() { return true; }

}  // namespace quorvel::platform

// quorvel-bench-compare: times two commands side by side, interleaved, and
// prints the median of the per-pair time ratios. Pair i runs A then B when i
// is even and B then A when it is odd, so a drift in machine load (these
// machines are shared and noisy) lands on both sides alike. Each child is
// started directly (no shell), its wall time taken from just before the
// spawn to the return of wait4, and its peak resident set from wait4's
// rusage.
//
//   quorvel-bench-compare [options] -- A-ARGV... [::: B-ARGV...]
//
// Without ":::" only A is timed (for the scaling tables).
//
// Options:
//   --pairs N          timed pairs (default 30)
//   --warmup N         untimed pairs first (default 3)
//   --max-seconds S    stop after S seconds of measuring, with at least
//                      --min-pairs pairs made (default 120)
//   --min-pairs N      (default 5)
//   --a-stdin FILE     standard input of A (default /dev/null); --b-stdin too
//   --prepare CMD      run by /bin/sh before every run, untimed; it sees
//                      QUORVEL_BENCH_SIDE=a or b and QUORVEL_BENCH_RUN=<n>
//
// "{run}" in an argument of A or B becomes the run number (the same as
// QUORVEL_BENCH_RUN), for commands that need a fresh name every time.
//
// Output: one line of key=value fields on standard output. Exit status 1
// when any run of A or B (or a prepare step) fails: a benchmark that times
// an error is worse than none.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Side {
  std::vector<std::string> argv;
  std::string stdinPath = "/dev/null";
  std::vector<double> ms;
  std::vector<long> rssKiB;
};

struct Options {
  int pairs = 30;
  int warmup = 3;
  int minPairs = 5;
  double maxSeconds = 120;
  std::string prepare;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "quorvel-bench-compare: %s\n", message.c_str());
  std::exit(2);
}

std::string joined(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) {
    if (!out.empty()) out.push_back(' ');
    out += a;
  }
  return out;
}

// Output of a failed run is kept in a temporary file and shown.
std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

struct RunResult {
  double ms = 0;
  long rssKiB = 0;
};

RunResult runOnce(const std::vector<std::string>& argv, const std::string& stdinPath, bool quietOutput) {
  char errTemplate[] = "/tmp/quorvel-bench-stderr-XXXXXX";
  const int errFd = ::mkstemp(errTemplate);
  if (errFd < 0) die("mkstemp failed");
  ::unlink(errTemplate);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
  if (quietOutput) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) die("cannot start " + argv[0] + ": " + std::strerror(rc));
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) die("wait4 failed");
  }
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string err = readAll(errFd);
    std::fprintf(stderr, "quorvel-bench-compare: run failed (status %d): %s\n%s\n", status, joined(argv).c_str(),
                 err.c_str());
    std::exit(1);
  }
  ::close(errFd);
  return {std::chrono::duration<double, std::milli>(end - start).count(), usage.ru_maxrss};
}

void prepare(const Options& options, char side, int run) {
  if (options.prepare.empty()) return;
  ::setenv("QUORVEL_BENCH_SIDE", side == 'a' ? "a" : "b", 1);
  ::setenv("QUORVEL_BENCH_RUN", std::to_string(run).c_str(), 1);
  runOnce({"/bin/sh", "-c", options.prepare}, "/dev/null", true);
  ::unsetenv("QUORVEL_BENCH_SIDE");
  ::unsetenv("QUORVEL_BENCH_RUN");
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double pos = q * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(pos);
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  Side a, b;
  int i = 1;
  const auto value = [&](const char* flag) -> std::string {
    if (i + 1 >= argc) die(std::string(flag) + " needs a value");
    return argv[++i];
  };
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--pairs") {
      options.pairs = std::atoi(value("--pairs").c_str());
    } else if (arg == "--warmup") {
      options.warmup = std::atoi(value("--warmup").c_str());
    } else if (arg == "--min-pairs") {
      options.minPairs = std::atoi(value("--min-pairs").c_str());
    } else if (arg == "--max-seconds") {
      options.maxSeconds = std::atof(value("--max-seconds").c_str());
    } else if (arg == "--a-stdin") {
      a.stdinPath = value("--a-stdin");
    } else if (arg == "--b-stdin") {
      b.stdinPath = value("--b-stdin");
    } else if (arg == "--prepare") {
      options.prepare = value("--prepare");
    } else {
      die("unknown option " + arg);
    }
  }
  Side* filling = &a;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], ":::") == 0) {
      filling = &b;
      continue;
    }
    filling->argv.emplace_back(argv[i]);
  }
  if (a.argv.empty()) die("no command; usage: quorvel-bench-compare [options] -- A-ARGV... [::: B-ARGV...]");
  const bool paired = !b.argv.empty();
  if (options.pairs < 1) die("--pairs must be at least 1");

  int run = 0;
  const auto timeSide = [&](Side& s, char name, bool keep) {
    prepare(options, name, run);
    std::vector<std::string> argv = s.argv;
    for (auto& arg : argv) {
      for (std::size_t at; (at = arg.find("{run}")) != std::string::npos;) arg.replace(at, 5, std::to_string(run));
    }
    ++run;
    const RunResult r = runOnce(argv, s.stdinPath, true);
    if (keep) {
      s.ms.push_back(r.ms);
      s.rssKiB.push_back(r.rssKiB);
    }
  };
  for (int w = 0; w < options.warmup; ++w) {
    timeSide(a, 'a', false);
    if (paired) timeSide(b, 'b', false);
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<double> ratios;
  for (int p = 0; p < options.pairs; ++p) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (p >= options.minPairs && elapsed > options.maxSeconds) break;
    if (!paired) {
      timeSide(a, 'a', true);
      continue;
    }
    if (p % 2 == 0) {
      timeSide(a, 'a', true);
      timeSide(b, 'b', true);
    } else {
      timeSide(b, 'b', true);
      timeSide(a, 'a', true);
    }
    ratios.push_back(a.ms.back() / b.ms.back());
  }

  const auto maxOf = [](const std::vector<long>& v) { return v.empty() ? 0L : *std::max_element(v.begin(), v.end()); };
  std::printf("pairs=%zu a_median_ms=%.3f a_min_ms=%.3f a_maxrss_kib=%ld", a.ms.size(), median(a.ms),
              a.ms.empty() ? 0.0 : *std::min_element(a.ms.begin(), a.ms.end()), maxOf(a.rssKiB));
  if (paired) {
    std::printf(" b_median_ms=%.3f b_min_ms=%.3f b_maxrss_kib=%ld ratio=%.3f ratio_p25=%.3f ratio_p75=%.3f",
                median(b.ms), b.ms.empty() ? 0.0 : *std::min_element(b.ms.begin(), b.ms.end()), maxOf(b.rssKiB),
                median(ratios), quantile(ratios, 0.25), quantile(ratios, 0.75));
  }
  std::printf("\n");
  return 0;
}

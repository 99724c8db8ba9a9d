/*
 * Reads the environment, arguments, home directory, process id and system name through POSIX and C
 * library calls, returning copies as strings. homeDir goes through env, so an unset HOME and an
 * empty one end in the same error.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "platform/env.h"

extern char** environ;

namespace quorvel::platform {

std::optional<std::string> getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string env(const std::string& name) { return getEnv(name).value_or(""); }

std::vector<std::string> environment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

Result<std::string> homeDir() {
  const std::string home = env("HOME");
  if (home.empty()) return fail("$HOME is not defined");
  return home;
}

long processId() { return static_cast<long>(::getpid()); }

std::string platformName() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  std::string system = u.sysname;
  // tolower is undefined for negative values, hence the cast; "Linux" on "x86_64" becomes
  // "linux-x86_64".
  for (char& c : system) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return system + "-" + u.machine;
}

}  // namespace quorvel::platform

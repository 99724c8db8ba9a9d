// Which libcurl a request loads: the system's, kept current by the
// distribution; never one from the current folder or beside the program. The loader reports what it initialises
// (LD_DEBUG=libs, which glibc honours for any program that is not set-user-ID).
#include <cstdlib>
#include <filesystem>

#include "service_fixture.h"

using namespace quorvel::e2e;
namespace fs = std::filesystem;

namespace {

// The libcurl files the loader initialised, in order.
std::vector<std::string> curlsLoaded(const std::string& loaderLog) {
  std::vector<std::string> found;
  std::size_t pos = 0;
  const std::string marker = "calling init: ";
  while ((pos = loaderLog.find(marker, pos)) != std::string::npos) {
    pos += marker.size();
    const std::string path = loaderLog.substr(pos, loaderLog.find('\n', pos) - pos);
    if (fs::path(path).filename().string().starts_with("libcurl")) found.push_back(path);
  }
  return found;
}

class CurlLoadingTest : public ServiceTest {
 protected:
  // Signs alice in (a request) with `binary`, in `cwd`; the libcurl it loaded.
  std::string loginLoads(const std::string& binary, const std::string& cwd = "") {
    RunOptions options;
    options.env["LD_DEBUG"] = "libs";
    options.cwd = cwd;
    const auto r = alice.runProgram(binary, {"login", "--email", kAlice.email, "--password", kAlice.password}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto loaded = curlsLoaded(r.err);
    EXPECT_EQ(loaded.size(), 1u) << r.err;
    if (loaded.empty()) return "";
    // A relative path is one found through an empty search-path entry: the
    // child's current folder.
    const fs::path path(loaded.front());
    return path.is_absolute() ? fs::canonical(path).string() : "./" + path.string();
  }
  // The program alone where an installation puts it: <prefix>/bin/quorvel.
  std::string installCopy(const std::string& prefix) {
    fs::create_directories(prefix + "/bin");
    fs::copy_file(quorvelBinary(), prefix + "/bin/quorvel");
    return prefix + "/bin/quorvel";
  }
  TempDir scratch_{"quorvel-curl-loading"};
};

TEST_F(CurlLoadingTest, TheSystemsLibcurlServesAndNeverOneFromTheCurrentFolder) {
  const std::string prefix = scratch_.file("usr");
  const std::string binary = installCopy(prefix);
  const std::string system = loginLoads(binary);
  ASSERT_FALSE(system.empty());
  EXPECT_TRUE(system.starts_with("/usr/lib/") || system.starts_with("/lib/")) << system;
  EXPECT_EQ(loginLoads(quorvelBinary()), system);
  // A libcurl in the current folder, or planted beside the program where
  // an older build looked for its own, is never the one loaded.
  fs::copy_file(system, alice.work() + "/libcurl.so.4");
  fs::create_directories(prefix + "/lib/quorvel");
  fs::copy_file(system, prefix + "/lib/quorvel/libcurl.so.4");
  fs::copy_file(system, prefix + "/bin/libcurl.so.4");
  EXPECT_EQ(loginLoads(binary, alice.work()), system);
}

}  // namespace

// Which libcurl a request loads: the lean copy in lib/quorvel/ beside the
// program's bin/ where there is one, else the system's; never one from the
// current folder. The loader reports what it initialises (LD_DEBUG=libs,
// which glibc honours for any program that is not set-user-ID).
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

// Where the lean copy could not be made, the tests that need it skip; CI,
// which can always make it, sets QUORVEL_REQUIRE_PRIVATE_CURL so that losing
// it there fails them instead.
bool leanCopyRequired() { return std::getenv("QUORVEL_REQUIRE_PRIVATE_CURL") != nullptr; }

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

TEST_F(CurlLoadingTest, TheBuildLoadsItsOwnLeanCopy) {
  const std::string privateCopy = QUORVEL_PRIVATE_CURL_LIBRARY;
  if (privateCopy.empty()) {
    ASSERT_FALSE(leanCopyRequired()) << "this build has no lean libcurl of its own";
    GTEST_SKIP() << "this build has no lean libcurl of its own";
  }
  EXPECT_EQ(loginLoads(quorvelBinary()), fs::canonical(privateCopy).string());
}

TEST_F(CurlLoadingTest, AnInstallationLoadsTheLibraryBesideIt) {
  const std::string privateCopy = QUORVEL_PRIVATE_CURL_LIBRARY;
  if (privateCopy.empty()) {
    ASSERT_FALSE(leanCopyRequired()) << "this build has no lean libcurl of its own";
    GTEST_SKIP() << "this build has no lean libcurl of its own";
  }
  const std::string prefix = scratch_.file("usr");
  const auto installed = runCommand(CMAKE_COMMAND, {"--install", QUORVEL_BUILD_DIR, "--prefix", prefix},
                                    alice.environment(), scratch_.path(), std::nullopt);
  ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
  EXPECT_EQ(loginLoads(prefix + "/bin/quorvel"), fs::canonical(prefix + "/lib/quorvel/libcurl.so.4").string());
  EXPECT_TRUE(exists(prefix + "/share/doc/quorvel/curl/COPYING"));
}

TEST_F(CurlLoadingTest, WithoutTheLeanCopyTheSystemsLibcurlServes) {
  const std::string prefix = scratch_.file("usr");
  const std::string binary = installCopy(prefix);
  const std::string system = loginLoads(binary);
  ASSERT_FALSE(system.empty());
  EXPECT_FALSE(system.starts_with(fs::canonical(prefix).string())) << system;
  // A libcurl in the current folder is never the one loaded.
  fs::copy_file(system, alice.work() + "/libcurl.so.4");
  EXPECT_EQ(loginLoads(binary, alice.work()), system);
}

}  // namespace

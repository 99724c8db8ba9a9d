#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace quorvel;

namespace {

// Points QUORVEL_CONFIG into a fresh folder and clears the variables that
// take part in resolution.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/quorvel-config-XXXXXX";
    dir_ = mkdtemp(templ);
    path_ = dir_ + "/nested/deeper/config.json";
    setenv("QUORVEL_CONFIG", path_.c_str(), 1);
    for (const char* v : {"QUORVEL_GIT_BASE_URL", "QUORVEL_BASE_URL", "QUORVEL_API_KEY"}) unsetenv(v);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(dir_ + "/nested/deeper", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir_);
    unsetenv("QUORVEL_CONFIG");
  }
  std::string read() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write(const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    std::ofstream(path_, std::ios::binary) << text;
  }
  unsigned mode(const std::string& p) const {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  std::string dir_, path_;
};

}  // namespace

TEST_F(ConfigTest, SaveWritesExactBytesAndModesThenLoadsBack) {
  ASSERT_TRUE(saveConfig({"  http://svc.example/api// ", " qvk_abc<&> ", ""}));
  EXPECT_EQ(read(), "{\n  \"base_url\": \"http://svc.example\",\n  \"api_key\": \"qvk_abc\\u003c\\u0026\\u003e\"\n}\n");
  EXPECT_EQ(mode(path_), 0600u);
  EXPECT_EQ(mode(dir_ + "/nested"), 0700u);
  EXPECT_EQ(mode(dir_ + "/nested/deeper"), 0700u);
  auto cfg = loadConfig();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->BaseURL, "http://svc.example");
  EXPECT_EQ(cfg->APIKey, "qvk_abc<&>");
  EXPECT_EQ(cfg->UserEmail, "");

  // An empty root is saved as the built-in one; a loose mode is tightened.
  chmod(path_.c_str(), 0644);
  ASSERT_TRUE(saveConfig({"", "k", "周@example.com"}));
  EXPECT_EQ(read(), std::string("{\n  \"base_url\": \"") + defaultBaseURL +
                        "\",\n  \"api_key\": \"k\",\n  \"user_email\": \"周@example.com\"\n}\n");
  EXPECT_EQ(mode(path_), 0600u);
}

TEST_F(ConfigTest, FailedWriteKeepsThePreviousFile) {
  ASSERT_TRUE(saveConfig({"http://a", "old-key", ""}));
  const std::string before = read();

  // A write cut short part-way (a file-size limit holds even for root).
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = saved;
  tiny.rlim_cur = 16;
  setrlimit(RLIMIT_FSIZE, &tiny);
  auto s = saveConfig({"http://b", "new-key-that-makes-the-file-longer", ""});
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("file too large"), std::string::npos) << s.error().message();
  EXPECT_EQ(read(), before);
  EXPECT_EQ(std::filesystem::directory_iterator(dir_ + "/nested/deeper")->path().filename(), "config.json")
      << "no temporary file left behind";

  if (geteuid() != 0) {  // root ignores folder permissions
    chmod((dir_ + "/nested/deeper").c_str(), 0500);
    EXPECT_FALSE(saveConfig({"http://b", "new-key", ""}));
    EXPECT_EQ(read(), before);
  }
}

TEST_F(ConfigTest, ReadingRules) {
  struct Case {
    std::string text;
    bool ok;
    std::string base, key;
  };
  const std::vector<Case> cases = {
      {"null", true, "", ""},
      {"{\"BASE_URL\":\" http://x \",\"extra\":[1],\"api_key\":null}", true, "http://x", ""},
      {"{\"Api_Key\":\"a\",\"api_key\":\"b\"}", true, "", "b"},
      {"{\"api_key\":5}", false, "", ""},
      {"", false, "", ""},
      {"  \n", false, "", ""},
      {"{} {}", false, "", ""},
  };
  for (const auto& c : cases) {
    write(c.text);
    auto cfg = loadConfig();
    EXPECT_EQ(static_cast<bool>(cfg), c.ok) << c.text;
    if (cfg) {
      EXPECT_EQ(cfg->BaseURL, c.base) << c.text;
      EXPECT_EQ(cfg->APIKey, c.key) << c.text;
    } else {
      EXPECT_TRUE(cfg.error().message().starts_with("failed to parse config " + path_ + ": ")) << cfg.error().message();
      EXPECT_EQ(loadConfigQuiet().APIKey, "");
    }
  }
  std::filesystem::remove(path_);
  EXPECT_TRUE(loadConfig());  // missing file: empty, no error
}

// The store's member is written only when it is set, last, and read like the
// others; a file without it resolves its key exactly as before.
TEST_F(ConfigTest, TheCredentialStoreMember) {
  ASSERT_TRUE(saveConfig({"http://svc.example", "", "a@example.com", " system "}));
  EXPECT_EQ(read(),
            "{\n  \"base_url\": \"http://svc.example\",\n  \"user_email\": \"a@example.com\",\n"
            "  \"credential_store\": \"system\"\n}\n");
  auto cfg = loadConfig();
  ASSERT_TRUE(cfg);
  EXPECT_TRUE(keyInSystemStore(*cfg));
  write("{\"Credential_Store\":\"file\",\"api_key\":\"k\"}");
  cfg = loadConfig();
  ASSERT_TRUE(cfg);
  EXPECT_FALSE(keyInSystemStore(*cfg));
  std::string blank;
  EXPECT_TRUE(resolveAPIKey(*cfg, blank).error().message().starts_with("missing API key;"));
  write("{\"credential_store\":true}");
  EXPECT_FALSE(loadConfig());

  unsetenv("QUORVEL_CREDENTIAL_STORE");
  EXPECT_EQ(requestedKeyStorage(), KeyStorage::File);
  setenv("QUORVEL_CREDENTIAL_STORE", " system ", 1);
  EXPECT_EQ(requestedKeyStorage(), KeyStorage::System);
  setenv("QUORVEL_CREDENTIAL_STORE", "System", 1);
  EXPECT_EQ(requestedKeyStorage().error().message(), "QUORVEL_CREDENTIAL_STORE must be system or file, not \"System\"");
  unsetenv("QUORVEL_CREDENTIAL_STORE");
}

TEST_F(ConfigTest, RootAndKeyResolution) {
  cliConfig cfg{"http://127.0.0.1:8083/api/", "file-key", ""};
  EXPECT_EQ(defaultConfigBaseURL(cfg), defaultBaseURL);  // legacy roots in the file are ignored
  cfg.BaseURL = " http://files.example ";
  EXPECT_EQ(defaultConfigBaseURL(cfg), "http://files.example");
  setenv("QUORVEL_BASE_URL", "http://localhost:8083", 1);
  EXPECT_EQ(defaultConfigBaseURL(cfg), "http://localhost:8083");  // but honoured from the environment
  setenv("QUORVEL_GIT_BASE_URL", "   ", 1);
  EXPECT_EQ(defaultConfigBaseURL(cfg), "http://localhost:8083");
  setenv("QUORVEL_GIT_BASE_URL", " http://git.example ", 1);
  EXPECT_EQ(defaultConfigBaseURL(cfg), "http://git.example");
  EXPECT_EQ(defaultConfigAPIKey(cfg), "file-key");
  setenv("QUORVEL_API_KEY", " env-key ", 1);
  EXPECT_EQ(defaultConfigAPIKey(cfg), "env-key");
  EXPECT_FALSE(requireAPIKey(" \t"));
  EXPECT_EQ(requireAPIKey("").error().message(),
            "missing API key; run quorvel login, quorvel key set <api-key>, set QUORVEL_API_KEY, or pass --api-key");
  EXPECT_TRUE(requireAPIKey("k"));
}

TEST(ConfigRules, NormalizeBaseURL) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", defaultBaseURL},
      {" http://x/api/// ", "http://x"},
      {"http://x/apix", "http://x/apix"},
      {"http://x//api", "http://x/"},
      {"http://x/prefix/api", "http://x/prefix"},
      {"HTTP://X/", "HTTP://X"},
      {"http://x/api/api", "http://x/api"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalizeBaseURL(in), out) << in;
  EXPECT_TRUE(isLegacyLocalBaseURL("http://localhost:8083/api/"));
  EXPECT_FALSE(isLegacyLocalBaseURL("HTTP://localhost:8083"));
  EXPECT_FALSE(isLegacyLocalBaseURL("https://127.0.0.1:8083"));
}

TEST(ConfigRules, MaskToken) {
  EXPECT_EQ(maskToken("123456789012"), "************");
  EXPECT_EQ(maskToken(" qvk_1234567890abc "), "qvk_1234...0abc");
  EXPECT_EQ(maskToken("1234567890123"), "12345678...0123");
  EXPECT_EQ(maskToken(""), "");
}

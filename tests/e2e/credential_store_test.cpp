// The API key in the system's credential store: a real Secret Service (the
// gnome-keyring daemon on a private D-Bus session bus that each test starts
// and stops), the binary run as a user would, and secret-tool as a second,
// independent reader of the store.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "service_fixture.h"

using namespace quorvel::e2e;

namespace {

extern "C" char** environ;

// A session bus and an unlocked keyring of our own, so nothing the test does
// reaches the user's real store.
class SecretServiceSession {
 public:
  ~SecretServiceSession() { stop(); }

  bool start(std::string* why) {
    for (const char* tool : {"dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool"}) {
      if (run("sh", {"-c", std::string("command -v ") + tool}).exitCode != 0) {
        *why = std::string(tool) + " is not installed (scripts/install-deps.sh installs it)";
        return false;
      }
    }
    ::mkdir(home_.file("run").c_str(), 0700);
    const auto bus = run("dbus-daemon", {"--session", "--fork", "--print-address=1", "--print-pid=1"});
    const auto lines = splitLines(bus.out);
    if (bus.exitCode != 0 || lines.size() < 2) {
      *why = "dbus-daemon did not start: " + bus.err;
      return false;
    }
    address_ = lines[0];
    busPid_ = std::atoi(lines[1].c_str());
    // --unlock creates the login keyring with this password and unlocks it;
    // --start then puts its Secret Service on the bus. Both return once the
    // daemon is ready, so nothing here waits on a clock.
    const auto unlock = run("gnome-keyring-daemon", {"--unlock", "--components=secrets", "--daemonize"}, "test-pw");
    const auto started = run("gnome-keyring-daemon", {"--start", "--components=secrets"});
    const auto owner =
        run("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                          "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.secrets"});
    const auto at = owner.out.find("uint32 ");
    if (unlock.exitCode != 0 || started.exitCode != 0 || owner.exitCode != 0 || at == std::string::npos) {
      *why = "gnome-keyring-daemon did not start: " + unlock.err + started.err + owner.err;
      return false;
    }
    keyringPid_ = std::atoi(owner.out.c_str() + at + 7);
    return true;
  }

  void stop() {
    if (keyringPid_ > 0) ::kill(keyringPid_, SIGTERM);
    // A keyring daemon that never reached the bus (a failed start) would not
    // end with it: ours are the ones that run in this session's folder.
    const std::string marker = "XDG_RUNTIME_DIR=" + home_.file("run");
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string environment = readProcFile(entry.path() / "environ");
      if (environment.find(marker + '\0') == std::string::npos) continue;
      if (readProcFile(entry.path() / "comm").starts_with("gnome-keyring")) ::kill(std::stoi(name), SIGTERM);
    }
    if (busPid_ > 0) ::kill(busPid_, SIGTERM);
    keyringPid_ = busPid_ = 0;
  }

  const std::string& address() const { return address_; }

  // Locks the default keyring through the Secret Service's own Lock call, as
  // a screen lock or an SSH session that never unlocked it leaves it.
  bool lock() const {
    const auto r = run(
        "dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                      "org.freedesktop.Secret.Service.Lock", "array:objpath:/org/freedesktop/secrets/aliases/default"});
    return r.exitCode == 0;
  }

  // What the store holds for a service root and account (one configuration
  // file's entry when `config` is given, else any), read by another program
  // than ours; nullopt when nothing is there.
  std::optional<std::string> lookup(const std::string& service, const std::string& account,
                                    const std::string& config = "") const {
    std::vector<std::string> args = {"lookup", "service", service, "account", account};
    if (!config.empty()) args.insert(args.end(), {"config", config});
    const auto r = run("secret-tool", args);
    if (r.exitCode != 0) return std::nullopt;
    return r.out;
  }

  // The entry one key per account had before each configuration file had its
  // own, as that sign-in left it.
  static constexpr const char* kSharedSchema = "org.quorvel.ApiKey";
  bool storeShared(const std::string& service, const std::string& account, const std::string& secret) const {
    return run("secret-tool",
               {"store", "--label=quorvel API key", "xdg:schema", kSharedSchema, "service", service, "account",
                account},
               secret)
               .exitCode == 0;
  }
  // Whether the store holds an item for a service root, account and
  // configuration, found through the Secret Service's own search, which
  // lists a locked item too (a lookup reads one as absent).
  bool holdsItem(const std::string& service, const std::string& account, const std::string& config) const {
    const auto r =
        run("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                          "org.freedesktop.Secret.Service.SearchItems",
                          "dict:string:string:service," + service + ",account," + account + ",config," + config});
    return r.exitCode == 0 && r.out.find("object path \"/org/freedesktop/secrets/collection/") != std::string::npos;
  }
  std::optional<std::string> lookupShared(const std::string& service, const std::string& account) const {
    const auto r = run("secret-tool", {"lookup", "xdg:schema", kSharedSchema, "service", service, "account", account});
    if (r.exitCode != 0) return std::nullopt;
    return r.out;
  }

  RunResult run(const std::string& program, const std::vector<std::string>& args,
                const std::optional<std::string>& input = std::nullopt) const {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const std::string entry = *e;
      const auto dropped = [&](const char* prefix) { return entry.rfind(prefix, 0) == 0; };
      if (!dropped("HOME=") && !dropped("XDG_") && !dropped("DBUS_SESSION_BUS_ADDRESS=")) env.push_back(entry);
    }
    env.push_back("HOME=" + home_.path());
    env.push_back("XDG_RUNTIME_DIR=" + home_.file("run"));
    env.push_back("XDG_DATA_HOME=" + home_.file("data"));
    env.push_back("XDG_CONFIG_HOME=" + home_.file("config"));
    if (!address_.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
    return runCommand(program, args, env, home_.path(), input);
  }

 private:
  static std::string readProcFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

  TempDir home_{"quorvel-keyring"};
  std::string address_;
  int busPid_ = 0;
  int keyringPid_ = 0;
};

// The text between `marker` and the next `end`.
std::string valueAfter(const std::string& text, const std::string& marker, char end) {
  const std::size_t start = text.find(marker);
  if (start == std::string::npos) return {};
  const std::size_t from = start + marker.size();
  return text.substr(from, text.find(end, from) - from);
}

class SecretServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (HasFatalFailure()) return;
    std::string why;
    if (!keyring.start(&why)) GTEST_SKIP() << "no Secret Service to test against: " << why;
    for (UserEnv* user : {&alice, &bob}) user->vars()["DBUS_SESSION_BUS_ADDRESS"] = keyring.address();
    alice.vars()["QUORVEL_CREDENTIAL_STORE"] = "system";
  }
  void TearDown() override {
    keyring.stop();
    ServiceTest::TearDown();
  }

  SecretServiceSession keyring;
};

}  // namespace

TEST_F(SecretServiceTest, SignedInWithTheStoreTheFileHoldsNoKeyAndEveryCommandStillWorks) {
  loginAs(alice, kAlice);
  const std::string root = service->baseURL();
  EXPECT_EQ(readFile(configPath(alice)), "{\n  \"base_url\": \"" + root +
                                             "\",\n  \"user_email\": \"alice@example.com\",\n"
                                             "  \"credential_store\": \"system\"\n}\n");
  const auto stored = keyring.lookup(root, kAlice.email);
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->starts_with("qvk_")) << *stored;

  // Later runs need no variable: the file says where the key is.
  alice.vars().erase("QUORVEL_CREDENTIAL_STORE");
  EXPECT_EQ(alice.run({"whoami"}).out, "Alice <alice@example.com> (u1)\n");
  const std::string dir = makeDocs(alice, "kept-docs");
  ASSERT_EQ(alice.run({"publish", "--code", "KD", dir}).exitCode, 0);
  EXPECT_NE(alice.run({"list"}).out.find("kept-docs"), std::string::npos);
  writeFile(dir + "/guide.md", "# Guide\n\nChanged.\n");
  RunOptions inDir;
  inDir.cwd = dir;
  const auto update = alice.run({"update"}, inDir);
  EXPECT_EQ(update.exitCode, 0) << update.err;
  const auto shown = alice.run({"key", "show"});
  EXPECT_NE(shown.out.find("API Key: " + stored->substr(0, 8) + "..."), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Credential store: system\n"), std::string::npos) << shown.out;
  // The key reaches git through the helper too.
  const auto helper = alice.run({"git-credential", "get"}, "protocol=http\nhost=" + root.substr(7) + "\n\n");
  EXPECT_EQ(helper.out, "username=alice@example.com\npassword=" + *stored + "\n");

  // A key in the environment still comes first.
  RunOptions withEnv;
  withEnv.env["QUORVEL_API_KEY"] = "qvk_not-a-key";
  EXPECT_EQ(alice.run({"whoami"}, withEnv).exitCode, 1);

  ASSERT_EQ(alice.run({"logout"}).exitCode, 0);
  EXPECT_FALSE(keyring.lookup(root, kAlice.email).has_value());
  EXPECT_FALSE(exists(configPath(alice)));
}

TEST_F(SecretServiceTest, KeySetAndKeyCreateUseTheStoreAndMovingBackToTheFileEmptiesIt) {
  const std::string root = service->baseURL();
  loginAs(bob, kBob);  // bob keeps his key in the file, as always
  const std::string bobFile = readFile(configPath(bob));
  EXPECT_NE(bobFile.find("\"api_key\": \"qvk_"), std::string::npos);
  EXPECT_EQ(bobFile.find("credential_store"), std::string::npos);
  EXPECT_FALSE(keyring.lookup(root, kBob.email).has_value());

  const std::string bobKey = valueAfter(bobFile, "\"api_key\": \"", '"');
  // Bob's key, for Alice's store: verified, saved under the account it names.
  ASSERT_EQ(alice.run({"key", "set", bobKey}).exitCode, 0);
  EXPECT_EQ(keyring.lookup(root, kBob.email), bobKey);
  EXPECT_EQ(readFile(configPath(alice)).find("api_key"), std::string::npos);

  // key create with nothing given authenticates with the stored key, and
  // saving the new one under the same name replaces it.
  const auto created = alice.run({"key", "create"});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  EXPECT_EQ(keyring.lookup(root, kBob.email), valueAfter(created.out, "Token: ", '\n'));

  // Signing in again without the variable: the file holds the key, and the
  // store no longer holds one that nothing points to.
  alice.vars().erase("QUORVEL_CREDENTIAL_STORE");
  loginAs(alice, kAlice);
  EXPECT_NE(readFile(configPath(alice)).find("\"api_key\": \"qvk_"), std::string::npos);
  EXPECT_FALSE(keyring.lookup(root, kBob.email).has_value());
}

TEST_F(SecretServiceTest, AFileThatCannotBeWrittenLeavesTheStoreAsItWas) {
  const std::string root = service->baseURL();
  loginAs(alice, kAlice);
  const auto before = keyring.lookup(root, kAlice.email);
  ASSERT_TRUE(before.has_value());

  // The configuration's folder would have to be made inside a regular file.
  writeFile(alice.home() + "/blocker", "");
  RunOptions blocked;
  blocked.env["QUORVEL_CONFIG"] = alice.home() + "/blocker/config.json";
  const auto again = alice.run({"login", "--email", kAlice.email, "--password", kAlice.password}, blocked);
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(keyring.lookup(root, kAlice.email), before);

  const auto fresh = alice.run({"login", "--email", kBob.email, "--password", kBob.password}, blocked);
  EXPECT_EQ(fresh.exitCode, 1);
  EXPECT_FALSE(keyring.lookup(root, kBob.email).has_value());
}

// A locked keyring is named as such wherever the key is needed, stops a
// sign-in before a key is created on the service, and makes logout fail
// without losing the file that names the stored key.
TEST_F(SecretServiceTest, ALockedKeyringIsAnErrorThatNamesIt) {
  const std::string root = service->baseURL();
  loginAs(alice, kAlice);
  const std::string file = readFile(configPath(alice));
  const auto stored = keyring.lookup(root, kAlice.email);
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(keyring.lock());
  const std::string locked = "the default keyring is locked; unlock it";

  alice.vars().erase("QUORVEL_CREDENTIAL_STORE");
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{{"list"}, {"key", "show"}}) {
    const auto r = alice.run(command);
    EXPECT_EQ(r.exitCode, 1) << command[0];
    EXPECT_NE(r.err.find("cannot read the API key from the system credential store: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(locked), std::string::npos) << r.err;
  }
  const auto helper = alice.run({"git-credential", "get"}, "protocol=http\nhost=" + root.substr(7) + "\n\n");
  EXPECT_EQ(helper.out, "");
  EXPECT_NE(helper.err.find(locked), std::string::npos) << helper.err;

  const auto out = alice.run({"logout"});
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_NE(out.err.find(locked), std::string::npos) << out.err;
  EXPECT_EQ(readFile(configPath(alice)), file);

  const std::size_t keysBefore = service->requestsTo("POST", "/api/api-keys").size();
  alice.vars()["QUORVEL_CREDENTIAL_STORE"] = "system";
  const auto login = alice.run({"login", "--email", kAlice.email, "--password", kAlice.password});
  EXPECT_EQ(login.exitCode, 1);
  EXPECT_TRUE(login.err.starts_with("quorvel: cannot keep the API key in the system credential store: ")) << login.err;
  EXPECT_NE(login.err.find(locked), std::string::npos) << login.err;
  EXPECT_EQ(service->requestsTo("POST", "/api/api-keys").size(), keysBefore);
  EXPECT_EQ(readFile(configPath(alice)), file);
  // The key is still there for when the keyring is unlocked (a search lists
  // a locked item; secret-tool's lookup cannot read one).
  EXPECT_TRUE(keyring.holdsItem(root, kAlice.email, configPath(alice)));
}

// A configuration broken by hand may be all that names the stored key:
// logout keeps it, and the key, rather than leave the key behind unnamed.
TEST_F(SecretServiceTest, LogoutKeepsAConfigurationItCannotRead) {
  const std::string root = service->baseURL();
  loginAs(alice, kAlice);
  std::string file = readFile(configPath(alice));
  file.insert(file.rfind('}'), ",");  // a trailing comma
  writeFile(configPath(alice), file);
  const auto out = alice.run({"logout"});
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_TRUE(out.err.starts_with("quorvel: failed to parse config " + configPath(alice) + ": ")) << out.err;
  EXPECT_TRUE(
      out.err.ends_with("; it is kept, since it may name an API key in the system credential store: fix it "
                        "and log out again, or delete it yourself\n"))
      << out.err;
  EXPECT_EQ(readFile(configPath(alice)), file);
  EXPECT_TRUE(keyring.lookup(root, kAlice.email).has_value());
}

// Each configuration file keeps its key in an entry of its own: signing out
// of one leaves another signed in to the same account, or to another account
// of the same service, as it was.
TEST_F(SecretServiceTest, EachConfigurationFileHasAnEntryOfItsOwn) {
  const std::string root = service->baseURL();
  const std::string first = configPath(alice);
  const std::string second = alice.home() + "/second/config.json";
  RunOptions inSecond;
  inSecond.env["QUORVEL_CONFIG"] = second;
  const auto signIn = [&](const quorvel::sandbox::Account& account, const RunOptions& options) {
    const auto r = alice.run({"login", "--email", account.email, "--password", account.password}, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  };
  const auto whoami = [&](const RunOptions& options) { return alice.run({"whoami"}, options).out; };

  signIn(kAlice, {});
  signIn(kAlice, inSecond);
  const auto firstKey = keyring.lookup(root, kAlice.email, first);
  const auto secondKey = keyring.lookup(root, kAlice.email, second);
  ASSERT_TRUE(firstKey.has_value() && secondKey.has_value());
  EXPECT_NE(*firstKey, *secondKey);  // each sign-in made a key, and each file kept its own

  ASSERT_EQ(alice.run({"logout"}, inSecond).exitCode, 0);
  EXPECT_FALSE(keyring.lookup(root, kAlice.email, second).has_value());
  EXPECT_EQ(keyring.lookup(root, kAlice.email, first), firstKey);
  EXPECT_EQ(whoami({}), "Alice <alice@example.com> (u1)\n");

  // Two accounts of one service: the second file now signs in as Bob, then
  // the first moves from Alice to Bob too, which removes Alice's key only.
  signIn(kBob, inSecond);
  signIn(kBob, {});
  EXPECT_FALSE(keyring.lookup(root, kAlice.email).has_value());
  const auto bobSecond = keyring.lookup(root, kBob.email, second);
  ASSERT_TRUE(bobSecond.has_value());
  EXPECT_EQ(whoami(inSecond), "Bob <bob@example.com> (u2)\n");
  ASSERT_EQ(alice.run({"logout"}).exitCode, 0);
  EXPECT_FALSE(keyring.lookup(root, kBob.email, first).has_value());
  EXPECT_EQ(keyring.lookup(root, kBob.email, second), bobSecond);
  EXPECT_EQ(whoami(inSecond), "Bob <bob@example.com> (u2)\n");
}

// A configuration file's entry is named by the file itself: its absolute,
// clean path, where a link to it leads; and by the service root in its
// normal form. However the file is reached, its key is the one found.
TEST_F(SecretServiceTest, TheEntryIsNamedByTheFileHoweverItIsReached) {
  const std::string root = service->baseURL();
  const std::string file = alice.home() + "/rel/config.json";
  RunOptions relative;
  relative.cwd = alice.home();
  relative.env["QUORVEL_CONFIG"] = "rel/config.json";
  relative.env["QUORVEL_GIT_BASE_URL"] = root + "/";
  auto r = alice.run({"login", "--email", kAlice.email, "--password", kAlice.password}, relative);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto key = keyring.lookup(root, kAlice.email, file);
  ASSERT_TRUE(key.has_value());

  std::filesystem::create_symlink(file, alice.home() + "/link.json");
  for (const std::string& reached : {file, alice.home() + "/./rel//config.json", alice.home() + "/link.json"}) {
    RunOptions options;
    options.env["QUORVEL_CONFIG"] = reached;
    r = alice.run({"whoami"}, options);
    EXPECT_EQ(r.out, "Alice <alice@example.com> (u1)\n") << reached << "\n" << r.err;
    const auto helper =
        alice.run({"git-credential", "get"}, {"protocol=http\nhost=" + root.substr(7) + "\n\n", "", options.env, {}});
    EXPECT_EQ(helper.out, "username=alice@example.com\npassword=" + *key + "\n") << reached;
  }
  EXPECT_EQ(keyring.lookup(root, kAlice.email, file), key);  // no second entry was made

  RunOptions throughLink;
  throughLink.env["QUORVEL_CONFIG"] = alice.home() + "/link.json";
  r = alice.run({"logout"}, throughLink);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(keyring.holdsItem(root, kAlice.email, file));
}

// A sign-in made while every configuration of an account shared one entry
// keeps working in each of them, and signing out of one leaves the shared
// entry for the others.
TEST_F(SecretServiceTest, ASignInFromWhenConfigurationsSharedAnEntryKeepsWorking) {
  const std::string root = service->baseURL();
  const std::string key = service->issueApiKey(kAlice.email);
  ASSERT_TRUE(keyring.storeShared(root, kAlice.email, key));
  const std::string second = alice.home() + "/second/config.json";
  const std::string record = "{\n  \"base_url\": \"" + root +
                             "\",\n  \"user_email\": \"alice@example.com\",\n  \"credential_store\": \"system\"\n}\n";
  writeFile(configPath(alice), record);
  writeFile(second, record);
  RunOptions inSecond;
  inSecond.env["QUORVEL_CONFIG"] = second;

  EXPECT_EQ(alice.run({"whoami"}).out, "Alice <alice@example.com> (u1)\n");
  EXPECT_EQ(keyring.lookup(root, kAlice.email, configPath(alice)), key);  // now its own entry

  const auto out = alice.run({"logout"});
  ASSERT_EQ(out.exitCode, 0) << out.err;
  EXPECT_NE(out.err.find("quorvel: warning: the API key saved for alice@example.com at " + root), std::string::npos)
      << out.err;
  EXPECT_FALSE(keyring.lookup(root, kAlice.email, configPath(alice)).has_value());
  EXPECT_EQ(keyring.lookupShared(root, kAlice.email), key);
  EXPECT_EQ(alice.run({"whoami"}, inSecond).out, "Alice <alice@example.com> (u1)\n");
  const auto helper =
      alice.run({"git-credential", "get"}, {"protocol=http\nhost=" + root.substr(7) + "\n\n", "", inSecond.env, {}});
  EXPECT_EQ(helper.out, "username=alice@example.com\npassword=" + key + "\n");
}

// With the key only in the system store, the agent `capture` starts gets no
// key in its environment, and the hook it runs still uploads with the stored
// key, read from the store.
TEST_F(SecretServiceTest, CaptureLeavesAStoredKeyOutOfTheAgentsEnvironment) {
  loginAs(alice, kAlice);
  alice.vars().erase("QUORVEL_CREDENTIAL_STORE");
  const auto key = keyring.lookup(service->baseURL(), kAlice.email, configPath(alice));
  ASSERT_TRUE(key.has_value());
  // Stands in for Codex: keeps its environment, then runs the hook as Codex
  // does, in that environment, with a submitted prompt on standard input.
  const std::string bin = alice.home() + "/bin";
  writeFile(bin + "/codex",
            "#!/bin/sh\nenv > \"$HOME/agent.env\"\n"
            "printf '%s' '{\"session_id\":\"s1\",\"turn_id\":\"t1\",\"cwd\":\"/work/app\",\"hook_event_name\":"
            "\"UserPromptSubmit\",\"model\":\"gpt-5\",\"prompt\":\"from the store\"}' | quorvel capture-hook codex\n"
            "echo $? > \"$HOME/hook.status\"\n");
  std::filesystem::permissions(bin + "/codex", std::filesystem::perms(0755));
  std::filesystem::create_symlink(quorvelBinary(), bin + "/quorvel");
  alice.vars()["PATH"] = bin + ":" + std::string(std::getenv("PATH"));

  const auto r = alice.run({"capture", "--", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string env = readFile(alice.home() + "/agent.env");
  EXPECT_NE(env.find("QUORVEL_CAPTURE_ACTIVE=1\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("QUORVEL_API_KEY="), std::string::npos) << env;
  EXPECT_EQ(env.find(*key), std::string::npos);
  EXPECT_EQ(readFile(alice.home() + "/hook.status"), "0\n");
  ASSERT_TRUE(eventually([&] { return !service->prompts().empty(); }));
  EXPECT_EQ(service->prompts()[0].accountId, "u1");
  const auto uploads = service->requestsTo("POST", "/api/prompts/capture");
  ASSERT_FALSE(uploads.empty());
  EXPECT_EQ(uploads[0].header("authorization"), "Bearer " + *key);
}

// A stored key holding a NUL is never cut short at it and handed on: git gets
// no answer, and the service no request with the key.
TEST_F(SecretServiceTest, AStoredKeyWithANulIsNeverHandedOn) {
  using namespace std::string_literals;
  const std::string root = service->baseURL();
  const std::string key = service->issueApiKey(kAlice.email);
  ASSERT_TRUE(keyring.storeShared(root, kAlice.email, key + "\0evil"s));
  writeFile(configPath(alice), "{\"base_url\": \"" + root +
                                   "\", \"user_email\": \"alice@example.com\", \"credential_store\": \"system\"}");
  const auto helper = alice.run({"git-credential", "get"}, "protocol=http\nhost=" + root.substr(7) + "\n\n");
  EXPECT_EQ(helper.out, "");
  service->clearRequests();
  const auto who = alice.run({"whoami"});
  EXPECT_EQ(who.exitCode, 1);
  EXPECT_TRUE(service->requests().empty());
}

// Without a Secret Service (a server with no session bus) the opt-in fails
// before anything is created, and says how to do without it.
TEST_F(ServiceTest, WithoutAStoreSigningInFailsBeforeAnythingIsCreated) {
  const std::string oldFile = "{\n  \"base_url\": \"" + service->baseURL() + "\",\n  \"api_key\": \"qvk_old\"\n}\n";
  writeFile(configPath(alice), oldFile);
  alice.vars()["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + alice.home() + "/no-bus";
  alice.vars()["QUORVEL_CREDENTIAL_STORE"] = "system";
  const std::vector<std::vector<std::string>> commands = {
      {"login", "--email", kAlice.email, "--password", kAlice.password},
      {"key", "create", "--email", kAlice.email, "--password", kAlice.password},
      {"key", "set", "qvk_new"},
  };
  for (const auto& command : commands) {
    const auto r = alice.run(command);
    EXPECT_EQ(r.exitCode, 1) << command[0];
    EXPECT_TRUE(r.err.starts_with("quorvel: cannot keep the API key in the system credential store: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with("; unset QUORVEL_CREDENTIAL_STORE to keep it in the configuration file instead\n"))
        << r.err;
    EXPECT_EQ(readFile(configPath(alice)), oldFile);
  }
  EXPECT_TRUE(service->requestsTo("POST", "/api/api-keys").empty());
  EXPECT_TRUE(service->requestsTo("POST", "/api/auth/login").empty());

  // A value that names no store is refused the same way, before any request.
  alice.vars()["QUORVEL_CREDENTIAL_STORE"] = "keychain";
  const auto unknown = alice.run({"key", "set", "qvk_new", "--skip-verify"});
  EXPECT_EQ(unknown.err, "quorvel: QUORVEL_CREDENTIAL_STORE must be system or file, not \"keychain\"\n");
  EXPECT_EQ(readFile(configPath(alice)), oldFile);
  // A file that names the store it cannot reach: the error says which.
  alice.vars().erase("QUORVEL_CREDENTIAL_STORE");
  writeFile(configPath(alice), "{\"base_url\": \"" + service->baseURL() + "\", \"credential_store\": \"system\"}");
  const auto who = alice.run({"whoami"});
  EXPECT_TRUE(who.err.starts_with("quorvel: cannot read the API key from the system credential store: ")) << who.err;
  const auto out = alice.run({"logout"});
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_TRUE(exists(configPath(alice)));
}

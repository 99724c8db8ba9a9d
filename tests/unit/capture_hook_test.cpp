#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "base/digest.h"
#include "capture/hook.h"
#include "capture/spool.h"

using namespace quorvel;

namespace {

// Sets variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    tzset();
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class CaptureHook : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TZ", "UTC");
    tzset();
    env_.set("QUORVEL_CAPTURE_TOOL", std::nullopt);
    env_.set("QUORVEL_CAPTURE_DIR", std::nullopt);
    char templ[] = "/tmp/quorvel-hook-XXXXXX";
    dir_ = mkdtemp(templ);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static InputReader text(std::string s) {
    return [s] { return Result<std::string>(s); };
  }
  // 2026-01-02T03:04:05.5Z
  static platform::SystemTime moment() {
    return platform::SystemTime(std::chrono::seconds(1767323045)) + std::chrono::milliseconds(500);
  }
  static std::string line(const Result<promptCaptureEvent>& e) {
    return e ? writeJson(encodePromptCaptureEvent(*e)) : "error: " + e.error().message();
  }

  ScopedEnv env_;
  std::string dir_;
};

TEST_F(CaptureHook, ConvertsCodexInputToEventLine) {
  const auto event = promptCaptureEventFromHook(
      text(R"({"session_id":" s1 ","transcript_path":"/t.jsonl","cwd":"/w","hook_event_name":"UserPromptSubmit",)"
           R"("model":"gpt-5","turn_id":"t7","prompt":"  run <b> & token=abc\u2028  ","permission_mode":"default",)"
           R"("extra":{"nested":[1]}})"),
      "codex", moment());
  EXPECT_EQ(line(event),
            R"({"captured_at":"2026-01-02T03:04:05.5Z","tool":"codex","source":"UserPromptSubmit","session_id":"s1",)"
            R"("turn_id":"t7","cwd":"/w","model":"gpt-5","permission_mode":"default","transcript_path":"/t.jsonl",)"
            R"("prompt":"run \u003cb\u003e \u0026 token=[REDACTED]","redacted":true})");
}

TEST_F(CaptureHook, WhichInputsAreCaptured) {
  struct Case {
    const char* input;
    const char* expected;  // the event line, "" for nothing captured, or "error: ..." prefix
  };
  const Case cases[] = {
      {R"({"prompt":"hi"})",
       R"({"captured_at":"2026-01-02T03:04:05.5Z","tool":"codex","source":"UserPromptSubmit","prompt":"hi"})"},
      {R"({"hook_event_name":"userpromptsubmit","prompt":"hi"})", ""},
      {R"({"hook_event_name":"Stop","prompt":"hi"})", ""},
      {R"({"hook_event_name":" UserPromptSubmit","prompt":"hi"})", ""},
      {R"({"prompt":" \t\n\u3000"})", ""},
      {R"({"prompt":null,"cwd":"/w"})", ""},
      {"", ""},
      {" \n", ""},
      {"null", ""},
      // Keys match ignoring letter case; null leaves a field empty.
      {R"({"PROMPT":"hi","Model":null,"CWD":"/w"})",
       R"({"captured_at":"2026-01-02T03:04:05.5Z","tool":"codex","source":"UserPromptSubmit","cwd":"/w","prompt":"hi"})"},
      {R"({"prompt":"hi"} {})", "error: "},
      {R"({"prompt":"hi")", "error: "},
      {R"({"prompt":42})", "error: "},
      {R"({"prompt":"hi","cwd":{}})", "error: "},
      {R"(["hi"])", "error: "},
  };
  for (const Case& c : cases) {
    const auto event = promptCaptureEventFromHook(text(c.input), "codex", moment());
    if (std::string(c.expected) == "error: ") {
      EXPECT_FALSE(event) << c.input;
    } else if (*c.expected == '\0') {
      ASSERT_TRUE(event) << c.input << ": " << event.error().message();
      EXPECT_EQ(event->Prompt, "") << c.input;
    } else {
      EXPECT_EQ(line(event), c.expected) << c.input;
    }
  }
}

TEST_F(CaptureHook, ReadErrorIsReturned) {
  const auto event =
      promptCaptureEventFromHook([] { return Result<std::string>(fail("read /dev/stdin: boom")); }, "codex", moment());
  ASSERT_FALSE(event);
  EXPECT_EQ(event.error().message(), "read /dev/stdin: boom");
}

TEST_F(CaptureHook, ToolFallsBackToEnvironmentThenCodex) {
  const auto tool = [&](std::string_view arg) {
    auto e = promptCaptureEventFromHook(text(R"({"prompt":"hi"})"), arg, moment());
    return e ? e->Tool : "error";
  };
  EXPECT_EQ(tool("claude"), "claude");
  EXPECT_EQ(tool(" "), "codex");
  env_.set("QUORVEL_CAPTURE_TOOL", " gemini ");
  EXPECT_EQ(tool(""), "gemini");
  EXPECT_EQ(tool("claude"), "claude");
}

TEST_F(CaptureHook, RequestCarriesEveryKeyInOrder) {
  promptCaptureEvent e;
  e.CapturedAt = "2026-01-02T03:04:05Z";
  e.Source = "UserPromptSubmit";
  e.Tool = "  ";
  e.Prompt = "a<b";
  e.Model = "gpt-5";
  e.CWD = "/w";
  EXPECT_EQ(writeJson(encodePromptCaptureRequest(promptCaptureRequestFromEvent(e))),
            R"({"prompt":"a\u003cb","source":"cli","surface":"cli","tool":"codex","target_model":"gpt-5",)"
            R"("session_id":"","turn_id":"","transcript_path":"","permission_mode":"","cwd":"/w","redacted":false})");
  e.Tool = "claude";
  e.Redacted = true;
  const Json body = encodePromptCaptureRequest(promptCaptureRequestFromEvent(e));
  EXPECT_EQ(body["tool"], "claude");
  EXPECT_EQ(body["redacted"], true);
}

TEST_F(CaptureHook, ReplyDataMustFitTheResult) {
  const auto decode = [](const char* text) {
    promptCaptureResult r;
    return decodePromptCaptureResult(*parseJson(text), r).has_value();
  };
  EXPECT_TRUE(decode(R"({"prompt_id":"p1","vector_indexed":true,"vector_error":""})"));
  EXPECT_TRUE(decode("null"));
  EXPECT_FALSE(decode(R"({"prompt_id":17})"));
  EXPECT_FALSE(decode(R"({"vector_indexed":"yes"})"));
  EXPECT_FALSE(decode(R"(["p1"])"));
}

TEST_F(CaptureHook, FallbackDirectoryChoice) {
  env_.set("HOME", dir_ + "/home");
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(*resolvePromptCaptureDir(" rel/./logs/ "), cwd + "/rel/logs");
  EXPECT_EQ(*resolvePromptCaptureDir("/abs//x/../y"), "/abs/y");
  EXPECT_EQ(*resolvePromptCaptureDir(""), dir_ + "/home/.quorvel/prompt-captures");
  env_.set("QUORVEL_CAPTURE_DIR", " /from/env ");
  EXPECT_EQ(*resolvePromptCaptureDir("  "), "/from/env");
  EXPECT_EQ(*resolvePromptCaptureDir("/flag"), "/flag");
  env_.set("QUORVEL_CAPTURE_DIR", std::nullopt);
  env_.set("HOME", "");
  EXPECT_FALSE(resolvePromptCaptureDir(""));
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

unsigned mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST_F(CaptureHook, AppendsOneLinePerEvent) {
  const std::string out = dir_ + "/a/b";
  promptCaptureEvent e;
  e.CapturedAt = "2026-01-02T03:04:05Z";
  e.Tool = "codex";
  e.Source = "UserPromptSubmit";
  e.Prompt = "first";
  ASSERT_TRUE(appendPromptCaptureEvent(out, e));
  // An existing file with looser bits is tightened on the next write.
  ASSERT_EQ(::chmod((out + "/events.jsonl").c_str(), 0644), 0);
  e.Prompt = "second\nline";
  e.Redacted = true;
  ASSERT_TRUE(appendPromptCaptureEvent(out, e));
  EXPECT_EQ(slurp(out + "/events.jsonl"),
            "{\"captured_at\":\"2026-01-02T03:04:05Z\",\"tool\":\"codex\",\"source\":\"UserPromptSubmit\","
            "\"prompt\":\"first\"}\n"
            "{\"captured_at\":\"2026-01-02T03:04:05Z\",\"tool\":\"codex\",\"source\":\"UserPromptSubmit\","
            "\"prompt\":\"second\\nline\",\"redacted\":true}\n");
  EXPECT_EQ(mode(out + "/events.jsonl"), 0600u);
  EXPECT_EQ(mode(dir_ + "/a"), 0700u);
  EXPECT_EQ(mode(out), 0700u);

  const auto empty = appendPromptCaptureEvent(" \t", e);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "prompt capture output dir is empty");
}

TEST_F(CaptureHook, UploadWithoutKeySendsNothing) {
  env_.set("QUORVEL_API_KEY", " ");
  env_.set("QUORVEL_CONFIG", dir_ + "/missing/config.json");
  // A root nobody listens on: reaching the network would give another error.
  env_.set("QUORVEL_GIT_BASE_URL", "http://127.0.0.1:1");
  promptCaptureEvent e;
  e.Prompt = "hi";
  const auto s = postPromptCaptureEvent(e);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "missing API key; run quorvel login, quorvel key set <api-key>, set QUORVEL_API_KEY, or pass --api-key");
}

TEST(FirstNonEmptyString, FirstNonBlankTrimmed) {
  EXPECT_EQ(firstNonEmptyString({" ", "\u3000 x \n", "y"}), "x");
  EXPECT_EQ(firstNonEmptyString({"", " "}), "");
}

}  // namespace

TEST(Sha256, KnownDigestsAcrossBlockBoundaries) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // The tail's length field fits in the last block up to 55 bytes; from 56
      // on it needs a second one.
      {std::string(55, 'q'), "85528b5baff5639cb8e7daca79d085ac29ac0978e873ed7527158616b2b6c379"},
      {std::string(56, 'q'), "f8ce2f8d6990c639668fe404262f35ed72d8bb145ad6bae786af7284447386df"},
      {std::string(63, 'q'), "9b49777003a4143d8c3f4d3002eb631c6bda8b030a3ccc87f8a21d5f61c89e87"},
      {std::string(64, 'q'), "ee8e658590c9a5e119400a774415a01db104de1ee6e2c29ec69aa73ef46544d2"},
      {std::string(119, 'q'), "c8bc8a6e9626586bb888ad131d44ed2bd37fc608e902904ade3c566c4208e6ca"},
      {std::string(120, 'q'), "77a2d49d72a11e41678c51f8f0cb67f5cb570f30370c3aeffe266a0d1ee43209"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(sha256Hex(c.input), c.digest) << c.input.size();
}

TEST_F(CaptureHook, EventLineIdAndDecodingAgree) {
  auto event =
      promptCaptureEventFromHook(text(R"({"prompt":"pwd: hunter2","model":"gpt-5","cwd":"/w"})"), "codex", moment());
  ASSERT_TRUE(event);
  const std::string kept = promptCaptureEventLine(*event);
  EXPECT_EQ(kept, line(event) + "\n");
  // The id follows from the line, its line feed aside, and from nothing else.
  const std::string id = promptCaptureEventId(kept);
  EXPECT_TRUE(isPromptCaptureEventId(id)) << id;
  EXPECT_EQ(promptCaptureEventId(kept.substr(0, kept.size() - 1)), id);
  auto later = promptCaptureEventFromHook(text(R"({"prompt":"pwd: hunter2","model":"gpt-5","cwd":"/w"})"), "codex",
                                          moment() + std::chrono::nanoseconds(1));
  ASSERT_TRUE(later);
  EXPECT_NE(promptCaptureEventId(promptCaptureEventLine(*later)), id);

  // A kept line decodes back into the event it was written from.
  auto decoded = decodePromptCaptureEvent(kept);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(promptCaptureEventLine(*decoded), kept);
  EXPECT_TRUE(decoded->Redacted);

  for (const char* bad : {"", "[]", "null", R"({"prompt":""})", R"({"prompt":7})", R"({"prompt":"x","redacted":"yes"})",
                          R"({"captured_at":"2026)"}) {
    EXPECT_FALSE(decodePromptCaptureEvent(bad)) << bad;
  }
}

TEST(PromptCaptureEventId, OnlyLowerHexOfTheRightLength) {
  EXPECT_TRUE(isPromptCaptureEventId("0123456789abcdef0123456789abcdef"));
  for (const char* bad : {"", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
                          "0123456789ABCDEF0123456789abcdef", "../../../../etc/passwd0123456789a"}) {
    EXPECT_FALSE(isPromptCaptureEventId(bad)) << bad;
  }
}

// The review before publish and update commit, through the binary, against
// the sandbox and real git: the documents a team keeps (an Office document, a
// UTF-16 export, a log larger than 16 MiB), the files it cannot read, the
// placeholders of API documentation, the commit message, and the review
// before the first publish's question.
#include <poll.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <filesystem>

#include "service_fixture.h"

using namespace quorvel::e2e;

namespace {

class SecretReviewTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    loginAs(alice, kAlice);
  }
  RunResult in(const std::string& dir, const std::vector<std::string>& args) const {
    RunOptions options;
    options.cwd = dir;
    return alice.run(args, options);
  }
};

// A Word document whose second paragraph holds a password, split over two
// runs as Word writes it when the formatting changes.
void writeDocx(const std::string& path) {
  static const std::string document =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
      R"(<w:p><w:r><w:t>生产数据库</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:t xml:space="preserve">密码：</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>Kq7#mZ29vLp4</w:t></w:r></w:p>)"
      R"(</w:body></w:document>)";
  static const std::string types = R"(<?xml version="1.0"?><Types/>)";
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, content] : {std::pair{"[Content_Types].xml", &types}, {"word/document.xml", &document}}) {
    ASSERT_GE(zip_file_add(z, name, zip_source_buffer(z, content->data(), content->size(), 0), 0), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

std::string utf16le(const std::u16string& text) {
  std::string out = "\xFF\xFE";
  for (const char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

// API documentation the way vendors write it: every value a stand-in.
constexpr const char* kApiDoc = R"(# Orders API

Send the key with every request:

    curl -H "Authorization: Bearer <token>" https://api.internal/v1/orders
    export API_KEY=your-api-key-here

| field    | type   |
|----------|--------|
| token: string | the session |

```yaml
database:
  password: ******
  token: ${ORDERS_TOKEN}
```

AWS example: aws_access_key_id = AKIAIOSFODNN7EXAMPLE
)";

}  // namespace

// Each of them stopped the publish, named by file and line or part and by
// kind, never by value; what could not be read is named in one line.
TEST_F(SecretReviewTest, DocumentsTeamsKeepAreReadAndWhatCannotBeIsNamed) {
  const std::string dir = makeDocs(alice, "team-docs");
  writeDocx(dir + "/账号.docx");
  writeFile(dir + "/export.txt", utf16le(u"导出记录\r\nlogin ok, token=x66OCL0kboP37W1tbAFBLUOc\r\n"));
  std::string log;
  std::size_t lines = 0;
  while (log.size() < (17u << 20)) {
    log += "2026-12-18T09:00:00Z GET /api/orders 200 12ms\n";
    ++lines;
  }
  writeFile(dir + "/export.log", log + "retrying with password=Hunter2Hunter2\n");
  writeFile(dir + "/api.md", kApiDoc);
  writeFile(dir + "/manual.pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n");

  auto r = in(dir, {"publish", "--yes"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("  账号.docx:word/document.xml:2: chinese-secret-word"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  export.txt:2: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  export.log:" + std::to_string(lines + 1) + ": secret-assignment"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("api.md"), std::string::npos) << r.err;
  for (const char* value : {"Kq7#mZ29vLp4", "x66OCL0kboP37W1tbAFBLUOc", "Hunter2Hunter2"}) {
    EXPECT_EQ(r.err.find(value), std::string::npos) << r.err;
  }
  EXPECT_NE(r.err.find("quorvel: 以下文件未检查：manual.pdf（PDF）\n"), std::string::npos) << r.err;
  EXPECT_NE(git(alice, dir, {"rev-parse", "--verify", "HEAD"}).exitCode, 0);

  // Without them, the API documentation and its placeholders go through;
  // the unread file is still named.
  for (const char* f : {"/账号.docx", "/export.txt", "/export.log"}) std::filesystem::remove(dir + f);
  r = in(dir, {"publish", "--yes"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("以下文件未检查：manual.pdf（PDF）"), std::string::npos) << r.err;
  const std::string files =
      git(alice, service->sopRepoPath("team-docs"), {"ls-tree", "-r", "--name-only", "master"}).out;
  EXPECT_NE(files.find("api.md"), std::string::npos) << files;

  // The message is read as the files are: update and publish stop the same way.
  writeFile(dir + "/guide.md", "# Guide\n\nHow we work now.\n");
  r = in(dir, {"update", "--skip-fragments", "--message", "Rotate: new token=x66OCL0kboP37W1tbAFBLUOc"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("  commit message:1: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("x66OCL0kboP37W1tbAFBLUOc"), std::string::npos) << r.err;
  EXPECT_EQ(git(alice, dir, {"status", "--porcelain"}).out, " M guide.md\n");
}

// At a terminal the review runs before the question: a secret stops the run
// before anything is asked (what the screen shows is tested with the first
// publish's question itself).
TEST_F(SecretReviewTest, AtATerminalTheReviewComesBeforeTheQuestion) {
  const std::string dir = makeDocs(alice, "screen-docs");
  writeFile(dir + "/leak.md", "password=Hunter2Hunter2\n");
  PtyRun run = startOnPty(alice, {"publish"}, {.cwd = dir, .raw = true, .pipedStream = 2});
  ASSERT_GT(run.pid, 0);
  std::string screen;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (screen.find("[y/N] ") == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
    pollfd p{run.master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(run.master, buf, sizeof buf);
    if (n <= 0) break;
    screen.append(buf, static_cast<std::size_t>(n));
  }
  // A build that asks anyway gets its answer, so the test ends either way.
  if (screen.find("[y/N] ") != std::string::npos) {
    EXPECT_EQ(write(run.master, "n\n", 2), 2);
  }
  const RunResult r = finishOnPty(run);
  screen += r.out;
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(screen.find("确认发布"), std::string::npos) << screen;
  EXPECT_NE(r.err.find("  leak.md:1: secret-assignment"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/.git"));
}

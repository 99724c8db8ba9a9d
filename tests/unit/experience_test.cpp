#include "publishing/experience.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(piece);
  return out;
}

documentUpdateExperienceResponse withStatuses(std::initializer_list<const char*> statuses) {
  documentUpdateExperienceResponse r;
  for (const char* s : statuses) {
    experienceFragmentResult f;
    f.Status = s;
    r.AppliedFragments.push_back(f);
  }
  return r;
}

}  // namespace

TEST(Experience, RequestWritesEveryKeyInOrder) {
  EXPECT_EQ(writeJson(toJson(documentUpdateExperienceRequest{})),
            R"({"message":"","repository":"","commit_hash":"","changed_files":[],"diff":"","update_rule":"",)"
            R"("surface":"cli","target_model":"quorvel-cli","options":{"dry_run":false}})");

  documentUpdateExperienceRequest request;
  request.Message = "fix <b>";
  request.Repository = "docs (https://host/sop/docs.git)";
  request.CommitHash = "abc123";
  request.ChangedFiles = {"a.md", "目录/b.md"};
  request.Diff = "+x";
  request.UpdateRule = "rule";
  EXPECT_EQ(writeJson(toJson(request)),
            R"j({"message":"fix \u003cb\u003e","repository":"docs (https://host/sop/docs.git)",)j"
            R"("commit_hash":"abc123","changed_files":["a.md","目录/b.md"],"diff":"+x","update_rule":"rule",)"
            R"("surface":"cli","target_model":"quorvel-cli","options":{"dry_run":false}})");
}

TEST(Experience, DecodeResponse) {
  auto doc = parseJson(R"({"summary_id":"s1","Reason":"why","model_status":"ok","applied_model_name":"m",
    "applied_fragments":[{"fragment_id":"f1","status":"saved","error":"","summary":"sum","confidence":0.75},
                         {"STATUS":"error","unknown":true}]})");
  ASSERT_TRUE(doc);
  documentUpdateExperienceResponse r;
  ASSERT_TRUE(decodeExperienceResponse(*doc, r));
  EXPECT_EQ(r.SummaryID, "s1");
  EXPECT_EQ(r.Reason, "why");
  EXPECT_EQ(r.ModelStatus, "ok");
  EXPECT_EQ(r.AppliedModelName, "m");
  ASSERT_EQ(r.AppliedFragments.size(), 2u);
  EXPECT_EQ(r.AppliedFragments[0].FragmentID, "f1");
  EXPECT_EQ(r.AppliedFragments[0].Summary, "sum");
  EXPECT_EQ(r.AppliedFragments[0].Confidence, 0.75);
  EXPECT_EQ(r.AppliedFragments[1].Status, "error");

  auto nulls = parseJson(R"({"applied_fragments":null,"reason":null})");
  ASSERT_TRUE(nulls);
  ASSERT_TRUE(decodeExperienceResponse(*nulls, r));
  EXPECT_TRUE(r.AppliedFragments.empty());
  EXPECT_EQ(r.Reason, "why");

  for (const char* bad : {R"({"applied_fragments":{}})", R"({"applied_fragments":[{"confidence":"high"}]})",
                          R"({"model_status":false})", R"([])"}) {
    auto d = parseJson(bad);
    ASSERT_TRUE(d) << bad;
    EXPECT_FALSE(decodeExperienceResponse(*d, r)) << bad;
  }
}

TEST(Experience, ResponseRoundTripsAndLeavesOutEmptyOptionals) {
  documentUpdateExperienceResponse r = withStatuses({"saved"});
  r.ModelStatus = "ok";
  EXPECT_EQ(writeJson(toJson(r)),
            R"({"summary_id":"","reason":"","applied_fragments":[{"fragment_id":"","status":"saved"}],)"
            R"("model_status":"ok"})");
  r.AppliedModelName = "m";
  r.AppliedFragments[0].Confidence = 0.5;
  documentUpdateExperienceResponse back;
  ASSERT_TRUE(decodeExperienceResponse(toJson(r), back));
  EXPECT_EQ(back.AppliedModelName, "m");
  EXPECT_EQ(back.AppliedFragments.at(0).Confidence, 0.5);
}

TEST(Experience, TrimCLITextCutsAtTheLimit) {
  const std::string ascii = repeat("x", 24000);
  EXPECT_EQ(trimCLIText(ascii, 24000), ascii);
  EXPECT_EQ(trimCLIText(ascii + "y", 24000), ascii + "\n[truncated]");
  EXPECT_EQ(trimCLIText("\n " + ascii + "\t", 24000), ascii);

  // Characters, not bytes: 6000 Chinese characters are 18000 bytes.
  const std::string chinese = repeat("经", 6000);
  EXPECT_EQ(trimCLIText(chinese, 6000), chinese);
  EXPECT_EQ(trimCLIText(chinese + "验", 6000), chinese + "\n[truncated]");
}

TEST(Experience, TrimCLITextCases) {
  const struct {
    std::string in;
    int limit;
    std::string out;
  } cases[] = {
      // The kept piece is trimmed again before the marker.
      {"ab  cd", 4, "ab\n[truncated]"},
      {"  ab  ", 2, "ab"},
      // Invalid bytes count one each and become U+FFFD only in a cut text.
      {"\xff\xfe\xfd", 2, "\uFFFD\uFFFD\n[truncated]"},
      {"a\xff", 2, "a\xff"},
      {"经\xe4\xb8验", 2, "经\uFFFD\n[truncated]"},
      // No positive limit, no cut.
      {"abcdef", 0, "abcdef"},
      {"abcdef", -1, "abcdef"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimCLIText(c.in, c.limit), c.out) << c.in << " / " << c.limit;
}

TEST(Experience, SettledPrefixAlreadyGivesTheWholeResult) {
  // Whenever a prefix is called settled, reading on could not change the
  // result; and a long text does settle before its end.
  struct Case {
    std::string text;
    int limit;
    bool settlesEarly;  // settled before the last byte
  };
  const Case cases[] = {
      {"  \u3000\n+abc\n-def\n", 3, true},                 // leading white space does not count
      {"+中文行\n-第二行 x\n", 4, true},                   // code points, not bytes
      {"ab\xe4\xb8\xad\xe6\x96xy efg", 3, true},           // a sequence cut short by its next byte
      {"abc   \t\n \u3000 ", 3, false},                    // only white space after the cut: not cut at all
      {"abc\xe4\xb8", 3, false},                           // nothing printable follows
      {"\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad", 2, false},  // the rest may still be white space
      {"short", 80, false},
  };
  for (const Case& c : cases) {
    const std::string whole = trimCLIText(c.text, c.limit);
    bool settledBeforeEnd = false;
    for (std::size_t k = 0; k <= c.text.size(); ++k) {
      const std::string prefix = c.text.substr(0, k);
      if (!trimCLITextSettled(prefix, c.limit)) continue;
      EXPECT_EQ(trimCLIText(prefix, c.limit), whole) << c.text << " settled at " << k;
      if (k < c.text.size()) settledBeforeEnd = true;
    }
    EXPECT_EQ(settledBeforeEnd, c.settlesEarly) << c.text;
  }
}

TEST(Experience, SanitizeRemoteURL) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://alice:s3cret@example.com/sop/docs.git", "https://example.com/sop/docs.git"},
      {"http://alice@127.0.0.1:8716/u1/repo.git", "http://127.0.0.1:8716/u1/repo.git"},
      {"ssh://git@host:22/x.git", "ssh://host:22/x.git"},
      {"https://a:p@ss@host/x", "https://host/x"},
      {"https://@host/x", "https://host/x"},
      {"//u:p@host/x", "//host/x"},
      // Only the user information changes; odd case and escapes stay as typed.
      {"HTTPS://u:p@Example.COM/a%2fb%20c?q=1&r=%7E#Frag", "HTTPS://Example.COM/a%2fb%20c?q=1&r=%7E#Frag"},
      // No user information: unchanged.
      {"https://example.com/sop/docs.git", "https://example.com/sop/docs.git"},
      {"https://example.com/p?who=a@b#c@d", "https://example.com/p?who=a@b#c@d"},
      {"/srv/git/docs.git", "/srv/git/docs.git"},
      {"file:///srv/docs.git", "file:///srv/docs.git"},
      // Not a URL: the user@host:path shorthand and other colon-first forms.
      {"git@github.example:team/docs.git", "git@github.example:team/docs.git"},
      {"alice:pw@host:docs.git", "alice:pw@host:docs.git"},
      // Text that is no URL but holds what reads as a password loses it:
      // showing too little is the safe side.
      {"1http://u:p@host/x", "host/x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeRemoteURL(c.in), c.out) << c.in;
}

TEST(Experience, ResultLine) {
  const auto with = [](std::initializer_list<const char*> statuses, std::string modelStatus, std::string reason) {
    auto r = withStatuses(statuses);
    r.ModelStatus = std::move(modelStatus);
    r.Reason = std::move(reason);
    return r;
  };
  const struct {
    documentUpdateExperienceResponse response;
    const char* line;
  } cases[] = {
      {with({"saved", "saved", "saved_without_vector"}, "ok", ""),
       "已同步 3 条经验碎片到经验库，其中 1 条未写入向量库\n"},
      {with({"saved", "dry_run", "error"}, "failed", "r"), "已同步 1 条经验碎片到经验库\n"},
      {with({"dry_run", "dry_run", "skipped"}, "failed", "r"), "经验碎片检查完成：2 条可保存，当前为 dry run\n"},
      {with({"error"}, "timeout", "  model down \n"), "经验碎片检查未完成：model down\n"},
      {with({}, "timeout", " \t"), "经验碎片检查未完成：timeout\n"},
      {with({"skipped", "error", "Saved"}, "ok", "r"), "经验碎片检查完成：2 条保存失败或跳过\n"},
      {with({}, "", " nothing new "), "经验碎片检查完成： nothing new \n"},
      // Statuses in another letter case are not counted.
      {with({"Saved", "DRY_RUN", "Error"}, "ok", ""), "经验碎片检查完成：本次无可保存碎片\n"},
      {with({}, "ok", "\u3000"), "经验碎片检查完成：本次无可保存碎片\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDocumentUpdateExperienceResult(c.response), c.line);
}

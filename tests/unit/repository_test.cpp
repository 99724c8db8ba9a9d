#include "records/repository.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

bool isDerivedCode(const std::string& code) {
  if (code.size() != 6) return false;
  for (const char c : code) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

TEST(Repository, NormalizeKind) {
  const struct {
    const char* in;
    const char* kind;
  } accepted[] = {
      {"", "sop"},      {"   ", "sop"},           {" SOP ", "sop"},
      {"Rules", "sop"}, {"document", "sop"},      {"\tDOCUMENTS\n", "sop"},
      {"repo", "repo"}, {" Repository ", "repo"}, {"normal", "repo"},
  };
  for (const auto& c : accepted) {
    auto kind = normalizeKind(c.in);
    ASSERT_TRUE(kind) << c.in;
    EXPECT_EQ(*kind, c.kind) << c.in;
  }
  auto bad = normalizeKind(" Docs ");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid kind \"docs\"; use sop or repo");
}

TEST(Repository, GitNameAndDisplayNameFallBackInOrder) {
  repository r;
  r.Name = " n ";
  r.DisplayName = " d ";
  r.GitName = " g ";
  r.Repository = " r ";
  r.Code = " c ";
  EXPECT_EQ(r.gitName(), "g");
  EXPECT_EQ(r.displayName(), "n");
  r.GitName = "\u3000";
  r.Name = "";
  EXPECT_EQ(r.gitName(), "r");
  EXPECT_EQ(r.displayName(), "d");
  r.Repository = " ";
  r.DisplayName = "";
  EXPECT_EQ(r.gitName(), "");
  EXPECT_EQ(r.displayName(), "c");
  r.Code = "";
  r.Name = "only";
  EXPECT_EQ(r.gitName(), "only");
  r.Name = "";
  r.Repository = "repo-x";
  EXPECT_EQ(r.displayName(), "repo-x");
}

TEST(Repository, NormalizeSOPCode) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"ab-12_x", "AB12X"},
      {"abcdefghij", "ABCDEFGH"},
      {"  sop 001 ", "SOP001"},
      {"文档代码", ""},
      {"", ""},
      // Dotless i and long s upper-case to ASCII letters; sharp s has no
      // single-letter upper case and is dropped.
      {"ı-ſ-ß", "IS"},
      {"a\xff"
       "b",
       "AB"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeSOPCode(c.in), c.out) << c.in;
}

TEST(Repository, DeriveSOPCode) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"abc", "7AIGAZ"},   {" abc\n", "7AIGAZ"}, {"a", "R9WI7G"},  // base 36 1R9WI7G, last six kept
      {"u0", "0WKEHS"},                                            // base 36 WKEHS, padded
      {"Guide", "JUE0H7"}, {"sop-a1", "R6OFZY"},
  };
  for (const auto& c : cases) EXPECT_EQ(deriveSOPCode(c.in), c.out) << c.in;
  // Blank text hashes the clock instead; the form stays the same.
  EXPECT_TRUE(isDerivedCode(deriveSOPCode(" \t")));
}

// The Git name made up for a name without ASCII letters or digits: the
// stamp, then a hash of what tells two runs apart, so that two folders
// published in the same second differ.
TEST(Repository, GeneratedGitName) {
  const struct {
    const char* stamp;
    const char* distinguishing;
    const char* out;
  } cases[] = {
      {"20261218124500", "/work/周报", "sop-20261218124500-2cnae5"},
      {"20261218124500", "/home/a/周报", "sop-20261218124500-czbcz7"},  // same second, another folder
      {"20261218124501", "/work/周报", "sop-20261218124501-2cnae5"},
      {"20261218124500", "a", "sop-20261218124500-r9wi7g"},  // the last six of the hash, lower-cased
      {"20261218124500", "", "sop-20261218124500-ztntfp"},
  };
  for (const auto& c : cases) {
    const std::string name = generatedGitName(c.stamp, c.distinguishing);
    EXPECT_EQ(name, c.out) << c.distinguishing;
    EXPECT_EQ(sanitizeRepoName(name), name) << "a generated name is a Git name as it is";
  }
}

// Which libraries a selector names: the one with that code, else every one
// whose Git name or display name it is, ignoring case, in list order.
TEST(Repository, MatchSOPRepositories) {
  const auto lib = [](const char* code, const char* gitName, const char* name) {
    repository r;
    r.Code = code;
    r.GitName = gitName;
    r.Name = name;
    return r;
  };
  const std::vector<repository> list = {lib("AB12CD", "ops", "运维手册"), lib("EF34GH", "sop-1-x", "运维手册"),
                                        lib("OPS", "runbook", "Runbook"), lib("", "docs", "运维手册 ")};
  const struct {
    const char* selector;
    std::vector<std::string> codes;
  } cases[] = {
      {"运维手册", {"AB12CD", "EF34GH", ""}},  // shared display name (the trimmed one too)
      {"ops", {"OPS"}},                        // a code wins over an earlier Git name
      {"ef34-gh", {"EF34GH"}},                 // codes normalised
      {"RUNBOOK", {"OPS"}},                    // display and Git names ignore case
      {"sop-1-x", {"EF34GH"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> codes;
    for (const auto& r : matchSOPRepositories(list, c.selector)) codes.push_back(r.Code);
    EXPECT_EQ(codes, c.codes) << c.selector;
  }
}

TEST(Repository, CleanDescription) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Empty repository created", ""},
      {"Repository created with JSON file\n", ""},
      {" Repository created with markdown file ", ""},
      {"repository created with JSON file", "repository created with JSON file"},
      {"Empty repository created!", "Empty repository created!"},
      {"  运维手册  ", "运维手册"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanCLIRepositoryDescription(c.in), c.out) << c.in;
}

TEST(Repository, NormalizeSOPRepositoryFillsBlankNames) {
  repository onlyDisplay;
  onlyDisplay.DisplayName = "Guide";
  const repository a = normalizeSOPRepository(onlyDisplay);
  EXPECT_EQ(a.Name, "Guide");
  EXPECT_EQ(a.GitName, "");
  EXPECT_EQ(a.gitName(), "Guide");
  EXPECT_EQ(a.displayName(), "Guide");
  EXPECT_EQ(a.Code, "JUE0H7");

  repository onlyRepository;
  onlyRepository.Repository = " sop-a1 ";
  onlyRepository.Name = " ";
  const repository b = normalizeSOPRepository(onlyRepository);
  EXPECT_EQ(b.GitName, "sop-a1");
  EXPECT_EQ(b.Name, "sop-a1");
  EXPECT_EQ(b.Repository, " sop-a1 ");
  EXPECT_EQ(b.Code, "R6OFZY");

  // Name comes from the git name when nothing else names the entry.
  repository onlyName;
  onlyName.Name = " docs ";
  onlyName.DisplayName = "ignored";
  const repository c = normalizeSOPRepository(onlyName);
  EXPECT_EQ(c.GitName, "docs");
  EXPECT_EQ(c.Name, " docs ");
  EXPECT_EQ(c.DisplayName, "ignored");

  EXPECT_TRUE(isDerivedCode(normalizeSOPRepository(repository{}).Code));
}

TEST(Repository, NormalizeSOPRepositoryKeepsWhatIsSet) {
  repository r;
  r.ID = " 7 ";
  r.Name = " 运维手册 ";
  r.DisplayName = " shown ";
  r.GitName = " ops-guide ";
  r.Code = " ab-1 ";
  r.Description = " Repository created with JSON file\n";
  r.Owner = " u1 ";
  r.Private = true;
  r.Tags = {"x"};
  r.UserRole = "owner";
  const repository n = normalizeSOPRepository(r);
  EXPECT_EQ(n.Name, " 运维手册 ");
  EXPECT_EQ(n.GitName, " ops-guide ");
  EXPECT_EQ(n.Code, "AB1");
  EXPECT_EQ(n.Description, "");
  EXPECT_EQ(n.ID, r.ID);
  EXPECT_EQ(n.DisplayName, r.DisplayName);
  EXPECT_EQ(n.Owner, r.Owner);
  EXPECT_TRUE(n.Private);
  EXPECT_EQ(n.Tags, r.Tags);
  EXPECT_EQ(n.UserRole, r.UserRole);

  // A code that normalises to nothing is not replaced by a derived one.
  r.Code = "代码";
  EXPECT_EQ(normalizeSOPRepository(r).Code, "");
}

TEST(Repository, SanitizeRepoName) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"my doc (notes)", "my-doc--notes"},
      {"运维手册", ""},
      {"a  b", "a--b"},
      {"..x__", "x"},
      {"  Hello World\t", "Hello-World"},
      {"a\t/b", "a-b"},
      {"a文档b", "a-b"},
      {"v1.2_beta-3", "v1.2_beta-3"},
      {"-_.", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeRepoName(c.in), c.out) << c.in;
}

TEST(Repository, SafeLocalDirName) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"  Team / Ops: Guide.  ", "Team - Ops- Guide"},
      {"a//b", "a-b"},
      {"a/-b", "a--b"},
      {"C:\\docs", "C-docs"},
      {"运维手册", "运维手册"},
      {"运维/手册", "运维-手册"},
      {"../..", ""},
      {"a\x01\x1f"
       "b",
       "a-b"},
      {"a\tb", "a-b"},
      {"a\xff"
       "b",
       "a\uFFFDb"},
      {"*?\"<>|", "*?\"<>|"},
      {"-x-", "x"},
      // What a terminal obeys or a reader cannot see: C1 controls, DEL,
      // bidirectional controls and other format characters.
      {"a\u009b2Jb", "a-2Jb"},
      {"a\u0085\u0080b\x7f", "a-b"},
      {"report\u202efdp.exe", "report-fdp.exe"},
      {"\u202a\u202b\u202c\u202d\u202eab", "ab"},
      {"a\u2066b\u2067c\u2068d\u2069", "a-b-c-d"},
      {"a\u200eb\u200fc\u061cd", "a-b-c-d"},
      {"a\u200bb\u200dc\ufeffd\u00ade", "a-b-c-d-e"},
      {"运维\u202e手册", "运维-手册"},
      // Marks and letters that only look unusual stay.
      {"caf\u00e9 e\u0301 \u05d0\u05d1", "caf\u00e9 e\u0301 \u05d0\u05d1"},
  };
  for (const auto& c : cases) EXPECT_EQ(safeLocalDirName(c.in), c.out) << c.in;
}

TEST(Repository, DefaultCloneDestination) {
  repository r;
  r.Name = "运维/手册";
  r.Code = "AB12";
  r.GitName = "ops";
  EXPECT_EQ(defaultCloneDestination(r, "sop"), "运维-手册");

  r.Name = "../..";
  EXPECT_EQ(defaultCloneDestination(r, "sop"), "ab12");

  // Without a code the git name is the last resort, made safe like the rest.
  r.Code = "";
  r.GitName = "../../etc";
  EXPECT_EQ(defaultCloneDestination(r, "sop"), "etc");

  repository plain;
  plain.Name = "my-repo";
  plain.DisplayName = "ignored";
  EXPECT_EQ(defaultCloneDestination(plain, "repo"), "my-repo");
  plain.Name = "../x";
  EXPECT_EQ(defaultCloneDestination(plain, "repo"), "x");
}

TEST(Repository, DecodeReadsEveryMember) {
  auto doc = parseJson(R"({"id":"1","name":"n","display_name":"d","git_name":"g","repository":"r","code":"c",
    "description":"text","owner":"o","owner_name":"on","private":true,"tags":["t1","t2"],
    "default_branch":"main","user_role":"admin","extra":{"ignored":[1]}})");
  ASSERT_TRUE(doc);
  repository r;
  ASSERT_TRUE(decodeRepository(*doc, r));
  EXPECT_EQ(r.ID, "1");
  EXPECT_EQ(r.Name, "n");
  EXPECT_EQ(r.DisplayName, "d");
  EXPECT_EQ(r.GitName, "g");
  EXPECT_EQ(r.Repository, "r");
  EXPECT_EQ(r.Code, "c");
  EXPECT_EQ(r.Description, "text");
  EXPECT_EQ(r.Owner, "o");
  EXPECT_EQ(r.OwnerName, "on");
  EXPECT_TRUE(r.Private);
  EXPECT_EQ(r.Tags, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(r.DefaultBranch, "main");
  EXPECT_EQ(r.UserRole, "admin");
}

TEST(Repository, DecodeMatchesKeysIgnoringCaseAndKeepsMembersOnNull) {
  auto doc = parseJson(R"({"Git_Name":"g","DISPLAY_NAME":"d","name":null,"private":null})");
  ASSERT_TRUE(doc);
  repository r;
  r.Name = "kept";
  r.Private = true;
  ASSERT_TRUE(decodeRepository(*doc, r));
  EXPECT_EQ(r.GitName, "g");
  EXPECT_EQ(r.DisplayName, "d");
  EXPECT_EQ(r.Name, "kept");
  EXPECT_TRUE(r.Private);
}

TEST(Repository, DecodeRefusesWrongTypes) {
  for (const char* text : {R"({"private":"yes"})", R"({"tags":"a,b"})", R"({"name":1})", R"([])", R"("x")"}) {
    auto doc = parseJson(text);
    ASSERT_TRUE(doc) << text;
    repository r;
    EXPECT_FALSE(decodeRepository(*doc, r)) << text;
  }
}

TEST(Repository, DecodeList) {
  std::vector<repository> list(3);
  ASSERT_TRUE(decodeRepositoryList(Json(nullptr), list));
  EXPECT_TRUE(list.empty());

  auto two = parseJson(R"([{"name":"a"},{"name":"b","code":"X"}])");
  ASSERT_TRUE(two);
  ASSERT_TRUE(decodeRepositoryList(*two, list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "a");
  EXPECT_EQ(list[1].Code, "X");

  auto object = parseJson(R"({"name":"a"})");
  ASSERT_TRUE(object);
  EXPECT_FALSE(decodeRepositoryList(*object, list));
  auto badItem = parseJson(R"([{"name":"a"},7])");
  ASSERT_TRUE(badItem);
  EXPECT_FALSE(decodeRepositoryList(*badItem, list));

  // Each entry costs a full record, so a reply of empty entries is refused by
  // count before anything is built for it.
  Json many = Json::array();
  for (std::size_t i = 0; i < kMaxListedRepositories; ++i) many.push_back(Json::object());
  ASSERT_TRUE(decodeRepositoryList(many, list));
  EXPECT_EQ(list.size(), kMaxListedRepositories);
  many.push_back(Json::object());
  const auto tooMany = decodeRepositoryList(many, list);
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().message(), "the reply lists 200001 libraries, more than the 200000 the client accepts");
}

#include "catalog/listing.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

repository plain(std::string name, bool isPrivate, std::string owner, std::string description) {
  repository r;
  r.Name = std::move(name);
  r.Private = isPrivate;
  r.OwnerName = std::move(owner);
  r.Description = std::move(description);
  return r;
}

repository library(std::string code, std::string name, std::string description) {
  repository r;
  r.Code = std::move(code);
  r.Name = std::move(name);
  r.Description = std::move(description);
  return r;
}

}  // namespace

TEST(Listing, EmptyLists) {
  EXPECT_EQ(formatRepositories({}), "没有可访问的仓库。\n");
  EXPECT_EQ(formatSOPRepositories({}), "没有可 clone 的文档库。\n");
}

TEST(Listing, PlainListPadsByCharacters) {
  const std::string longName(40, 'n');
  const std::string out = formatRepositories({
      plain("文档库", true, "张三", "  Empty repository created \n"),
      plain(longName, false, "bob", " \u3000"),
  });
  EXPECT_EQ(out, " 1. 文档库" + std::string(29, ' ') + " private  owner=张三 - Empty repository created\n" + " 2. " +
                     longName + " public   owner=bob\n");
}

TEST(Listing, PlainListNumbersBeyondNine) {
  std::vector<repository> repos(10, plain("r", false, "o", ""));
  const std::string out = formatRepositories(repos);
  const std::string row = std::string("r") + std::string(31, ' ') + " public   owner=o\n";
  EXPECT_NE(out.find(" 9. " + row), std::string::npos);
  EXPECT_TRUE(out.ends_with("\n10. " + row));
}

TEST(Listing, LibraryTableAlignsColumns) {
  std::vector<repository> repos = {
      library("AB12", "运维手册", ""),
      library("X", "Guide", "  Notes  "),
  };
  EXPECT_EQ(formatSOPRepositories(repos),
            "#  CODE  名称     描述\n"
            "1  AB12  运维手册   \n"
            "2  X     Guide  Notes\n");

  // A number of two digits widens the first column for every row.
  repos.resize(10, library("C", "c", "d"));
  const std::string wide = formatSOPRepositories(repos);
  EXPECT_TRUE(wide.starts_with("#   CODE  名称     描述\n1   AB12  "));
  EXPECT_TRUE(wide.ends_with("\n10  C     c      d\n"));
}

TEST(Listing, LibraryTableUsesDisplayName) {
  repository r;
  r.Code = "K1";
  r.DisplayName = "Shown";
  r.GitName = "git-name";
  EXPECT_EQ(formatSOPRepositories({r}), "#  CODE  名称     描述\n1  K1    Shown  \n");
}

TEST(Listing, ParseSelection) {
  const struct {
    const char* in;
    std::optional<long long> out;
  } cases[] = {
      {"2", 2},
      {" 02 \n", 2},
      {"+3", 3},
      {"-1", -1},
      {"0", 0},
      {"\u30007\u3000", 7},
      {"-9223372036854775808", std::numeric_limits<long long>::min()},
      {"", std::nullopt},
      {" \n", std::nullopt},
      {"abc", std::nullopt},
      {"1.5", std::nullopt},
      {"1 2", std::nullopt},
      {"+", std::nullopt},
      {"--1", std::nullopt},
      {"0x1", std::nullopt},
      {"\uFF11", std::nullopt},  // a full-width digit one
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSelection(c.in), c.out) << c.in;
}

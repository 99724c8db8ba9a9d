#include "base/tabwriter.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(TabWriter, DocumentTableWithChineseNamesAndEmptyDescription) {
  const std::string table =
      "#\tCODE\t名称\t描述\n"
      "1\tAB12\t运维手册\t\n"
      "2\tX\tGuide\tdesc\n";
  // Widths count characters: 运维手册 is four wide, so the name column is
  // Guide's five plus two. The empty description leaves the row ending in the
  // name column's padding.
  EXPECT_EQ(alignColumns(table),
            "#  CODE  名称     描述\n"
            "1  AB12  运维手册   \n"
            "2  X     Guide  desc\n");
}

TEST(TabWriter, ColumnBlocksFollowTheCellsEachLineHas) {
  // Column 0 spans the first three lines; column 1 is split by the middle
  // line, which has no second column, into two blocks of their own widths;
  // the line without tabs ends every block.
  EXPECT_EQ(alignColumns("a\tb\tc\n"
                         "aaaa\tx\n"
                         "d\teeee\tf\n"
                         "no tabs here\n"
                         "q\tw\n"),
            "a     b  c\n"
            "aaaa  x\n"
            "d     eeee  f\n"
            "no tabs here\n"
            "q  w\n");
}

TEST(TabWriter, Cases) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain\n", "plain\n"},
      // The final line needs no line end, and gets none added.
      {"a\tb", "a  b"},
      // A trailing tab ends the last cell; nothing comes after it to pad for.
      {"a\tb\t", "a  b"},
      // Empty cells are columns too.
      {"\t\tx\n", "    x\n"},
      // An invalid byte counts as one character.
      {"\xff\tx\nab\ty\n", "\xff   x\nab  y\n"},
      // '\v' ends a cell like a tab.
      {"a\vb\nccc\td\n", "a    b\nccc  d\n"},
      // '\f' ends the line and closes the blocks above it.
      {"a\tb\fccc\td\n", "a  b\nccc  d\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(alignColumns(c.in), c.out) << c.in;
}

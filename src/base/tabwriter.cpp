#include "base/tabwriter.h"

#include <algorithm>
#include <vector>

#include "base/text.h"

namespace quorvel {

namespace {

constexpr std::size_t kPadding = 2;

struct Cell {
  std::string_view text;
  std::size_t width = 0;
};

struct Line {
  std::vector<Cell> cells;  // every cell but the last was ended by a tab
  bool newline = false;
};

class Aligner {
 public:
  Aligner(const std::vector<Line>& lines, std::string& out) : lines_(lines), out_(out) {}

  // Lays out lines [begin, end) given the widths of the columns to the left.
  void format(std::size_t begin, std::size_t end) {
    const std::size_t column = widths_.size();
    std::size_t pending = begin;
    std::size_t i = begin;
    while (i < end) {
      if (!hasColumn(i, column)) {
        ++i;
        continue;
      }
      write(pending, i);
      const std::size_t blockBegin = i;
      std::size_t width = 0;
      for (; i < end && hasColumn(i, column); ++i) width = std::max(width, lines_[i].cells[column].width + kPadding);
      widths_.push_back(width);
      format(blockBegin, i);
      widths_.pop_back();
      pending = i;
    }
    write(pending, end);
  }

 private:
  // The last cell of a line is not in any column.
  bool hasColumn(std::size_t line, std::size_t column) const { return lines_[line].cells.size() > column + 1; }

  void write(std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const auto& cells = lines_[i].cells;
      for (std::size_t j = 0; j < cells.size(); ++j) {
        out_.append(cells[j].text);
        if (j < widths_.size()) out_.append(widths_[j] - cells[j].width, ' ');
      }
      if (lines_[i].newline) out_.push_back('\n');
    }
  }

  const std::vector<Line>& lines_;
  std::string& out_;
  std::vector<std::size_t> widths_;
};

void alignSection(const std::vector<Line>& lines, std::string& out) { Aligner(lines, out).format(0, lines.size()); }

}  // namespace

std::string alignColumns(std::string_view text, CellWidth rule) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::vector<Line> lines(1);
  std::size_t cellBegin = 0;
  const auto endCell = [&](std::size_t end) {
    const std::string_view cell = text.substr(cellBegin, end - cellBegin);
    lines.back().cells.push_back({cell, cellWidth(cell, rule)});
    cellBegin = end + 1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\t' || c == '\v') {
      endCell(i);
    } else if (c == '\n' || c == '\f') {
      endCell(i);
      lines.back().newline = true;
      if (c == '\f') {
        // A form feed closes every column block: what came before is laid
        // out on its own.
        alignSection(lines, out);
        lines.clear();
      }
      lines.emplace_back();
    }
  }
  // An empty remainder adds no cell, so a trailing tab leaves the cell before
  // it as the last one of the line.
  if (cellBegin < text.size()) endCell(text.size());
  alignSection(lines, out);
  return out;
}

}  // namespace quorvel

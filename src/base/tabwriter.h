#pragma once
// Column alignment with elastic tab stops, for the tables we print.
//
// Input is split into lines at '\n' and into cells at '\t'. Only a cell that
// a tab ends belongs to a column; the text after the last tab of a line is
// written as is. A column's width is fixed per block: the run of adjacent
// lines that all have a cell in that column (nested inside the block of the
// column to its left), and it is the widest cell of the block plus the
// padding. Widths count code points, an invalid byte as one, or terminal
// columns when asked.
//
// '\v' ends a cell like '\t'; '\f' ends a line like '\n' (and is written as
// one) and also ends every column block, so the lines after it are aligned on
// their own.

#include <string>
#include <string_view>

#include "base/text.h"

namespace quorvel {

// Aligns the whole text at once, padding every column cell with spaces to the
// column's width; two spaces separate the widest cell from the next column.
// Text after the last line end is a final line, written without a line end.
std::string alignColumns(std::string_view text, CellWidth rule = CellWidth::codePoints);

}  // namespace quorvel

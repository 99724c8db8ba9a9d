#pragma once
// The text a file about to be committed holds, as the review before a commit
// reads it: plain text in pieces of whole lines (however large the file, up
// to a generous bound), UTF-16 text with a byte order mark turned into UTF-8,
// what a gzip file unpacks to, and the text of the XML parts of Office
// documents (.docx, .xlsx, .pptx: zips of XML) and of other zips' text
// members. What cannot be read is answered with the reason, never passed
// over in silence; only pictures, sound, video and fonts are passed over.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct FileTextLimits {
  // Past this much text (counted after unpacking) a file is read no further.
  std::uint64_t largestText = 256ull << 20;
  // Text is handed on in pieces of about this size, cut after a line feed.
  std::size_t pieceSize = 4u << 20;
};

struct TextPiece {
  std::string_view part;  // empty for the file itself; else the archive member it comes from
  std::string_view text;  // UTF-8 as far as the file is; whole lines but perhaps the last
  std::size_t firstLine;  // of the piece's first line in its part, from 1
};

struct UnreadPart {
  std::string part;    // empty for the whole file
  std::string reason;  // for people, in Chinese
};

using TextVisitor = std::function<void(const TextPiece&)>;

// Hands every piece of text in the file at `path` to `visit`, in order, and
// answers what was not read, and why.
std::vector<UnreadPart> readFileText(const std::string& path, const TextVisitor& visit,
                                     const FileTextLimits& limits = {});

// The same for bytes already in memory (what an archive member unpacked to).
std::vector<UnreadPart> readBytesText(std::string_view bytes, const TextVisitor& visit,
                                      const FileTextLimits& limits = {});

// The text of an XML part: tags left out, entities decoded; a paragraph, a
// cell, a shared string or a property ends its line, while the runs of one
// paragraph join (Word splits a line into runs where its formatting
// changes). Link targets (attributes named Target) get lines of their own.
std::string xmlPartText(std::string_view xml);

}  // namespace quorvel

/*
 * Gets the readable text out of a file or a block of bytes and hands it to a visitor in numbered
 * pieces. Bytes run through a chain of sinks: a Sniffer holds back the start until it can tell the
 * format, then builds the stages that format needs (unpacking, UTF-16 decoding), with LinePieces
 * at the end calling the visitor. A zip can't be read as a stream, so the Sniffer just flags it
 * and readZip goes through the members afterwards. A chain is written to until it answers false
 * and then finished once, as short input is held until then. What could not be read is collected
 * through Context::say and returned to the caller.
 */
#include "publishing/file_text.h"

#include <fmt/format.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "base/text.h"
#include "platform/fs.h"

namespace quorvel {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// git's own test for a binary file: a NUL byte near the start.
constexpr std::size_t kSniffed = 8000;
// An archive member or a gzip stream that unpacks to more than this many
// times its packed size, past the first megabytes, is taken for a bomb:
// text packs ten or twenty to one, repetitive logs a few hundred.
constexpr std::uint64_t kBombRatio = 1000;
// 8 MiB: output up to this size is let through whatever its ratio, since a small, very repetitive
// file can pack extremely well.
constexpr std::uint64_t kBombCheckedAfter = 8ull << 20;

// Rounds down: 1572864 bytes (one and a half MiB) read as "1 MiB".
std::string mib(std::uint64_t bytes) { return fmt::format("{} MiB", bytes >> 20); }

// Where bytes go, stage after stage; write answers false once the stage
// will take no more (what it was for is done, or it gave up with a reason).
class Sink {
 public:
  // Stages own the next one through a pointer to Sink, so deleting through the base must reach the
  // derived destructor (Inflater has zlib state to free).
  virtual ~Sink() = default;
  virtual bool write(std::string_view bytes) = 0;
  virtual void finish() = 0;
};

// Holds references only, and the stages keep a reference to it in turn, so it must outlive the
// whole chain; the two entry functions keep it as a local for that.
struct Context {
  const TextVisitor& visit;
  const FileTextLimits& limits;
  std::vector<UnreadPart>& unread;
  void say(std::string_view part, std::string reason) const {
    unread.push_back({std::string(part), std::move(reason)});
  }
};

// Text into pieces of whole lines, numbered; bounded in total.
class LinePieces : public Sink {
 public:
  LinePieces(const Context& cx, std::string part) : cx_(cx), part_(std::move(part)) {}
  bool write(std::string_view bytes) override {
    if (stopped_) return false;
    // total_ can't pass largestText, because each write is cut to the room left, so this
    // subtraction does not wrap. Text of exactly largestText bytes goes through whole; the first
    // byte beyond it sets over.
    const std::uint64_t room = cx_.limits.largestText - total_;
    const bool over = bytes.size() > room;
    if (over) bytes = bytes.substr(0, room);
    total_ += bytes.size();
    // A piece's worth at a time, so that the buffer stays small whatever
    // one write brings.
    const std::size_t size = cx_.limits.pieceSize;
    // pieceSize must be above zero, as it is the step of this loop.
    for (std::size_t at = 0; at < bytes.size(); at += size) {
      buffer_.append(bytes.substr(at, size));
      while (buffer_.size() >= size) {
        // Prefers the last line end within the first size bytes, then the first one after them.
        // With size 10 and line ends at offsets 6 and 13 of 15 bytes, 7 bytes go out and the other
        // 8 wait for more.
        std::size_t cut = buffer_.rfind('\n', size - 1);
        if (cut == std::string::npos) cut = buffer_.find('\n', size);
        // No line end yet: wait for one until two pieces' worth is held. So no piece is longer
        // than 2 * size.
        if (cut == std::string::npos && buffer_.size() < 2 * size) break;
        // One very long line: cut inside it.
        if (cut == std::string::npos || cut >= 2 * size) cut = 2 * size - 1;
        emit(cut + 1);
      }
    }
    if (over) {
      // What is held goes out before the reason is recorded; stopped_ then keeps finish and later
      // writes from adding to it.
      emit(buffer_.size());
      cx_.say(part_, fmt::format("{} 之后的部分", mib(cx_.limits.largestText)));
      stopped_ = true;
      return false;
    }
    return true;
  }
  void finish() override {
    if (!stopped_ && !buffer_.empty()) emit(buffer_.size());
  }

 private:
  void emit(std::size_t size) {
    const std::string_view piece(buffer_.data(), size);
    // The piece points into buffer_, so it is good only during the call: the erase below takes the
    // bytes away.
    if (!piece.empty()) cx_.visit({part_, piece, line_});
    // line_ is the number of the piece's first line. A long line cut inside adds no line end, so
    // its next piece carries the same number.
    line_ += static_cast<std::size_t>(std::ranges::count(piece, '\n'));
    buffer_.erase(0, size);
  }
  const Context& cx_;
  std::string part_;
  std::string buffer_;
  std::uint64_t total_ = 0;
  std::size_t line_ = 1;
  bool stopped_ = false;
};

// UTF-16 (the byte order mark already taken off) into UTF-8.
class Utf16Decoder : public Sink {
 public:
  Utf16Decoder(std::unique_ptr<Sink> next, bool bigEndian) : next_(std::move(next)), bigEndian_(bigEndian) {}
  bool write(std::string_view bytes) override {
    std::string out;
    out.reserve(bytes.size() * 3 / 2 + 4);
    for (const char c : bytes) {
      // A unit may be split between two writes, so its first byte waits in first_ with odd_ set. A
      // high surrogate waits for its partner in high_ the same way.
      if (!odd_) {
        first_ = static_cast<unsigned char>(c);
        odd_ = true;
        continue;
      }
      odd_ = false;
      const auto second = static_cast<unsigned char>(c);
      // In little-endian order the second byte is the upper one: 0x41 0x00 gives 0x0041, the
      // letter A.
      const char32_t unit = bigEndian_ ? (first_ << 8 | second) : (second << 8 | first_);
      if (high_ != 0) {
        const char32_t high = std::exchange(high_, 0);
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          appendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
          continue;
        }
        // The high surrogate had no partner: it becomes U+FFFD, and the unit just read goes on to
        // be judged by itself, as it may be plain text or another high surrogate.
        appendUtf8(out, kReplacementChar);
      }
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        high_ = unit;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        appendUtf8(out, kReplacementChar);
      } else {
        appendUtf8(out, unit);
      }
    }
    return next_->write(out);
  }
  void finish() override {
    // Input that ends inside a unit or a pair leaves one U+FFFD behind, even when both are open.
    if (high_ != 0 || odd_) next_->write("\xEF\xBF\xBD");
    next_->finish();
  }

 private:
  std::unique_ptr<Sink> next_;
  bool bigEndian_;
  bool odd_ = false;
  char32_t first_ = 0, high_ = 0;
};

// A gzip stream (members one after another, as gzip writes them) unpacked.
class Inflater : public Sink {
 public:
  Inflater(const Context& cx, std::string part, std::unique_ptr<Sink> next)
      : cx_(cx), part_(std::move(part)), next_(std::move(next)) {
    // 15 is zlib's largest window; adding 16 makes it expect a gzip header and trailer instead of
    // zlib's own.
    ok_ = inflateInit2(&z_, 15 + 16) == Z_OK;
    if (!ok_) cx_.say(part_, "gzip 无法解压");
  }
  ~Inflater() override {
    if (ok_) inflateEnd(&z_);
  }
  bool write(std::string_view bytes) override {
    if (!ok_ || done_) return false;
    // Counted before unpacking, so the ratio below is taken against all packed bytes received so
    // far.
    in_ += bytes.size();
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z_.avail_in = static_cast<uInt>(bytes.size());
    std::array<char, 65536> buf;
    // ended_ means the last member is complete and none has begun, which is the one state where
    // running out of input needs no further call to inflate.
    while (z_.avail_in > 0 || ended_ == false) {
      if (ended_) {
        // Another member follows.
        if (inflateReset(&z_) != Z_OK) return fail("gzip 数据损坏");
        ended_ = false;
      }
      z_.next_out = reinterpret_cast<Bytef*>(buf.data());
      z_.avail_out = static_cast<uInt>(buf.size());
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        // Padding after a whole stream, as some tools leave: gzip ignores it too.
        if (streamEnded_) {
          done_ = true;
          return false;
        }
        return fail("gzip 数据损坏");
      }
      const std::size_t produced = buf.size() - z_.avail_out;
      out_ += produced;
      // With 10000 packed bytes read, output may reach 10000000 bytes, if largestText allows that
      // much; one byte more fails. The check comes before the bytes are passed on.
      if (out_ > cx_.limits.largestText || (out_ > kBombCheckedAfter && out_ > in_ * kBombRatio)) {
        return fail(fmt::format("解压后超过 {} 或比例异常，疑似压缩炸弹",
                                mib(std::min<std::uint64_t>(out_, cx_.limits.largestText))));
      }
      if (produced > 0 && !next_->write(std::string_view(buf.data(), produced))) {
        // The next stage wants no more, which is no failure: finish still reaches it and does not
        // call the data incomplete.
        done_ = true;
        return false;
      }
      if (rc == Z_STREAM_END) {
        ended_ = true;
        streamEnded_ = true;
        if (z_.avail_in == 0) break;
        continue;
      }
      streamEnded_ = false;
      // Input used up is not reason enough to stop, as zlib may hold more output than buf could
      // take. The loop goes on until a round yields nothing.
      if (produced == 0 && (z_.avail_in == 0 || rc == Z_BUF_ERROR)) break;
    }
    return true;
  }
  void finish() override {
    if (!ok_ || failed_) return;
    // The input stopped inside a member. The text unpacked until then still goes on through the
    // next stage's finish.
    if (!done_ && !streamEnded_) cx_.say(part_, "gzip 数据不完整");
    next_->finish();
  }

 private:
  // Returns false so that write can pass it straight back. failed_ keeps finish from adding a
  // second reason.
  bool fail(std::string reason) {
    cx_.say(part_, std::move(reason));
    failed_ = done_ = true;
    return false;
  }
  const Context& cx_;
  std::string part_;
  std::unique_ptr<Sink> next_;
  // Zeroed because inflateInit2 reads the allocator fields, and null there selects zlib's own
  // allocator.
  z_stream z_{};
  bool ok_ = false, done_ = false, failed_ = false;
  bool ended_ = false, streamEnded_ = false;
  std::uint64_t in_ = 0, out_ = 0;
};

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Pictures, sound, video and fonts: no text a team types, so not read.
bool isMedia(std::string_view h) {
  static constexpr std::string_view kMagic[] = {"\x89PNG",
                                                "\xFF\xD8\xFF",
                                                "GIF87a",
                                                "GIF89a",
                                                std::string_view("\x00\x00\x01\x00", 4),
                                                "II*",
                                                "MM\0*",
                                                "ID3",
                                                "OggS",
                                                "fLaC",
                                                std::string_view("\x1A\x45\xDF\xA3", 4),
                                                "wOFF",
                                                "wOF2",
                                                "OTTO",
                                                std::string_view("\x00\x01\x00\x00\x00", 5),
                                                "8BPS"};
  for (const std::string_view m : kMagic) {
    if (startsWith(h, m)) return true;
  }
  // RIFF is a container for several kinds, told apart by the four bytes at offset 8. Other forms
  // answer false and go on to sniff's later tests.
  if (startsWith(h, "RIFF") && h.size() >= 12) {
    const std::string_view form = h.substr(8, 4);
    return form == "WEBP" || form == "WAVE" || form == "AVI ";
  }
  // MP4, QuickTime, HEIC and their kin: a box named ftyp first.
  return h.size() >= 8 && h.substr(4, 4) == "ftyp";
}

bool isOfficeName(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = toLower(name.substr(dot + 1));
  // Four letters are asked for, so docx and xlsm pass while the older doc and xls do not.
  return ext.size() == 4 &&
         (ext.starts_with("doc") || ext.starts_with("dot") || ext.starts_with("xls") || ext.starts_with("xlt") ||
          ext.starts_with("ppt") || ext.starts_with("pot") || ext.starts_with("pps"));
}

enum class Kind { kText, kUtf8Bom, kUtf16Le, kUtf16Be, kZip, kGzip, kMedia, kEmpty, kUnread };

struct Sniffed {
  Kind kind;
  std::string reason;  // kUnread only
};

// What a file's first bytes say it is.
Sniffed sniff(std::string_view head, std::string_view name) {
  if (head.empty()) return {Kind::kEmpty, {}};
  if (startsWith(head, kUtf8Bom)) return {Kind::kUtf8Bom, {}};
  if (startsWith(head, "\xFF\xFE")) {
    // Must come before the UTF-16 answer: the UTF-32 mark starts with the same two bytes.
    if (startsWith(head, std::string_view("\xFF\xFE\x00\x00", 4))) return {Kind::kUnread, "UTF-32 文本"};
    return {Kind::kUtf16Le, {}};
  }
  if (startsWith(head, "\xFE\xFF")) return {Kind::kUtf16Be, {}};
  // The second signature is that of an archive without members, which starts straight with its end
  // record.
  if (startsWith(head, "PK\x03\x04") || startsWith(head, "PK\x05\x06")) return {Kind::kZip, {}};
  if (startsWith(head, "\x1F\x8B")) return {Kind::kGzip, {}};
  if (startsWith(head, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
    // An encrypted docx or xlsx is wrapped in an OLE container, so this signature under such a
    // name means encryption and not an old format.
    return {Kind::kUnread, isOfficeName(name) ? "加密的 Office 文档" : "OLE 复合文档（旧版 Office 或宏）"};
  }
  if (startsWith(head, "%PDF-")) return {Kind::kUnread, "PDF"};
  if (isMedia(head)) return {Kind::kMedia, {}};
  if (startsWith(head, "7z\xBC\xAF\x27\x1C") || startsWith(head, "Rar!") || startsWith(head, "BZh") ||
      startsWith(head,
                 "\xFD"
                 "7zXZ") ||
      startsWith(head, "\x28\xB5\x2F\xFD")) {
    return {Kind::kUnread, "不支持的压缩格式"};
  }
  if (head.size() > 262 && head.substr(257, 5) == "ustar") return {Kind::kUnread, "tar 归档"};
  // Comes last because UTF-16 text, media and tar headers hold NUL bytes too and would lose their
  // own answer. The head is cut to kSniffed bytes so that the result doesn't hang on how much one
  // write brought.
  if (head.substr(0, kSniffed).find('\0') != std::string_view::npos) return {Kind::kUnread, "未知的二进制格式"};
  return {Kind::kText, {}};
}

// The first stage: holds the first bytes until it knows what follows, then
// hands everything on to the stages that kind needs.
class Sniffer : public Sink {
 public:
  // `nested`: inside a gzip stream or an archive, where a zip or another
  // gzip layer is not opened.
  Sniffer(const Context& cx, std::string part, std::string name, bool nested)
      : cx_(cx), part_(std::move(part)), name_(std::move(name)), nested_(nested) {}
  bool write(std::string_view bytes) override {
    if (next_) return next_->write(bytes);
    // Decided without a next stage: nothing here is to be read, and false tells the caller to
    // stop.
    if (decided_) return false;
    head_.append(bytes);
    if (head_.size() < kSniffed) return true;
    return decide();
  }
  void finish() override {
    // Input shorter than kSniffed has not been judged yet, so small files get their whole
    // treatment here.
    if (!decided_) decide();
    if (next_) next_->finish();
  }
  bool isZip() const { return zip_; }

 private:
  bool decide() {
    decided_ = true;
    const Sniffed s = sniff(head_, name_);
    std::size_t skip = 0;
    switch (s.kind) {
      case Kind::kEmpty:
      case Kind::kMedia: return false;
      case Kind::kUnread: cx_.say(part_, s.reason); return false;
      case Kind::kZip:
        if (nested_) {
          cx_.say(part_, "压缩包内的压缩包");
        } else {
          // No stage is built, since a zip's directory lies at its end. The caller asks isZip
          // after finish and opens the archive itself.
          zip_ = true;
        }
        return false;
      case Kind::kGzip:
        if (nested_) {
          cx_.say(part_, "多层压缩");
          return false;
        }
        // The unpacked bytes are sniffed afresh, so UTF-16 text inside a gzip file is decoded too.
        // The inner Sniffer is nested, which keeps the layers to one.
        next_ = std::make_unique<Inflater>(cx_, part_, std::make_unique<Sniffer>(cx_, part_, name_, true));
        break;
      case Kind::kUtf16Le:
      case Kind::kUtf16Be:
        skip = 2;
        next_ = std::make_unique<Utf16Decoder>(std::make_unique<LinePieces>(cx_, part_), s.kind == Kind::kUtf16Be);
        break;
      case Kind::kUtf8Bom: skip = kUtf8Bom.size(); [[fallthrough]];
      case Kind::kText: next_ = std::make_unique<LinePieces>(cx_, part_); break;
    }
    // Moved out so that the member lets go of the bytes; skip drops the byte order mark, which the
    // next stages don't expect.
    const std::string head = std::move(head_);
    return next_->write(std::string_view(head).substr(skip));
  }
  const Context& cx_;
  std::string part_, name_;
  bool nested_;
  std::string head_;
  std::unique_ptr<Sink> next_;
  bool decided_ = false, zip_ = false;
};

// The prefix is the document's own choice, so elements are told by what follows it: w:p and a:p
// are both p.
std::string_view localName(std::string_view tag) {
  const std::size_t colon = tag.find(':');
  return colon == std::string_view::npos ? tag : tag.substr(colon + 1);
}

// Elements whose end ends a line of text: paragraphs and breaks (Word,
// PowerPoint), shared strings, cells and rows (Excel), table rows and cells.
bool endsLine(std::string_view local) {
  static constexpr std::string_view kNames[] = {"p", "br", "cr", "si", "c", "row", "tr", "tc", "comment", "text"};
  return std::ranges::find(kNames, local) != std::end(kNames);
}

// Run text, which joins up with the runs beside it.
bool isRunText(std::string_view local) { return local == "t" || local == "delText" || local == "instrText"; }

void appendDecoded(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const std::size_t semi = text.find(';', i);
    // No near semicolon means a bare ampersand: it is kept, and the characters after it are copied
    // by the next rounds. An unknown name such as &nbsp; stays as written the same way.
    if (semi == std::string_view::npos || semi - i > 12) {
      out += '&';
      continue;
    }
    const std::string_view name = text.substr(i + 1, semi - i - 1);
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    bool done = false;
    for (const auto& [entity, c] : kNamed) {
      if (name == entity) {
        out += c;
        done = true;
      }
    }
    if (!done && name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string digits(name.substr(hex ? 2 : 1));
      char* end = nullptr;
      const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      // The digits must be used up to the last one and stay within Unicode: &#x41; gives A, while
      // &#x; and &#12z; are kept as text.
      if (!digits.empty() && end != nullptr && *end == '\0' && cp <= 0x10FFFF) {
        appendUtf8(out, static_cast<char32_t>(cp));
        done = true;
      }
    }
    if (!done) {
      out += '&';
      continue;
    }
    i = semi;
  }
}

void newLine(std::string& out) {
  // Closing a paragraph, its cell and its row one after another thus gives one line end and no
  // blank lines.
  if (!out.empty() && out.back() != '\n') out += '\n';
}

}  // namespace

// Makes one pass over the markup, copying text and turning tags into line ends, without checking
// that the XML is well formed. Runs join up, so "pass" and "word" in neighbouring w:t elements
// come out as "password" even though tags stand between them. Input that breaks off inside a tag,
// comment or CDATA section is taken up to its end.
std::string xmlPartText(std::string_view xml) {
  std::string out;
  bool textSinceTag = false;
  for (std::size_t i = 0; i < xml.size();) {
    if (xml[i] != '<') {
      const std::size_t end = std::min(xml.find('<', i), xml.size());
      const std::string_view text = xml.substr(i, end - i);
      appendDecoded(out, text);
      // White space between tags is copied but doesn't count as text, so indentation alone won't
      // make an element end a line below.
      if (text.find_first_not_of(" \t\r\n") != std::string_view::npos) textSinceTag = true;
      i = end;
      continue;
    }
    // Comments and CDATA go before the general case, as both may hold a '>' that would end a tag
    // too early.
    if (xml.substr(i, 4) == "<!--") {
      const std::size_t end = xml.find("-->", i + 4);
      i = end == std::string_view::npos ? xml.size() : end + 3;
      continue;
    }
    if (xml.substr(i, 9) == "<![CDATA[") {
      const std::size_t end = std::min(xml.find("]]>", i + 9), xml.size());
      // Copied raw: in CDATA an ampersand is just an ampersand.
      out.append(xml.substr(i + 9, end - i - 9));
      textSinceTag = true;
      i = end == xml.size() ? end : end + 3;
      continue;
    }
    std::size_t end = xml.find('>', i);
    if (end == std::string_view::npos) end = xml.size();
    const std::string_view tag = xml.substr(i + 1, end - i - 1);
    i = end + 1;
    if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
    const bool closing = tag[0] == '/';
    const bool selfClosing = tag.back() == '/';
    const std::string_view body = tag.substr(closing ? 1 : 0);
    const std::size_t nameEnd = std::min(body.find_first_of(" \t\r\n/"), body.size());
    const std::string_view local = localName(body.substr(0, nameEnd));
    if (!closing) {
      // A link's target (a URL can carry a password) on a line of its own.
      for (std::size_t at = body.find("Target=\""); at != std::string_view::npos; at = body.find("Target=\"", at + 1)) {
        // Some other attribute whose name merely ends in Target, such as one with a prefix.
        if (at > 0 && body[at - 1] != ' ' && body[at - 1] != '\t' && body[at - 1] != '\n') continue;
        const std::size_t from = at + 8, to = body.find('"', from);
        if (to == std::string_view::npos) break;
        newLine(out);
        appendDecoded(out, body.substr(from, to - from));
        out += '\n';
      }
    }
    if (local == "tab" && !closing) {
      out += '\t';
    } else if ((closing || selfClosing) && endsLine(local)) {
      newLine(out);
    } else if (closing && textSinceTag && !isRunText(local)) {
      // An element that held text of its own (a document property, a cell's
      // value): its text is a line.
      newLine(out);
    }
    if (closing) textSinceTag = false;
  }
  return out;
}

namespace {

std::string_view extensionOf(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  // A dot in a folder's name is no extension: a.b/c has none, while _rels/.rels has rels.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return name.substr(dot + 1);
}

void readStream(const Context& cx, std::string_view part, std::string_view name, std::string_view bytes) {
  Sniffer s(cx, std::string(part), std::string(name), true);
  s.write(bytes);
  s.finish();
}

// The members of a zip: XML parts as text, other members by what they hold.
void readZip(const Context& cx, zip_t* archive, std::string_view fileName) {
  // Callers pass on what opening gave them, null included. A real archive is owned from here on
  // and closed at the end.
  if (archive == nullptr) {
    cx.say("", "zip 文件损坏或无法打开");
    return;
  }
  const bool office = isOfficeName(fileName);
  bool encrypted = false;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || st.name == nullptr) continue;
    const std::string name = st.name;
    if (name.ends_with('/')) continue;
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
      // Remembered and told once for the whole archive after the loop; members that are not
      // encrypted are still read.
      encrypted = true;
      continue;
    }
    const std::string ext = toLower(extensionOf(name));
    const bool xml = ext == "xml" || ext == "rels" || ext == "vml";
    // An Office document's pictures and the like are not read, nor said.
    if (office && !xml && (name.find("/media/") != std::string::npos || name.starts_with("docProps/thumbnail"))) {
      continue;
    }
    if ((st.valid & ZIP_STAT_SIZE) != 0 && st.size > cx.limits.largestText) {
      cx.say(name, fmt::format("解压后超过 {}", mib(cx.limits.largestText)));
      continue;
    }
    // Refuses by the directory's sizes before unpacking anything: 20000 packed bytes that claim 30
    // MiB are over the 20000000 allowed. Both sizes must be known for it.
    if ((st.valid & ZIP_STAT_SIZE) != 0 && (st.valid & ZIP_STAT_COMP_SIZE) != 0 && st.size > kBombCheckedAfter &&
        st.size > st.comp_size * kBombRatio) {
      cx.say(name, "解压比例异常，疑似压缩炸弹");
      continue;
    }
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (file == nullptr) {
      cx.say(name, "无法解压");
      continue;
    }
    std::string content;
    std::array<char, 65536> buf;
    bool broken = false, tooLarge = false;
    for (;;) {
      const zip_int64_t n = zip_fread(file, buf.data(), buf.size());
      if (n < 0) {
        broken = true;
        break;
      }
      if (n == 0) break;
      // The sizes in the archive's directory are the packer's word: the bytes
      // unpacked are what counts.
      if (content.size() + static_cast<std::size_t>(n) > cx.limits.largestText) {
        tooLarge = true;
        break;
      }
      content.append(buf.data(), static_cast<std::size_t>(n));
    }
    zip_fclose(file);
    if (broken) {
      cx.say(name, "数据损坏");
      continue;
    }
    if (tooLarge) {
      cx.say(name, fmt::format("解压后超过 {}", mib(cx.limits.largestText)));
      continue;
    }
    // xmlPartText looks for single-byte markup, so XML in UTF-16 goes through the sniffing chain
    // instead and comes out decoded with its tags.
    if (xml && !startsWith(content, "\xFF\xFE") && !startsWith(content, "\xFE\xFF")) {
      LinePieces lines(cx, name);
      // Lines are numbered in the extracted text, not in the XML, which is often one long line.
      lines.write(xmlPartText(content));
      lines.finish();
    } else {
      readStream(cx, name, name, content);
    }
  }
  // Closes the archive without writing anything back.
  zip_discard(archive);
  if (encrypted) cx.say("", "加密的压缩包");
}

}  // namespace

std::vector<UnreadPart> readFileText(const std::string& path, const TextVisitor& visit, const FileTextLimits& limits) {
  std::vector<UnreadPart> unread;
  const Context cx{visit, limits, unread};
  const std::string name = platform::baseName(path);
  Sniffer sniffer(cx, "", name, false);
  platform::ReadBounds bounds;
  bounds.regularOnly = true;
  bool enough = false;
  auto read = platform::readFilePieces(path, bounds, [&](std::string_view piece) -> Status {
    if (sniffer.write(piece)) return {};
    // Tells a stop that the stages asked for from a real read error, as both leave read failed.
    enough = true;  // the stages want no more
    return fail("enough");
  });
  // Needed after a failed read as well: it judges short input and hands on what was held.
  sniffer.finish();
  if (sniffer.isZip()) {
    int error = 0;
    readZip(cx, zip_open(path.c_str(), ZIP_RDONLY, &error), name);
  } else if (!read && !enough && !read.error().notFound) {
    cx.say("", "无法读取");
  }
  return unread;
}

std::vector<UnreadPart> readBytesText(std::string_view bytes, const TextVisitor& visit, const FileTextLimits& limits) {
  std::vector<UnreadPart> unread;
  const Context cx{visit, limits, unread};
  // Without a name no Office rule applies, so pictures in a document are opened and then passed
  // over by their signature.
  Sniffer sniffer(cx, "", "", false);
  sniffer.write(bytes);
  sniffer.finish();
  if (sniffer.isZip()) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller: libzip reads from bytes until the archive is
    // closed, which readZip does before it returns.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    // The archive takes over the source only when opening succeeds; after a failure it must be
    // freed here.
    if (archive == nullptr && source != nullptr) zip_source_free(source);
    readZip(cx, archive, "");
    zip_error_fini(&error);
  }
  return unread;
}

}  // namespace quorvel

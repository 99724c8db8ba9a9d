// What the review before a commit reads in a file: Office documents built
// here with libzip's writer, UTF-16 and gzip text made here with zlib, and
// what it says it could not read.
#include "publishing/file_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zip.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace quorvel;

namespace {

struct Read {
  std::map<std::string, std::string> text;  // by part, the pieces joined
  std::vector<UnreadPart> unread;
};

Read readBytes(std::string_view bytes, const FileTextLimits& limits = {}) {
  Read r;
  r.unread = readBytesText(
      bytes,
      [&](const TextPiece& p) {
        std::string& t = r.text[std::string(p.part)];
        // Each piece starts at the line its number says.
        EXPECT_EQ(p.firstLine, static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n')) + 1);
        t += p.text;
      },
      limits);
  return r;
}

std::string reasons(const std::vector<UnreadPart>& unread) {
  std::string out;
  for (const auto& u : unread) out += "[" + u.part + "]" + u.reason + ";";
  return out;
}

class ArchiveText : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/quorvel-file-text-XXXXXX";
    dir_ = mkdtemp(templ);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A zip of the given members, written with libzip; `password` encrypts them.
  std::string zipOf(const std::string& name, const std::map<std::string, std::string>& members,
                    const char* password = nullptr) {
    const std::string path = dir_ + "/" + name;
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(z, nullptr);
    for (const auto& [member, content] : members) {
      zip_source_t* source = zip_source_buffer(z, content.data(), content.size(), 0);
      const zip_int64_t index = zip_file_add(z, member.c_str(), source, ZIP_FL_ENC_UTF_8);
      EXPECT_GE(index, 0);
      if (password != nullptr) {
        EXPECT_EQ(zip_file_set_encryption(z, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, password), 0);
      }
    }
    EXPECT_EQ(zip_close(z), 0);
    return path;
  }
  Read readFile(const std::string& path) {
    Read r;
    r.unread = readFileText(path, [&](const TextPiece& p) { r.text[std::string(p.part)] += p.text; });
    return r;
  }
  std::string dir_;
};

std::string gzipOf(std::string_view text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

constexpr std::string_view kDocumentXml =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
    R"(<w:p><w:r><w:t>服务器账号</w:t></w:r></w:p>)"
    R"(<w:p><w:r><w:t xml:space="preserve">数据库密码：</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>Abc@123456</w:t></w:r></w:p>)"
    R"(</w:body></w:document>)";

// Word's runs join within a paragraph, paragraphs are lines; a sheet's shared
// strings and cells are lines; entities are decoded; a link's target and a
// document property stand on lines of their own.
TEST(XmlPartText, KeepsTheLinesAPersonReads) {
  const struct {
    std::string_view xml, text;
  } cases[] = {
      {kDocumentXml, "服务器账号\n数据库密码：Abc@123456\n"},
      {"<sst><si><t>user</t></si><si><r><t>pass</t></r><r><t>word=x1</t></r></si></sst>", "user\npassword=x1\n"},
      {R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>a&amp;b &lt;c&gt; &#x5BC6;&#30721;</t></is></c></row>)",
       "0\na&b <c> 密码\n"},
      {"<cp:coreProperties><dc:title>Plan</dc:title><dc:creator>Lin</dc:creator></cp:coreProperties>", "Plan\nLin\n"},
      {R"(<Relationships><Relationship Id="rId1" Type="hyperlink" Target="https://u:p4ss@h.example.net/a?x=1&amp;y=2" TargetMode="External"/></Relationships>)",
       "https://u:p4ss@h.example.net/a?x=1&y=2\n"},
      {"<a:p><a:r><a:t>key</a:t></a:r><a:r><a:t>=v</a:t></a:r></a:p><a:p><a:r><a:t>next</a:t></a:r></a:p>",
       "key=v\nnext\n"},
      {"<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p><!-- <w:t>not text</w:t> --><w:p><![CDATA[c<d]]></w:p>",
       "a\tb\nc<d\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(xmlPartText(c.xml), c.text) << c.xml;
}

// The text of an Office document's XML parts, each under its part's name;
// pictures passed over without a word, an embedded object named.
TEST_F(ArchiveText, OfficeDocumentsAreReadPartByPart) {
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(64, '\0');
  const std::string ole = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(64, '\0');
  const Read docx = readFile(zipOf("账号.docx", {{"[Content_Types].xml", "<Types/>"},
                                                 {"word/document.xml", std::string(kDocumentXml)},
                                                 {"word/media/image1.png", png},
                                                 {"word/embeddings/oleObject1.bin", ole}}));
  EXPECT_EQ(docx.text.at("word/document.xml"), "服务器账号\n数据库密码：Abc@123456\n");
  EXPECT_EQ(docx.text.count("word/media/image1.png"), 0u);
  EXPECT_EQ(reasons(docx.unread), "[word/embeddings/oleObject1.bin]OLE 复合文档（旧版 Office 或宏）;");

  const Read xlsx = readFile(
      zipOf("keys.xlsx", {{"xl/sharedStrings.xml", "<sst><si><t>password=Hunter2Hunter2</t></si></sst>"},
                          {"xl/worksheets/sheet1.xml", "<sheetData><row><c t=\"s\"><v>0</v></c></row></sheetData>"}}));
  EXPECT_EQ(xlsx.text.at("xl/sharedStrings.xml"), "password=Hunter2Hunter2\n");
  EXPECT_TRUE(xlsx.unread.empty()) << reasons(xlsx.unread);

  // A plain zip: its text members are read as files are.
  const Read plain = readFile(zipOf("configs.zip", {{"app/.env", "TOKEN=abc\n"}}));
  EXPECT_EQ(plain.text.at("app/.env"), "TOKEN=abc\n");
}

// What cannot be opened is said: an encrypted archive, a broken one, an
// Office document saved with a password (no zip at all).
TEST_F(ArchiveText, EncryptedAndBrokenArchivesAreNamed) {
  if (zip_encryption_method_supported(ZIP_EM_AES_256, 1) == 0) GTEST_SKIP() << "this libzip cannot encrypt";
  const Read locked = readFile(zipOf("locked.zip", {{"secrets.txt", "password=Hunter2Hunter2\n"}}, "pw"));
  EXPECT_TRUE(locked.text.empty());
  EXPECT_EQ(reasons(locked.unread), "[]加密的压缩包;");

  std::ofstream(dir_ + "/broken.docx", std::ios::binary) << "PK\x03\x04" << std::string(100, 'x');
  EXPECT_EQ(reasons(readFile(dir_ + "/broken.docx").unread), "[]zip 文件损坏或无法打开;");

  std::ofstream(dir_ + "/protected.xlsx", std::ios::binary)
      << std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) << std::string(512, '\0');
  EXPECT_EQ(reasons(readFile(dir_ + "/protected.xlsx").unread), "[]加密的 Office 文档;");
}

// UTF-16 with its byte order mark, either way round, a character outside
// the BMP included, comes out as the same UTF-8.
TEST(FileText, Utf16WithAByteOrderMarkBecomesUtf8) {
  const std::u16string text = u"token: x66OCL0kboP37W1tbAFBLUOc 😀\r\n第二行\n";
  std::string le = "\xFF\xFE", be = "\xFE\xFF";
  for (const char16_t c : text) {
    le += static_cast<char>(c & 0xFF);
    le += static_cast<char>(c >> 8);
    be += static_cast<char>(c >> 8);
    be += static_cast<char>(c & 0xFF);
  }
  const std::string utf8 = "token: x66OCL0kboP37W1tbAFBLUOc 😀\r\n第二行\n";
  for (const std::string& bytes : {le, be}) {
    const Read r = readBytes(bytes);
    EXPECT_EQ(r.text.at(""), utf8);
    EXPECT_TRUE(r.unread.empty()) << reasons(r.unread);
  }
  // Cut in the middle of a character: what was read, and a replacement for the rest.
  EXPECT_EQ(readBytes(le.substr(0, le.size() - 1)).text.at(""), utf8.substr(0, utf8.size() - 1) + "\uFFFD");
}

// gzip: members one after another read as one text; a stream cut short, a
// bomb (unpacking past the bound) and a gzip of a binary are named.
TEST(FileText, GzipIsUnpackedWithinBounds) {
  const Read two = readBytes(gzipOf("line one\n") + gzipOf("password=Hunter2Hunter2\n"));
  EXPECT_EQ(two.text.at(""), "line one\npassword=Hunter2Hunter2\n");
  EXPECT_TRUE(two.unread.empty()) << reasons(two.unread);

  const std::string whole = gzipOf(std::string(100000, 'a') + "\n");
  EXPECT_EQ(reasons(readBytes(whole.substr(0, whole.size() / 2)).unread), "[]gzip 数据不完整;");

  FileTextLimits small;
  small.largestText = 1 << 20;
  const Read bomb = readBytes(gzipOf(std::string(2 << 20, 'a')), small);
  ASSERT_EQ(bomb.unread.size(), 1u);
  EXPECT_NE(bomb.unread[0].reason.find("疑似压缩炸弹"), std::string::npos) << bomb.unread[0].reason;

  EXPECT_EQ(reasons(readBytes(gzipOf(std::string("\x01\x02\x00\x03", 4))).unread), "[]未知的二进制格式;");
}

// Large text comes in pieces of whole lines, numbered as in the file, up to
// the bound; what lies past it is named.
TEST(FileText, LargeTextComesInPiecesOfWholeLinesUpToTheBound) {
  std::string text;
  for (int i = 1; text.size() < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  FileTextLimits limits;
  limits.pieceSize = 1000;
  std::size_t pieces = 0;
  std::string seen;
  readBytesText(
      text,
      [&](const TextPiece& p) {
        ++pieces;
        EXPECT_TRUE(p.text.ends_with('\n'));
        EXPECT_TRUE(p.text.starts_with("line " + std::to_string(p.firstLine) + "\n")) << p.firstLine;
        seen += p.text;
      },
      limits);
  EXPECT_EQ(seen, text);
  EXPECT_GT(pieces, 10u);

  limits.largestText = 5000;
  const Read cut = readBytes(text, limits);
  EXPECT_EQ(cut.text.at(""), text.substr(0, 5000));
  EXPECT_EQ(reasons(cut.unread), "[]0 MiB 之后的部分;");
}

// By the first bytes: text is read, pictures and fonts are passed over in
// silence, anything else binary is named with what it is.
TEST(FileText, KindsByTheirFirstBytes) {
  const struct {
    std::string bytes, read, unread;
  } cases[] = {
      {"plain\n", "plain\n", ""},
      {"\xEF\xBB\xBFwith a BOM\n", "with a BOM\n", ""},
      {"", "", ""},
      {std::string("\x89PNG\r\n\x1A\n\0\0", 10), "", ""},
      {std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), "", ""},
      {std::string("\0\0\0\x18"
                   "ftypmp42\0\0",
                   14),
       "", ""},
      {"%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", "", "[]PDF;"},
      {std::string("SQLite format 3\0", 16), "", "[]未知的二进制格式;"},
      {"7z\xBC\xAF\x27\x1C\x00\x04", "", "[]不支持的压缩格式;"},
      {std::string("\xFF\xFE\0\0a\0\0\0", 8), "", "[]UTF-32 文本;"},
      {std::string(7999, 'a') + '\0', "", "[]未知的二进制格式;"},
      {std::string(8000, 'a') + '\0', std::string(8000, 'a') + '\0', ""},
  };
  for (const auto& c : cases) {
    const Read r = readBytes(c.bytes);
    EXPECT_EQ(r.text.count("") ? r.text.at("") : "", c.read) << c.bytes.substr(0, 16);
    EXPECT_EQ(reasons(r.unread), c.unread) << c.bytes.substr(0, 16);
  }
}

}  // namespace

// The container readers on files made here: mail with several parts, charsets and transfer encodings,
// mbox files, PDF and Office documents, and damaged or encrypted ones.
#include <gtest/gtest.h>

#include <map>

#include "documents.h"
#include "mail.h"
#include "members.h"
#include "unpack.h"
#include "xmltext.h"

#ifdef QUORVEL_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
#endif

namespace {

// Holds one reader run: the problem text that `expand` returns, the members in the order they were
// emitted, and a copy of each member's bytes by name. A later member with the same name replaces
// the earlier text.
struct Expansion {
  std::string problem;
  std::vector<host::Member> members;
  std::map<std::string, std::string> texts;  // by member name
  // The reader adds to this through the pointer it gets. It starts at zero, so it counts this run
  // only.
  uint64_t expanded = 0;
};

// Expands bytes with the reader that claims them, which must be `kind`.
[[maybe_unused]] Expansion expand(const std::string& bytes, const std::string& kind,
                                  host::ExpansionLimits limits = {}) {
  Expansion e;
  // If no reader claims the bytes, the test fails here and an empty Expansion comes back. Any
  // later `texts.at` on it then throws, and gtest reports that as a failure.
  const host::MemberReader* reader = host::readerFor(bytes, true);
  EXPECT_NE(reader, nullptr) << "no reader for " << kind;
  if (reader == nullptr) return e;
  EXPECT_EQ(reader->kind(), kind);
  // The bytes are copied into `texts` before the member is moved into `members`. After the move,
  // `m.name` and `m.bytes` may be empty, so the two lines cannot swap.
  e.problem = reader->expand(bytes, "input", limits, &e.expanded, [&](host::Member&& m) {
    e.texts[m.name] = m.bytes;
    e.members.push_back(std::move(m));
  });
  return e;
}

// Member names in the order they were emitted, so the tests check naming and ordering in one
// comparison.
[[maybe_unused]] std::vector<std::string> names(const Expansion& e) {
  std::vector<std::string> out;
  for (const auto& m : e.members) out.push_back(m.name);
  return out;
}

// The attached Python file must come back as exactly this text. `looksLikeMail` must also reject
// it, and `looksLikeMbox` must reject it after a "From " line.
const std::string kCode = "def add(a, b):\n    return a + b\n\nprint(add(2, 3))\n";

#ifdef QUORVEL_HAVE_GMIME

// A message with a Latin-1 body in quoted-printable, an HTML body in base64, a Python attachment in
// base64, a Cyrillic attachment in windows-1251 and an attached message.
std::string multipartMail() {
  // The first body ends a line with "=", a quoted-printable soft break. It joins "here it is:" and
  // " def f(): pass" into one line, which the expected "1-body.txt" text shows.
  return "From: Anna <anna@example.org>\r\n"
         "To: team@example.org\r\n"
         "Subject: the script\r\n"
         "Message-ID: <1@example.org>\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
         "\r\n"
         "--outer\r\n"
         "Content-Type: multipart/alternative; boundary=\"alt\"\r\n"
         "\r\n"
         "--alt\r\n"
         "Content-Type: text/plain; charset=iso-8859-1\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n"
         "\r\n"
         "Gr=FC=DFe, here it is:=\r\n"
         " def f(): pass\r\n"
         "--alt\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n"
         "PHA+SGVsbG88L3A+PHByZT5hICZsdDsgYjwvcHJlPjxzY3JpcHQ+aGlkZGVuKCk8L3NjcmlwdD4=\r\n"
         "--alt--\r\n"
         "--outer\r\n"
         "Content-Type: text/x-python\r\n"
         "Content-Disposition: attachment; filename=\"tool.py\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n"
         "ZGVmIGFkZChhLCBiKToKICAgIHJldHVybiBhICsgYgoKcHJpbnQoYWRkKDIsIDMpKQo=\r\n"
         "--outer\r\n"
         "Content-Type: text/plain; charset=windows-1251\r\n"
         "Content-Disposition: attachment; filename=\"note.txt\"\r\n"
         "Content-Transfer-Encoding: 8bit\r\n"
         "\r\n"
         "\xCF\xF0\xE8\xE2\xE5\xF2\r\n"
         "--outer\r\n"
         "Content-Type: message/rfc822\r\n"
         "\r\n"
         "From: Ben <ben@example.org>\r\n"
         "Subject: earlier\r\n"
         "\r\n"
         "The earlier message.\r\n"
         "--outer--\r\n";
}

// Members are numbered from 1 in part order. The alternative bodies count as parts in their own
// right. The HTML body gets ".txt" appended because what comes out is its text, and attachments
// keep their file names.
TEST(MailReaderTest, EveryPartDecodedConvertedAndNamedInOrder) {
  const Expansion e = expand(multipartMail(), "mail");
  EXPECT_EQ(e.problem, "");
  EXPECT_EQ(names(e),
            (std::vector<std::string>{"1-body.txt", "2-body.html.txt", "3-tool.py", "4-note.txt", "5-message.eml"}));
  // The quoted-printable escapes in the Latin-1 body come out as two-byte UTF-8 sequences, and the
  // soft break leaves a single space between the two halves.
  EXPECT_EQ(e.texts.at("1-body.txt"),
            "Gr\xC3\xBC\xC3\x9F"
            "e, here it is: def f(): pass");
  // HTML: entities resolved, blocks on lines of their own, scripts left out.
  EXPECT_EQ(e.texts.at("2-body.html.txt"), "Hello\na < b\n");
  EXPECT_EQ(e.texts.at("3-tool.py"), kCode);
  // The 8bit windows-1251 attachment comes back converted to UTF-8, two bytes per character.
  EXPECT_EQ(e.texts.at("4-note.txt"), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  // Bodies are texts already; attachments and attached messages are sorted by content like files.
  EXPECT_TRUE(e.members[0].text);
  EXPECT_TRUE(e.members[1].text);
  EXPECT_FALSE(e.members[2].text);
  // The attached message is marked for the mail reader, so it can be expanded again. The lines
  // below do that by hand.
  ASSERT_EQ(e.members[4].reader, &host::mailReader());
  EXPECT_NE(e.texts.at("5-message.eml").find("The earlier message."), std::string::npos);
  std::vector<std::string> inner;
  uint64_t expanded = 0;
  // Expanding the attached message on its own yields only its body, numbered "1-body.txt" again,
  // because numbering restarts for each message.
  EXPECT_EQ(host::mailReader().expand(e.texts.at("5-message.eml"), "m", {}, &expanded,
                                      [&](host::Member&& m) { inner.push_back(m.name + "=" + m.bytes); }),
            "");
  EXPECT_EQ(inner, std::vector<std::string>{"1-body.txt=The earlier message."});
}

TEST(MailReaderTest, MboxMessagesAreNumbered) {
  // "{n}" stands for the message number and appears twice. The ">From here" line is a body line
  // escaped the mbox way, so it does not start a new message.
  const std::string message = "From: a@example.org\nMessage-ID: <{n}@x>\nSubject: s\n\nbody {n}\n>From here\n\n";
  std::string box;
  for (const char* n : {"1", "2", "3"}) {
    std::string m = message;
    // Each replacement searches from the start again. That is still correct, because every "{n}"
    // already replaced is gone from the string.
    for (size_t at; (at = m.find("{n}")) != std::string::npos;) m.replace(at, 3, n);
    // Each message is prefixed with its own mbox "From " separator line.
    box += "From a@example.org Mon Jan  1 00:00:00 2024\n" + m;
  }
  const Expansion e = expand(box, "mbox");
  EXPECT_EQ(e.problem, "");
  // An mbox member name is the message number, "!", and the name the mail reader gives inside that
  // message.
  EXPECT_EQ(names(e), (std::vector<std::string>{"1!1-body.txt", "2!1-body.txt", "3!1-body.txt"}));
  // Only the first line is compared, so how the escaped ">From" line comes out is not fixed by
  // this test.
  EXPECT_EQ(e.texts.at("2!1-body.txt").substr(0, 7), "body 2\n");
}

TEST(MailReaderTest, LimitsRefuseLargePartsAndStopTheWhole) {
  host::ExpansionLimits limits;
  // The tool.py text (kCode) is 15+17+1+17 = 50 bytes, over 40, so it is refused. The first body
  // is 34 bytes of UTF-8 and passes.
  limits.memberBytes = 40;
  Expansion e = expand(multipartMail(), "mail", limits);
  EXPECT_EQ(e.members.at(2).refusal, "larger than --max-bytes (40 bytes)");
  // A refused member is still emitted, with empty bytes and a reason, so the caller can report it.
  EXPECT_EQ(e.members.at(2).bytes, "");
  EXPECT_EQ(e.members.at(0).refusal, "");

  limits = {};
  // Unlike the per-member limit, the total limit ends the run. The member that crosses it is
  // emitted with a refusal and no member follows.
  limits.totalBytes = 60;
  e = expand(multipartMail(), "mail", limits);
  ASSERT_EQ(e.members.size(), 2u) << "expansion stops at the limit";
  EXPECT_EQ(e.members[0].refusal, "");
  EXPECT_EQ(e.members[1].refusal, "expands beyond 60 bytes in all, refused");
}

TEST(MailReaderTest, DamagedMailGivesWhatCanBeRead) {
  // A boundary that never closes and base64 cut in the middle of a quantum.
  std::string damaged = multipartMail();
  // Ten base64 characters are two whole 4-character quanta, six bytes, plus two leftover
  // characters. The expected text is exactly those six bytes, so the leftover is dropped.
  damaged = damaged.substr(0, damaged.find("ZGVmIGFkZChh") + 10);
  const Expansion e = expand(damaged, "mail");
  EXPECT_EQ(e.problem, "");
  // The cut removes the remaining parts and every closing boundary. The reader still gives the
  // first three parts and reports no problem.
  ASSERT_EQ(e.members.size(), 3u);
  EXPECT_EQ(e.texts.at("3-tool.py"), "def ad");
}

#endif

// A build without a reader's library scans such files as before: mail as text, PDF as a binary file,
// Office files as zip archives.
TEST(UnsupportedKindsTest, FilesOfAKindThisBuildCannotReadAreScannedAsBefore) {
  // From and Message-ID together are enough for the mail check, as the recognition test shows.
  const std::string mail = "From: a@b\r\nMessage-ID: <1@b>\r\n\r\nbody";
#ifndef QUORVEL_HAVE_GMIME
  // Without the mail library, nothing claims the bytes, so they go on to the other scanning paths.
  // The reader itself reports that it cannot run.
  EXPECT_EQ(host::readerFor(mail, true), nullptr);
  EXPECT_FALSE(host::mailReader().supported());
#else
  EXPECT_EQ(host::readerFor(mail, true), &host::mailReader());
#endif
#ifndef QUORVEL_HAVE_POPPLER
  EXPECT_EQ(host::readerFor("%PDF-1.4\n", true), nullptr);
#else
  EXPECT_EQ(host::readerFor("%PDF-1.4\n", true), &host::pdfReader());
#endif
}

TEST(MailRecognitionTest, MailIsKnownByItsHeadersAlone) {
  const std::string mail = "Received: from x\r\nFrom: a@b\r\nSubject: hi\r\n\r\nbody";
  // A Received line plus From and Subject is enough.
  EXPECT_TRUE(host::looksLikeMail(mail, true));
  // A folded continuation line, starting with a tab, counts as part of the header above it.
  EXPECT_TRUE(host::looksLikeMail("Return-Path: <a@b>\nReceived: by x\n\tfolded\nTo: c\n\n", true));
  // Headers that fill the whole head count once they show it is mail.
  EXPECT_TRUE(host::looksLikeMail("From: a@b\nMessage-ID: <x>\nX-Long: " + std::string(100, 'y'), false));
  EXPECT_FALSE(host::looksLikeMail("From: a@b\nMessage-ID: <x>\nX-Long: " + std::string(100, 'y'), true));
  EXPECT_FALSE(host::looksLikeMail("Subject: notes\nDate: Monday\n\nfirst item", true));  // a note
  // A single From header with nothing else is treated as one mark, too few to call it mail.
  EXPECT_FALSE(host::looksLikeMail("From: a@b\n\nhello", true));                          // one mark only
  // From and Subject alone still fall short. Adding To, as on the next line, is accepted.
  EXPECT_FALSE(host::looksLikeMail("From: a@b\nSubject: s\n\nhello", true));
  EXPECT_TRUE(host::looksLikeMail("From: a@b\nTo: c@d\nSubject: s\n\nhello", true));  // written by hand
  // Mail-like headers after unrelated "key: value" lines, followed by code, do not make the text
  // mail.
  EXPECT_FALSE(host::looksLikeMail("name: x\nversion: 1\nFrom: y\nReceived: z\ndef f(): pass\n", true));
  // A leading space makes the first line a continuation of nothing, so the text is rejected.
  EXPECT_FALSE(host::looksLikeMail(" From: a@b\nReceived: x\n\n", true));
  EXPECT_FALSE(host::looksLikeMail(kCode, true));
  // An mbox needs its "From " separator line followed by a message that passes the mail check.
  EXPECT_TRUE(host::looksLikeMbox("From a@b Mon Jan  1 00:00:00 2024\n" + mail, true));
  // A prose line that only begins with "From " is not an mbox.
  EXPECT_FALSE(host::looksLikeMbox("From here on we write Python:\n" + kCode, true));
}

#if defined(QUORVEL_HAVE_LIBARCHIVE)

// A zip file of the members, stored uncompressed as OpenDocument's mimetype member must be.
[[maybe_unused]] std::string zipOf(const std::vector<std::pair<std::string, std::string>>& members) {
  // The whole archive is built in this 1 MiB buffer. `used` holds the written size only after
  // `archive_write_close`, and the buffer is then trimmed to it.
  std::string buffer(1 << 20, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // Store mode leaves every entry uncompressed. That includes the mimetype entry, which
  // OpenDocument readers expect first and stored.
  archive_write_set_options(a, "zip:compression=store");
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  // Entries are written in vector order, so a caller that lists "mimetype" first gets it first in
  // the archive.
  for (const auto& [name, bytes] : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The zip writer takes the entry's size from the header, so it is set before
    // `archive_write_header` and the data follows.
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
    archive_write_header(a, entry);
    archive_write_data(a, bytes.data(), bytes.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  buffer.resize(used);
  return buffer;
}

#endif

#if defined(QUORVEL_HAVE_LIBARCHIVE) && defined(QUORVEL_HAVE_LIBXML2)

// Namespace declarations pasted into the root elements, so the reader's namespace-aware parsing
// finds the prefixes bound.
const char* kWordNs = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
const char* kOdfNs =
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\"";

// OpenDocument zip with the mimetype entry first and content.xml wrapping `body` in
// office:document-content and office:body.
std::string openDocument(const std::string& type, const std::string& body) {
  return zipOf({{"mimetype", "application/vnd.oasis.opendocument." + type},
                {"content.xml", std::string("<office:document-content ") + kOdfNs + "><office:body>" + body +
                                    "</office:body></office:document-content>"}});
}

TEST(DocumentReaderTest, WordProcessingParagraphsAndCellsAreLines) {
  // The w:tab inside w:pPr/w:tabs only defines a tab stop and adds no text, while the one in the
  // run becomes "\t". Each w:p ends a line, each table cell is a paragraph, w:br breaks a line and
  // w:delText is dropped. The last, deleted-only paragraph gives the final bare "\n".
  const std::string xml = std::string("<w:document ") + kWordNs +
                          "><w:body><w:p><w:pPr><w:tabs><w:tab w:pos=\"1\"/></w:tabs></w:pPr>"
                          "<w:r><w:t>def f():</w:t></w:r></w:p>"
                          "<w:p><w:r><w:tab/><w:t xml:space=\"preserve\">return </w:t></w:r><w:r><w:t>1</w:t></w:r>"
                          "</w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r>"
                          "<w:t>b</w:t><w:br/><w:t>c</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
                          "<w:p><w:r><w:delText>gone</w:delText></w:r></w:p></w:body></w:document>";
  // The [Content_Types].xml entry marks the zip as an Office Open XML package. It holds no other
  // content here.
  const Expansion e =
      expand(zipOf({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", xml}}), "Office document");
  EXPECT_EQ(e.problem, "");
  // A word-processing file gives one member with an empty name: the document's own text.
  ASSERT_EQ(names(e), std::vector<std::string>{""});  // the document's own text
  EXPECT_TRUE(e.members[0].text);
  EXPECT_EQ(e.texts.at(""), "def f():\n\treturn 1\na\nb\nc\n\n");

  // text:s with text:c="4" becomes four spaces, text:line-break becomes a newline and text:tab
  // becomes a tab, which gives the indented "y()" line.
  const Expansion odt = expand(openDocument("text",
                                            "<office:text><text:h>Title</text:h><text:p>if x:<text:line-break/><text:s "
                                            "text:c=\"4\"/>y()<text:tab/># note</text:p></office:text>"),
                               "Office document");
  EXPECT_EQ(odt.texts.at(""), "Title\nif x:\n    y()\t# note\n");
}

TEST(DocumentReaderTest, SpreadsheetsAndPresentationsGiveAMemberEach) {
  // Sheets come out in workbook order, and each r:id is resolved through the rels file. rId2 gives
  // an absolute target and rId1 gives one relative to xl/, and both must reach their sheet.
  const std::string workbook =
      "<workbook xmlns:r=\"r\"><sheets><sheet name=\"Code\" r:id=\"rId1\"/><sheet name=\"Sums\" r:id=\"rId2\"/>"
      "</sheets></workbook>";
  const std::string rels =
      "<Relationships><Relationship Id=\"rId2\" Target=\"/xl/worksheets/b.xml\"/>"
      "<Relationship Id=\"rId1\" Target=\"worksheets/a.xml\"/></Relationships>";
  // The second shared string is split over two rich-text runs, which are joined into "print(1)".
  const std::string shared = "<sst><si><t>import os</t></si><si><r><t>print(</t></r><r><t>1)</t></r></si></sst>";
  // Shared-string index 9 does not exist and adds no line. The inline string in the last cell is
  // read directly.
  const std::string a =
      "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c><c t=\"s\"><v>9</v></c>"
      "<c t=\"inlineStr\"><is><t>x = 2</t></is></c></row></sheetData></worksheet>";
  const std::string b = "<worksheet><sheetData><row><c><v>42</v></c></row></sheetData></worksheet>";
  const Expansion xlsx = expand(zipOf({{"[Content_Types].xml", "<Types/>"},
                                       {"xl/workbook.xml", workbook},
                                       {"xl/_rels/workbook.xml.rels", rels},
                                       {"xl/sharedStrings.xml", shared},
                                       {"xl/worksheets/a.xml", a},
                                       {"xl/worksheets/b.xml", b}}),
                                "Office document");
  EXPECT_EQ(xlsx.problem, "");
  EXPECT_EQ(names(xlsx), (std::vector<std::string>{"1-Code", "2-Sums"}));
  EXPECT_EQ(xlsx.texts.at("1-Code"), "import os\nprint(1)\nx = 2\n");  // an index out of range gives nothing
  EXPECT_EQ(xlsx.texts.at("2-Sums"), "42\n");

  // A sheet naming one shared string many times stops growing at --max-bytes, and is refused.
  std::string many = "<worksheet><sheetData><row>";
  // Fifty cells all point at one 1000-character string. Unchecked, that would make 50 × 1001 =
  // 50050 bytes.
  for (int i = 0; i < 50; ++i) many += "<c t=\"s\"><v>0</v></c>";
  host::ExpansionLimits limits;
  limits.memberBytes = 4000;
  const Expansion bomb =
      expand(zipOf({{"[Content_Types].xml", "<Types/>"},
                    {"xl/workbook.xml", workbook},
                    {"xl/_rels/workbook.xml.rels", rels},
                    {"xl/sharedStrings.xml", "<sst><si><t>" + std::string(1000, 'y') + "</t></si></sst>"},
                    {"xl/worksheets/a.xml", many + "</row></sheetData></worksheet>"},
                    {"xl/worksheets/b.xml", b}}),
             "Office document", limits);
  // The oversized sheet is refused, but the run goes on to the second sheet, because the member
  // limit does not end the expansion.
  ASSERT_EQ(bomb.members.size(), 2u);
  EXPECT_EQ(bomb.members[0].refusal, "larger than --max-bytes (4000 bytes)");
  EXPECT_EQ(bomb.texts.at("2-Sums"), "42\n");
  std::string capped;
  // Each cell adds 1001 bytes. After three cells there are 3003 bytes, below 4000. The fourth
  // brings 4004, past the limit, so `sheetText` stops there and still returns true.
  ASSERT_TRUE(host::sheetText(many + "</row></sheetData></worksheet>", {std::string(1000, 'y')}, 4000, &capped));
  EXPECT_EQ(capped.size(), 4u * 1001);  // the cell that passed the limit is the last one

  // Builds a minimal slide part with one text run.
  auto slide = [](const std::string& text) { return "<p:sld><a:p><a:r><a:t>" + text + "</a:t></a:r></a:p></p:sld>"; };
  // Slides are ordered by the number in their file name, so slide2 comes before slide10 even
  // though it sorts after it as text. The file under _rels is not taken as a slide.
  const Expansion pptx = expand(zipOf({{"[Content_Types].xml", "<Types/>"},
                                       {"ppt/presentation.xml", "<p:presentation/>"},
                                       {"ppt/slides/slide10.xml", slide("ten")},
                                       {"ppt/slides/slide2.xml", slide("two")},
                                       {"ppt/slides/_rels/slide2.xml.rels", "<Relationships/>"}}),
                                "Office document");
  EXPECT_EQ(names(pptx), (std::vector<std::string>{"slide2", "slide10"}));
  EXPECT_EQ(pptx.texts.at("slide10"), "ten\n");

  // Each table:table is a member named by its position and table:name. The empty table Q2 still
  // gives a member.
  const Expansion ods = expand(openDocument("spreadsheet",
                                            "<office:spreadsheet><table:table table:name=\"Q1\"><table:table-row>"
                                            "<table:table-cell><text:p>a</text:p></table:table-cell><table:table-cell>"
                                            "<text:p>b</text:p></table:table-cell></table:table-row></table:table>"
                                            "<table:table table:name=\"Q2\"/></office:spreadsheet>"),
                               "Office document");
  EXPECT_EQ(names(ods), (std::vector<std::string>{"1-Q1", "2-Q2"}));
  EXPECT_EQ(ods.texts.at("1-Q1"), "a\nb\n");
  // Presentation pages are named "slideN" by position. The draw:name "p1" is not used, and the
  // empty second page still counts.
  const Expansion odp = expand(openDocument("presentation",
                                            "<office:presentation><draw:page draw:name=\"p1\"><draw:frame><text:p>one"
                                            "</text:p></draw:frame></draw:page><draw:page/></office:presentation>"),
                               "Office document");
  EXPECT_EQ(names(odp), (std::vector<std::string>{"slide1", "slide2"}));
  EXPECT_EQ(odp.texts.at("slide1"), "one\n");
}

TEST(DocumentReaderTest, EncryptedAndDamagedDocumentsSayWhy) {
  // Encryption data in the manifest is what leads to the refusal here. The content.xml bytes are
  // never parsed.
  const std::string encryptedOdf =
      zipOf({{"mimetype", "application/vnd.oasis.opendocument.text"},
             {"META-INF/manifest.xml", "<manifest:manifest><manifest:encryption-data/></manifest:manifest>"},
             {"content.xml", "\x93\x11 ciphertext"}});
  Expansion e = expand(encryptedOdf, "Office document");
  ASSERT_EQ(e.members.size(), 1u);
  EXPECT_EQ(e.members[0].refusal, "encrypted document: needs a password");

  // The leading eight bytes, 200 zero bytes, then "EncryptedPackage" with each character followed
  // by a zero byte, which is its two-byte little-endian form.
  std::string compound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  compound += std::string(200, '\0');
  for (char c : std::string("EncryptedPackage")) compound += std::string{c, '\0'};
  e = expand(compound, "Office document");
  ASSERT_EQ(e.members.size(), 1u);
  EXPECT_EQ(e.members[0].refusal, "encrypted Office document: needs a password");
  // The same leading bytes without that name are not claimed by any reader.
  EXPECT_EQ(host::readerFor(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(300, '\0'), true),
            nullptr);  // an old binary Office file: not read, as before

  // The unclosed paragraph is enough for content.xml to fail as XML, and that becomes the run's
  // problem rather than a member refusal.
  e = expand(openDocument("text", "<office:text><text:p>unclosed"), "Office document");
  EXPECT_EQ(e.problem, "damaged document: content.xml is not XML");
  e = expand(zipOf({{"mimetype", "application/vnd.oasis.opendocument.text"}}), "Office document");
  EXPECT_EQ(e.problem, "damaged document: no content.xml");
  const std::string docx = zipOf(
      {{"[Content_Types].xml", "<Types/>"},
       {"word/document.xml", std::string("<w:document ") + kWordNs + ">" + std::string(3000, ' ') + "</w:document>"}});
  // Only the prefix is checked, because the rest of the message depends on where the parse of the
  // cut file gives up.
  e = expand(docx.substr(0, docx.find("</w:document>")), "Office document");  // cut inside its text
  EXPECT_EQ(e.problem.rfind("damaged document: ", 0), 0u) << e.problem;
  // Other zip files that begin like documents stay archives.
  EXPECT_EQ(host::readerFor(zipOf({{"mimetype", "application/epub+zip"}, {"a.txt", "x"}}), true)->kind(),
            std::string("archive"));
  EXPECT_EQ(host::readerFor(zipOf({{"[Content_Types].xml", "<Types/>"}, {"a.txt", "x"}}), true)->kind(),
            std::string("archive"));
}

TEST(DocumentReaderTest, HtmlIsReducedToItsText) {
  // Title and style contents are dropped, br and the div end lines, and entities are decoded.
  // Inside pre, the newline and leading spaces are kept.
  EXPECT_EQ(host::htmlText("<html><head><title>t</title><style>p{}</style></head><body><div>one<br>two</div>"
                           "<pre>x &amp;&amp; y\n  z</pre>tail</body></html>"),
            "one\ntwo\nx && y\n  z\ntail");
}

#endif

#ifdef QUORVEL_HAVE_POPPLER

// A one-page PDF showing `lines` in Courier, with the cross-reference table it needs; `encrypted` adds
// a standard security handler whose empty password does not open it.
std::string pdfOf(const std::vector<std::string>& lines, bool encrypted = false) {
  // Each line is its own text object at x = 40. y starts at 800 and drops by 12 per line.
  // Parentheses and backslashes are escaped as PDF literal strings require.
  std::string ops;
  int y = 800;
  for (const std::string& line : lines) {
    std::string escaped;
    for (char c : line) escaped += (c == '(' || c == ')' || c == '\\') ? std::string{'\\', c} : std::string{c};
    ops += "BT /F1 9 Tf 40 " + std::to_string(y) + " Td (" + escaped + ") Tj ET\n";
    y -= 12;
  }
  // Objects are numbered 1 to 5 by their position here. The "2 0 R", "3 0 R", "4 0 R" and "5 0 R"
  // references depend on that order.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
      "<< /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops + "endstream"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, so it is the byte position of "N 0 obj",
    // which the cross-reference table records.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The subsection starts at object 0, the free-list head, so it counts objects.size() + 1 = 6
  // entries.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char entry[32];
    // Each entry is exactly 20 bytes: a 10-digit offset, a space, a 5-digit generation, a space,
    // "n", a space and a newline.
    snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  // The standard security handler takes the first /ID string into its key derivation, so the
  // encrypted variant needs it in the trailer.
  const std::string id = "<00112233445566778899aabbccddeeff>";
  const std::string encryption = " /Encrypt << /Filter /Standard /V 1 /R 2 /O <" + std::string(64, 'a') + "> /U <" +
                                 std::string(64, 'c') + "> /P -4 >> /ID [" + id + " " + id + "]";
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + (encrypted ? encryption : "") +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

TEST(DocumentReaderTest, PdfTextKeepsLinesAndIndentation) {
  const Expansion e = expand(pdfOf({"def add(a, b):", "    return a + b"}), "PDF");
  EXPECT_EQ(e.problem, "");
  ASSERT_EQ(names(e), std::vector<std::string>{""});
  const std::string& text = e.texts.at("");
  // Checked by substring, so any text the reader adds around the lines is not fixed by this test,
  // but the line break and the four leading spaces are.
  EXPECT_NE(text.find("def add(a, b):\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    return a + b"), std::string::npos) << text;

  const Expansion locked = expand(pdfOf({"secret"}, true), "PDF");
  ASSERT_EQ(locked.members.size(), 1u);
  EXPECT_EQ(locked.members[0].refusal, "encrypted PDF: needs a password");
  // A file that starts with the signature but breaks off inside its first object fails the whole
  // run, rather than giving a refused member.
  EXPECT_EQ(expand("%PDF-1.7\n1 0 obj\n<< /Type", "PDF").problem, "cannot read PDF: damaged or not a PDF");
  // A text that mentions the signature is no PDF.
  EXPECT_EQ(host::readerFor("if data.startswith(b'%PDF-'):\n    pass\n", true), nullptr);
}

#endif

}  // namespace

// Office Open XML and OpenDocument files: zip files whose XML parts hold the text.
#include <algorithm>
#include <map>
#include <set>

#include "documents.h"
#include "unpack.h"
#include "xmltext.h"

#ifdef QUORVEL_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
#endif

namespace host {
namespace {

// The archive code's type test decides this; it is not read from the bytes here.
bool isZip(const std::string& bytes) { return archiveTypeOf(bytes) == "zip"; }

// The name of the first member of a zip file, from its local header.
std::string firstZipName(const std::string& bytes) {
  // Fewer than 30 bytes cannot hold a local header.
  if (bytes.size() < 30 || bytes.compare(0, 4, "PK\x03\x04") != 0) return "";
  // The name length is little-endian at bytes 26 and 27. Example: 0x13 and 0x00 give 19, the
  // length of "[Content_Types].xml", whose name then runs from byte 30 to byte 48.
  const size_t length = static_cast<unsigned char>(bytes[26]) | static_cast<unsigned char>(bytes[27]) << 8;
  // A name cut off by the end of the bytes gives "".
  return bytes.size() < 30 + length ? "" : bytes.substr(30, length);
}

// An Office file encrypted with a password is a compound file holding an "EncryptedPackage" stream.
bool isEncryptedOffice(const std::string& bytes) {
  // The test needs both the eight bytes in `compound` at the start and the stream name anywhere
  // after.
  static const std::string compound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  static const std::string stream = [] {
    std::string utf16;
    // Each character is followed by a zero byte, spelling the name as UTF-16LE: "E\0n\0c\0...".
    for (char c : std::string("EncryptedPackage")) utf16 += std::string{c, '\0'};
    return utf16;
  }();
  return bytes.compare(0, compound.size(), compound) == 0 && bytes.find(stream) != std::string::npos;
}

#if defined(QUORVEL_HAVE_LIBARCHIVE) && defined(QUORVEL_HAVE_LIBXML2)

// Reads the zip file's members whose names `wanted` accepts into *parts (all their names into *names),
// within the limits. @return "" or why the zip file cannot be read.
template <typename Wanted>
std::string readZip(const std::string& bytes, const Wanted& wanted, const ExpansionLimits& limits, uint64_t* expanded,
                    std::map<std::string, std::string>* parts, std::set<std::string>* names) {
  struct archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  std::string problem;
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    problem = std::string("damaged document: ") + archive_error_string(a);
    archive_read_free(a);
    return problem;
  }
  struct archive_entry* entry;
  for (;;) {
    const int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    // Only statuses below ARCHIVE_WARN stop the read; a member with a warning is still read.
    if (status < ARCHIVE_WARN) {
      problem = std::string("damaged document: ") + archive_error_string(a);
      break;
    }
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) continue;
    // Every name is recorded, even when its member is not read, so callers can test which parts
    // exist.
    names->insert(name);
    if (!wanted(name)) continue;
    Member m;
    char buffer[64 * 1024];
    la_ssize_t n;
    // Reads in 64 KiB pieces and stops at the first refused piece.
    while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0)
      if (!appendWithinLimits(buffer, static_cast<size_t>(n), limits, expanded, &m)) break;
    if (n < 0) problem = std::string("damaged document: ") + archive_error_string(a);
    if (!m.refusal.empty()) problem = "document part " + std::string(name) + " " + m.refusal;
    // A read error or a refused part ends the whole read, and that part is left out of *parts.
    if (!problem.empty()) break;
    (*parts)[name] = std::move(m.bytes);
  }
  archive_read_free(a);
  return problem;
}

// rfind from position 0 only matches at the start.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// An OpenDocument zip must start with a "mimetype" member whose type string begins between byte 30
// and byte 128.
bool isOfficeZip(const std::string& bytes, bool whole) {
  if (!isZip(bytes)) return false;
  const std::string first = firstZipName(bytes);
  if (first == "mimetype" && bytes.find("application/vnd.oasis.opendocument", 30) < 128) return true;
  // With only a head, the first member's name must decide.
  if (!whole) return first == "[Content_Types].xml";
  std::map<std::string, std::string> parts;
  std::set<std::string> names;
  ExpansionLimits limits;
  uint64_t expanded = 0;
  // The filter reads no data, so default limits are enough; it only lists names. Its error is
  // ignored, so names read before a failure are still used.
  readZip(
      bytes, [](const std::string&) { return false; }, limits, &expanded, &parts, &names);
  return names.count("[Content_Types].xml") != 0 &&
         (names.count("word/document.xml") || names.count("xl/workbook.xml") || names.count("ppt/presentation.xml"));
}

// The number in a part name such as "ppt/slides/slide12.xml".
int partNumber(const std::string& name) {
  // Reads the digits just before the last '.'. Example: "ppt/slides/slide12.xml" gives 12, and a
  // name with no digits there gives 0.
  const size_t end = name.rfind('.');
  size_t start = end;
  while (start > 0 && isdigit(static_cast<unsigned char>(name[start - 1]))) --start;
  return start == end ? 0 : std::stoi(name.substr(start, end - start));
}

// Hands one text to the sink as a member, its size counted within the limits.
void giveText(std::string name, const std::string& text, const ExpansionLimits& limits, uint64_t* expanded,
              const MemberSink& member) {
  // The member is handed on even when appendWithinLimits refused it, so the refusal is reported.
  Member m;
  m.name = std::move(name);
  m.text = true;
  appendWithinLimits(text.data(), text.size(), limits, expanded, &m);
  member(std::move(m));
}

std::string readOpenDocument(const std::map<std::string, std::string>& parts, const ExpansionLimits& limits,
                             uint64_t* expanded, const MemberSink& member) {
  // An encrypted package gives one refused member instead of an error.
  const auto manifest = parts.find("META-INF/manifest.xml");
  if (manifest != parts.end() && manifest->second.find("encryption-data") != std::string::npos) {
    Member m;
    m.refusal = "encrypted document: needs a password";
    member(std::move(m));
    return "";
  }
  const auto content = parts.find("content.xml");
  if (content == parts.end()) return "damaged document: no content.xml";
  const auto type = parts.find("mimetype");
  const std::string mime = type != parts.end() ? type->second : "";
  // Spreadsheets are split by "table" elements and presentations by "page" elements; any other
  // type is read as one text.
  const char* pieceElement = mime.find("opendocument.spreadsheet") != std::string::npos    ? "table"
                             : mime.find("opendocument.presentation") != std::string::npos ? "page"
                                                                                           : nullptr;
  if (pieceElement == nullptr) {
    std::string text;
    if (!xmlText(content->second, XmlDialect::OpenDocument, &text)) return "damaged document: content.xml is not XML";
    giveText("", text, limits, expanded, member);
    return "";
  }
  std::vector<std::pair<std::string, std::string>> pieces;
  if (!openDocumentPieces(content->second, pieceElement, &pieces)) return "damaged document: content.xml is not XML";
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    // Sheets are named like "1-Budget", or "2-sheet" when unnamed; pages are "slide1", "slide2"
    // and so on.
    const std::string name =
        *pieceElement == 't' ? number + "-" + (pieces[i].first.empty() ? "sheet" : pieces[i].first) : "slide" + number;
    giveText(name, pieces[i].second, limits, expanded, member);
  }
  return "";
}

std::string readSpreadsheet(const std::map<std::string, std::string>& parts, const ExpansionLimits& limits,
                            uint64_t* expanded, const MemberSink& member) {
  std::vector<std::string> strings, sheetNames, sheetIds;
  std::map<std::string, std::string> targets;
  const auto shared = parts.find("xl/sharedStrings.xml");
  if (shared != parts.end() && !sharedStrings(shared->second, &strings))
    return "damaged document: xl/sharedStrings.xml is not XML";
  const auto workbook = parts.find("xl/workbook.xml");
  const auto rels = parts.find("xl/_rels/workbook.xml.rels");
  // workbook is not checked against end: readOfficeOpenXml calls this only when xl/workbook.xml is
  // among the parts.
  if (!attributeValues(workbook->second, "sheet", "name", &sheetNames) ||
      !attributeValues(workbook->second, "sheet", "id", &sheetIds) || rels == parts.end() ||
      !relationships(rels->second, &targets))
    return "damaged document: the workbook's sheets cannot be read";
  // Names and ids are paired by position, up to the shorter list.
  for (size_t i = 0; i < sheetNames.size() && i < sheetIds.size(); ++i) {
    std::string target = targets[sheetIds[i]];
    // Example: target "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml", and
    // "/xl/worksheets/sheet2.xml" drops its slash. An id missing from `targets` gives "xl/", which
    // matches no part and fails.
    target = startsWith(target, "/") ? target.substr(1) : "xl/" + target;
    const auto sheet = parts.find(target);
    std::string text;
    if (sheet == parts.end() || !sheetText(sheet->second, strings, limits.memberBytes, &text))
      return "damaged document: sheet " + sheetNames[i] + " cannot be read";
    giveText(std::to_string(i + 1) + "-" + sheetNames[i], text, limits, expanded, member);
  }
  return "";
}

std::string readOfficeOpenXml(const std::map<std::string, std::string>& parts, const ExpansionLimits& limits,
                              uint64_t* expanded, const MemberSink& member) {
  // A workbook makes it a spreadsheet; otherwise slides, then a word document, are tried.
  if (parts.count("xl/workbook.xml")) return readSpreadsheet(parts, limits, expanded, member);
  std::vector<std::pair<int, const std::string*>> slides;
  for (const auto& [name, xml] : parts)
    if (startsWith(name, "ppt/slides/slide")) slides.emplace_back(partNumber(name), &xml);
  // Sorting by number puts slide2 before slide10, where the map's name order would not.
  std::sort(slides.begin(), slides.end());
  for (const auto& [number, xml] : slides) {
    std::string text;
    if (!xmlText(*xml, XmlDialect::OfficeOpenXml, &text))
      return "damaged document: slide " + std::to_string(number) + " is not XML";
    giveText("slide" + std::to_string(number), text, limits, expanded, member);
  }
  // A presentation with no slides gives no members and no error.
  if (!slides.empty() || parts.count("ppt/presentation.xml")) return "";
  const auto document = parts.find("word/document.xml");
  if (document == parts.end()) return "damaged document: no word/document.xml, xl/workbook.xml or slides";
  std::string text;
  if (!xmlText(document->second, XmlDialect::OfficeOpenXml, &text))
    return "damaged document: word/document.xml is not XML";
  giveText("", text, limits, expanded, member);
  return "";
}

// The parts that hold text, and the few that say how to read them.
bool isTextPart(const std::string& name) {
  // "ppt/slides/" is 11 characters long, so no '/' from there on keeps slide files but excludes
  // their subfolders.
  return name == "mimetype" || name == "content.xml" || name == "META-INF/manifest.xml" ||
         name == "word/document.xml" || name == "xl/workbook.xml" || name == "xl/_rels/workbook.xml.rels" ||
         name == "xl/sharedStrings.xml" || startsWith(name, "xl/worksheets/") || name == "ppt/presentation.xml" ||
         (startsWith(name, "ppt/slides/slide") && name.find('/', 11) == std::string::npos);
}

std::string readOffice(const std::string& bytes, const ExpansionLimits& limits, uint64_t* expanded,
                       const MemberSink& member) {
  // An encrypted file gives one refused member, not an error.
  if (isEncryptedOffice(bytes)) {
    Member m;
    m.refusal = "encrypted Office document: needs a password";
    member(std::move(m));
    return "";
  }
  std::map<std::string, std::string> parts;
  std::set<std::string> names;
  const std::string problem = readZip(bytes, isTextPart, limits, expanded, &parts, &names);
  if (!problem.empty()) return problem;
  // A "mimetype" or "content.xml" member marks OpenDocument; everything else is read as Office
  // Open XML.
  if (names.count("mimetype") || names.count("content.xml")) return readOpenDocument(parts, limits, expanded, member);
  return readOfficeOpenXml(parts, limits, expanded, member);
}

#endif

class OfficeReader : public MemberReader {
 public:
  const char* kind() const override { return "Office document"; }
#if defined(QUORVEL_HAVE_LIBARCHIVE) && defined(QUORVEL_HAVE_LIBXML2)
  bool supported() const override { return true; }
  bool claims(const std::string& bytes, bool whole) const override {
    return isEncryptedOffice(bytes) || isOfficeZip(bytes, whole);
  }
  std::string expand(const std::string& bytes, const std::string&, const ExpansionLimits& limits, uint64_t* expanded,
                     const MemberSink& member) const override {
    return readOffice(bytes, limits, expanded, member);
  }
#else
  bool supported() const override { return false; }
  // Without the libraries, only the header and name tests run on the bytes, and `whole` is
  // ignored. Claims still reach readerFor, which can then warn that the kind is unsupported.
  bool claims(const std::string& bytes, bool) const override {
    const std::string first = firstZipName(bytes);
    return isEncryptedOffice(bytes) || (isZip(bytes) && first == "[Content_Types].xml") ||
           (first == "mimetype" && bytes.find("application/vnd.oasis.opendocument", 30) < 128);
  }
  std::string expand(const std::string&, const std::string&, const ExpansionLimits&, uint64_t*,
                     const MemberSink&) const override {
    return "built without Office document support";
  }
#endif
};

}  // namespace

// A single static reader serves both builds; which methods it has depends on the libraries
// present.
const MemberReader& officeReader() {
  static const OfficeReader reader;
  return reader;
}

}  // namespace host

// Text out of XML and HTML with libxml2, for the document and mail readers.
#ifndef QUORVEL_HOST_XMLTEXT_H
#define QUORVEL_HOST_XMLTEXT_H

#include <map>
#include <string>
#include <vector>

namespace host {

// True when the program was built with libxml2.
bool xmlSupported();

// How the text of a document's XML is laid out: paragraphs (and in spreadsheets, cells) end lines.
enum class XmlDialect { OfficeOpenXml, OpenDocument };

// The text of an XML part: of a whole word-processing or slide part, its paragraphs as lines.
// @return false when the XML cannot be parsed.
bool xmlText(const std::string& xml, XmlDialect dialect, std::string* text);

// The sheets of an OpenDocument spreadsheet, or the slides of a presentation: each top-level
// table:table or draw:page element's name and text, in document order.
bool openDocumentPieces(const std::string& xml, const char* element,
                        std::vector<std::pair<std::string, std::string>>* pieces);

// Office Open XML spreadsheets: the shared strings, and a sheet's cells, one per line. Cells may name one
// shared string many times, so the sheet's text stops growing once it holds more than `limit` bytes.
bool sharedStrings(const std::string& xml, std::vector<std::string>* strings);
bool sheetText(const std::string& xml, const std::vector<std::string>& strings, size_t limit, std::string* text);

// The values of `attribute` of every element named `element`, in order (namespaces ignored); and for
// relationship parts, Id to Target.
bool attributeValues(const std::string& xml, const char* element, const char* attribute,
                     std::vector<std::string>* values);
bool relationships(const std::string& xml, std::map<std::string, std::string>* targets);

}  // namespace host

#endif

/*
 * Extracts plain text from XML and HTML with libxml2: Office Open XML runs and paragraphs,
 * OpenDocument paragraphs and their spacing elements, spreadsheet cells with their shared strings,
 * named pieces, attribute lists, relationship targets, and the visible text of HTML. Each entry
 * point parses the whole input into a document held by a unique_ptr. It then walks the document
 * with recursive helpers that match elements by local name, and appends text to a string or vector
 * that the caller owns. Built without libxml2, every XML entry point returns false and htmlText
 * returns its input unchanged.
 */
#include "xmltext.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "documents.h"

#ifdef QUORVEL_HAVE_LIBXML2
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif

namespace host {

#ifndef QUORVEL_HAVE_LIBXML2

bool xmlSupported() { return false; }
bool xmlText(const std::string&, XmlDialect, std::string*) { return false; }
bool openDocumentPieces(const std::string&, const char*, std::vector<std::pair<std::string, std::string>>*) {
  return false;
}
bool sharedStrings(const std::string&, std::vector<std::string>*) { return false; }
bool sheetText(const std::string&, const std::vector<std::string>&, size_t, std::string*) { return false; }
bool attributeValues(const std::string&, const char*, const char*, std::vector<std::string>*) { return false; }
bool relationships(const std::string&, std::map<std::string, std::string>*) { return false; }
std::string htmlText(const std::string& html) { return html; }

#else

namespace {

// Frees the document on every return path once the owning unique_ptr goes out of scope.
struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// External entities and the network stay closed; errors are reported by the caller, not printed.
constexpr int kXmlOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// libxml2 sets up its global state once, before threads use it.
void initialiseLibxml2() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

Doc parse(const std::string& xml) {
  initialiseLibxml2();
  // xmlReadMemory takes an int length, so a larger input is refused rather than cut short by the
  // cast.
  if (xml.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
  return Doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, kXmlOptions));
}

// By local name: a prefix left in the name (one whose namespace is not declared) is passed over.
bool named(const xmlNode* node, const char* name) {
  // Non-element nodes never match; "w:t" matches "t" through the cut at the last colon.
  if (node->type != XML_ELEMENT_NODE) return false;
  const char* local = reinterpret_cast<const char*>(node->name);
  const char* colon = strrchr(local, ':');
  return strcmp(colon != nullptr ? colon + 1 : local, name) == 0;
}

std::string attribute(const xmlNode* node, const char* name) {
  // A missing attribute gives an empty string, the same as an empty value.
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string out = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return out;
}

bool parentNamed(const xmlNode* node, const char* name) { return node->parent != nullptr && named(node->parent, name); }

void appendContent(const xmlNode* node, std::string* out) {
  if (node->content != nullptr) *out += reinterpret_cast<const char*>(node->content);
}

// Text runs ("t") of Office Open XML, paragraphs ("p") as lines; tabs and breaks inside runs only, so
// that tab stop definitions add nothing.
void officeText(const xmlNode* node, bool inRun, std::string* out) {
  // Text is kept only directly inside t; every other element is walked with inRun false, so text
  // outside runs is dropped.
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      if (inRun) appendContent(c, out);
    } else if (named(c, "t")) {
      officeText(c, true, out);
    } else if (named(c, "p")) {
      // Each paragraph ends in a newline, even an empty one.
      officeText(c, false, out);
      *out += '\n';
    } else if (named(c, "tab") && parentNamed(c, "r")) {
      *out += '\t';
    } else if ((named(c, "br") || named(c, "cr")) && (parentNamed(c, "r") || parentNamed(c, "p"))) {
      *out += '\n';
    } else if (c->type == XML_ELEMENT_NODE) {
      officeText(c, false, out);
    }
  }
}

// OpenDocument: the text of paragraphs and headings, each a line; runs of spaces, tabs and line
// breaks as the elements that stand for them say.
void openDocumentText(const xmlNode* node, bool inParagraph, std::string* out) {
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      // Unlike officeText, other elements keep inParagraph, so spans inside a paragraph still give
      // their text.
      if (inParagraph) appendContent(c, out);
    } else if (named(c, "p") || named(c, "h")) {
      openDocumentText(c, true, out);
      *out += '\n';
    } else if (named(c, "s")) {
      const std::string count = attribute(c, "c");
      // c="4" gives four spaces. A missing count gives one, and so does a count that is not a
      // number, not positive, or 1024 or more, which bounds what one element can add.
      const long n = count.empty() ? 1 : strtol(count.c_str(), nullptr, 10);
      out->append(static_cast<size_t>(n > 0 && n < 1024 ? n : 1), ' ');
    } else if (named(c, "tab")) {
      *out += '\t';
    } else if (named(c, "line-break")) {
      *out += '\n';
    } else if (c->type == XML_ELEMENT_NODE) {
      openDocumentText(c, inParagraph, out);
    }
  }
}

// Descent stops at a match, so a same-named element inside a match is not listed separately;
// matches come in document order.
void findAll(const xmlNode* node, const char* name, std::vector<const xmlNode*>* found) {
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (named(c, name))
      found->push_back(c);
    else if (c->type == XML_ELEMENT_NODE)
      findAll(c, name, found);
  }
}

std::string runsText(const xmlNode* node) {
  std::string text;
  officeText(node, false, &text);
  return text;
}

}  // namespace

bool xmlSupported() { return true; }

bool xmlText(const std::string& xml, XmlDialect dialect, std::string* text) {
  // The document is walked as a node, whose children are the top-level elements.
  const Doc doc = parse(xml);
  if (!doc) return false;
  if (dialect == XmlDialect::OfficeOpenXml)
    officeText(reinterpret_cast<xmlNode*>(doc.get()), false, text);
  else
    openDocumentText(reinterpret_cast<xmlNode*>(doc.get()), false, text);
  return true;
}

bool openDocumentPieces(const std::string& xml, const char* element,
                        std::vector<std::pair<std::string, std::string>>* pieces) {
  const Doc doc = parse(xml);
  if (!doc) return false;
  std::vector<const xmlNode*> found;
  findAll(reinterpret_cast<xmlNode*>(doc.get()), element, &found);
  for (const xmlNode* piece : found) {
    std::string text;
    // Each piece starts outside a paragraph, so only its p and h text counts; a piece without a
    // name attribute gets an empty name.
    openDocumentText(piece, false, &text);
    pieces->emplace_back(attribute(piece, "name"), std::move(text));
  }
  return true;
}

bool sharedStrings(const std::string& xml, std::vector<std::string>* strings) {
  const Doc doc = parse(xml);
  if (!doc) return false;
  std::vector<const xmlNode*> items;
  // Kept in document order, so the index n in a cell finds the nth si.
  findAll(reinterpret_cast<xmlNode*>(doc.get()), "si", &items);
  for (const xmlNode* item : items) strings->push_back(runsText(item));
  return true;
}

bool sheetText(const std::string& xml, const std::vector<std::string>& strings, size_t limit, std::string* text) {
  const Doc doc = parse(xml);
  if (!doc) return false;
  std::vector<const xmlNode*> cells;
  findAll(reinterpret_cast<xmlNode*>(doc.get()), "c", &cells);
  for (const xmlNode* cell : cells) {
    // Checked before each cell, so the text can pass the limit by one cell's value and newline.
    if (text->size() > limit) break;
    const std::string type = attribute(cell, "t");
    std::string value;
    for (const xmlNode* c = cell->children; c != nullptr; c = c->next) {
      // An inline string (is) adds its runs; v holds either a shared-string index (t="s") or the
      // value itself.
      if (named(c, "is")) value += runsText(c);
      if (!named(c, "v")) continue;
      xmlChar* v = xmlNodeGetContent(c);
      const std::string raw = v != nullptr ? reinterpret_cast<const char*>(v) : "";
      xmlFree(v);
      if (type != "s") {
        value += raw;
        continue;
      }
      char* end = nullptr;
      const unsigned long index = strtoul(raw.c_str(), &end, 10);
      // A cell with t="s" and a v of "2" takes strings[2]; a value that is not a number, or that
      // points past the table, adds nothing.
      if (end != raw.c_str() && index < strings.size()) value += strings[index];
    }
    while (!value.empty() && value.back() == '\n') value.pop_back();
    if (!value.empty()) *text += value + '\n';
  }
  return true;
}

bool attributeValues(const std::string& xml, const char* element, const char* attributeName,
                     std::vector<std::string>* values) {
  const Doc doc = parse(xml);
  if (!doc) return false;
  std::vector<const xmlNode*> found;
  findAll(reinterpret_cast<xmlNode*>(doc.get()), element, &found);
  // An element without the attribute adds an empty string, so there is one entry per element.
  for (const xmlNode* node : found) values->push_back(attribute(node, attributeName));
  return true;
}

bool relationships(const std::string& xml, std::map<std::string, std::string>* targets) {
  const Doc doc = parse(xml);
  if (!doc) return false;
  std::vector<const xmlNode*> found;
  findAll(reinterpret_cast<xmlNode*>(doc.get()), "Relationship", &found);
  // A repeated Id keeps the last Target.
  for (const xmlNode* node : found) (*targets)[attribute(node, "Id")] = attribute(node, "Target");
  return true;
}

namespace {

bool isBlock(const char* name) {
  static const char* const blocks[] = {"p",  "div", "br", "li", "tr", "pre", "h1",         "h2",    "h3", "h4",
                                       "h5", "h6",  "td", "th", "dt", "dd",  "blockquote", "table", "hr"};
  for (const char* b : blocks)
    if (strcmp(name, b) == 0) return true;
  return false;
}

void htmlNodeText(const xmlNode* node, std::string* out) {
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      appendContent(c, out);
    } else if (c->type == XML_ELEMENT_NODE) {
      const char* name = reinterpret_cast<const char*>(c->name);
      // Script, style and head are dropped together with everything inside them.
      if (strcmp(name, "script") == 0 || strcmp(name, "style") == 0 || strcmp(name, "head") == 0) continue;
      const bool block = isBlock(name);
      // A newline is added before and after a block only when the text does not already end a
      // line, so "<p>a</p><p>b</p>" gives "a\nb\n" and empty blocks add no blank lines.
      if (block && !out->empty() && out->back() != '\n') *out += '\n';
      htmlNodeText(c, out);
      if (block && !out->empty() && out->back() != '\n') *out += '\n';
    }
  }
}

}  // namespace

std::string htmlText(const std::string& html) {
  initialiseLibxml2();
  // Too large for libxml2's int length: the HTML is returned unchanged, as it is when parsing
  // fails.
  if (html.size() > static_cast<size_t>(INT32_MAX)) return html;
  // The encoding is fixed to UTF-8, and RECOVER lets malformed HTML still yield a tree.
  Doc doc(htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                         HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER));
  if (!doc) return html;
  std::string text;
  htmlNodeText(reinterpret_cast<xmlNode*>(doc.get()), &text);
  return text;
}

#endif

}  // namespace host

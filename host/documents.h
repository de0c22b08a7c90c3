// Documents read as text: PDF through Poppler, Office Open XML (.docx, .xlsx, .pptx) and OpenDocument
// (.odt, .ods, .odp) through libarchive and libxml2. Paragraphs and table cells become lines. A text
// document is one text (a member without a name of its own); spreadsheets give a member per sheet,
// presentations one per slide.
#ifndef QUORVEL_HOST_DOCUMENTS_H
#define QUORVEL_HOST_DOCUMENTS_H

#include <string>

#include "members.h"

namespace host {

const MemberReader& pdfReader();
const MemberReader& officeReader();

// The text of an HTML page: its text nodes, block elements and line breaks as line ends, scripts and
// styles left out. Without libxml2 the markup is returned as it is.
std::string htmlText(const std::string& html);

}  // namespace host

#endif

// PDF documents: the text of every page, in page order, laid out as on the page so that listings keep
// their lines and indentation.
#include <climits>
#include <memory>
#include <mutex>

#include "documents.h"

#ifdef QUORVEL_HAVE_POPPLER
#include <poppler-document.h>
#include <poppler-page.h>
#endif

namespace host {
namespace {

// "%PDF-" at the start: a text that merely mentions the signature further on stays a text.
bool looksLikePdf(const std::string& bytes) { return bytes.compare(0, 5, "%PDF-") == 0; }

#ifdef QUORVEL_HAVE_POPPLER

// Poppler reports damage in a document on standard error; the scan reports it in the document's line.
void silencePoppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

std::string readPdf(const std::string& bytes, const ExpansionLimits& limits, uint64_t* expanded,
                    const MemberSink& member) {
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return "PDF larger than 2 GB, not read";
  silencePoppler();
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document) return "cannot read PDF: damaged or not a PDF";
  Member m;
  m.text = true;
  if (document->is_locked()) {
    m.refusal = "encrypted PDF: needs a password";
    member(std::move(m));
    return "";
  }
  for (int i = 0; i < document->pages() && m.refusal.empty(); ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) continue;
    poppler::byte_array text = page->text(poppler::rectf(), poppler::page::physical_layout).to_utf8();
    text.push_back('\n');
    appendWithinLimits(text.data(), text.size(), limits, expanded, &m);
  }
  member(std::move(m));
  return "";
}

#endif

class PdfReader : public MemberReader {
 public:
  const char* kind() const override { return "PDF"; }
#ifdef QUORVEL_HAVE_POPPLER
  bool supported() const override { return true; }
  std::string expand(const std::string& bytes, const std::string&, const ExpansionLimits& limits, uint64_t* expanded,
                     const MemberSink& member) const override {
    return readPdf(bytes, limits, expanded, member);
  }
#else
  bool supported() const override { return false; }
  std::string expand(const std::string&, const std::string&, const ExpansionLimits&, uint64_t*,
                     const MemberSink&) const override {
    return "built without PDF support";
  }
#endif
  bool claims(const std::string& bytes, bool) const override { return looksLikePdf(bytes); }
};

}  // namespace

const MemberReader& pdfReader() {
  static const PdfReader reader;
  return reader;
}

}  // namespace host

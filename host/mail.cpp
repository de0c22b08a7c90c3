/*
 * Decides whether bytes begin a mail message or an mbox file by reading their header field lines,
 * and, when built with GMime, expands each message into members. Both builds share the detection
 * functions; without GMime the readers still claim inputs but refuse to expand them. With GMime,
 * expandMessages parses messages from a memory stream and hands each message body to a PartWalk.
 * The walk recurses through multiparts, numbers leaves and attached messages, and decodes content
 * through readContent. It counts every byte in the caller's *expanded total through
 * appendWithinLimits.
 */
#include "mail.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <set>

#include "documents.h"

#ifdef QUORVEL_HAVE_GMIME
#include <gmime/gmime.h>
#endif

namespace host {
namespace {

// Header fields that mark a message (texts that merely start with "Subject:" or "Date:" are not mail),
// and fields that mail and notes share, which count only beside a mark.
bool isField(std::string name, bool marking) {
  // `name` is taken by value and lowercased below, so "FROM", "From" and "from" all match the same
  // entry.
  static const std::set<std::string> marks{"from",         "received",     "return-path", "message-id",
                                           "mime-version", "delivered-to", "x-mailer",    "in-reply-to",
                                           "references",   "reply-to",     "sender"};
  static const std::set<std::string> shared{"to", "cc", "subject", "date"};
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return (marking ? marks : shared).count(name) != 0;
}

// The name of a header field line ("Name: value"), or "" when the line is none.
std::string fieldName(const std::string& line) {
  // A colon at position 0 or no colon at all means the line is not a field.
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string::npos) return "";
  // Any byte before the colon that is a space, a control byte or not printable ASCII rejects the
  // line, so "Dear Sir: hello" is not taken as a field.
  for (size_t i = 0; i < colon; ++i)
    if (line[i] <= ' ' || line[i] > '~') return "";
  return line.substr(0, colon);
}

}  // namespace

// Reads lines until the empty line that ends a header block. Fields are kept in sets, so a
// repeated field counts once. Example: "From:", "Subject:" and "Date:" give marks {from} and
// shared {subject, date}, so `enough` holds. Two marks alone would also be enough.
bool looksLikeMail(const std::string& bytes, bool whole) {
  std::set<std::string> marks, shared;
  const auto enough = [&] { return marks.size() >= 2 || (marks.size() == 1 && shared.size() >= 2); };
  bool first = true;
  for (size_t at = 0; at < bytes.size();) {
    const size_t end = bytes.find('\n', at);
    // With only a head, a last line without its newline may be cut short, so it is dropped rather
    // than checked as a field.
    if (end == std::string::npos && !whole) break;  // a line cut by the end of the head
    std::string line = bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Lines ending in CRLF are read like lines ending in LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return enough();
    if (line[0] == ' ' || line[0] == '\t') {
      // A continuation line must follow a field, so one on the first line means this is not mail.
      if (first) return false;
    } else {
      const std::string name = fieldName(line);
      // Any line that is neither a field nor a continuation ends the test as not mail.
      if (name.empty()) return false;
      if (isField(name, true)) marks.insert(name);
      if (isField(name, false)) shared.insert(name);
    }
    first = false;
    // The last line of a whole input had no newline, so no empty line closed the header block.
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // A header block that fills the whole head is taken as mail when it already shows it.
  return !whole && enough();
}

// The first line must begin with "From " exactly. The message's header block is then tested from
// the next line on, and input with no newline is not mbox.
bool looksLikeMbox(const std::string& bytes, bool whole) {
  if (bytes.compare(0, 5, "From ") != 0) return false;
  const size_t end = bytes.find('\n');
  return end != std::string::npos && looksLikeMail(bytes.substr(end + 1), whole);
}

#ifndef QUORVEL_HAVE_GMIME

namespace {

// Claims inputs exactly as the GMime reader would, so readerFor can warn that the kind is
// unsupported. It never expands anything.
class UnsupportedMailReader : public MemberReader {
 public:
  explicit UnsupportedMailReader(bool mbox) : mbox_(mbox) {}
  const char* kind() const override { return mbox_ ? "mbox" : "mail"; }
  bool supported() const override { return false; }
  bool claims(const std::string& bytes, bool whole) const override {
    return mbox_ ? looksLikeMbox(bytes, whole) : looksLikeMail(bytes, whole);
  }
  std::string expand(const std::string&, const std::string&, const ExpansionLimits&, uint64_t*,
                     const MemberSink&) const override {
    return "built without mail support";
  }

 private:
  bool mbox_;
};

}  // namespace

const MemberReader& mailReader() {
  static const UnsupportedMailReader reader(false);
  return reader;
}

const MemberReader& mboxReader() {
  static const UnsupportedMailReader reader(true);
  return reader;
}

#else

namespace {

// Owns one reference to a GObject.
template <typename T>
struct Ref {
  // Copying is deleted so that each reference is released exactly once. A null object is allowed
  // and is not released.
  explicit Ref(T* object) : p(object) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p != nullptr) g_object_unref(p);
  }
  T* p;
};

// call_once keeps g_mime_init to a single call even when several expansions start at the same
// time.
void initialiseGmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// A null charset (none declared, or not a text part) counts as UTF-8, so no conversion filter is
// added. Names are compared without regard to ASCII case.
bool isUtf8Charset(const char* charset) {
  return charset == nullptr || g_ascii_strcasecmp(charset, "utf-8") == 0 ||
         g_ascii_strcasecmp(charset, "us-ascii") == 0 || g_ascii_strcasecmp(charset, "utf8") == 0;
}

// A part's content decoded from its transfer encoding into m->bytes within the limits; a text part
// with a declared charset is converted to UTF-8 on the way (an unknown charset leaves the bytes as they
// are, for the scan's own reading of encodings).
void readContent(GMimePart* part, const ExpansionLimits& limits, uint64_t* expanded, Member* m) {
  // Writing the content through `filtered` decodes it into the memory stream `decoded`. Refs are
  // destroyed in reverse order, so the filter stream is released before the memory stream under
  // it.
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return;
  Ref<GMimeStream> decoded(g_mime_stream_mem_new());
  Ref<GMimeStream> filtered(g_mime_stream_filter_new(decoded.p));
  const char* charset = GMIME_IS_TEXT_PART(part) ? g_mime_text_part_get_charset(GMIME_TEXT_PART(part)) : nullptr;
  if (!isUtf8Charset(charset)) {
    GMimeFilter* convert = g_mime_filter_charset_new(charset, "utf-8");
    if (convert != nullptr) {
      g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.p), convert);
      // Only this reference to the converter is released; the filter stream holds the one it works
      // with.
      g_object_unref(convert);
    }
  }
  g_mime_data_wrapper_write_to_stream(content, filtered.p);
  // Flushing pushes out bytes the filters still hold, so the byte array read next is complete.
  g_mime_stream_flush(filtered.p);
  // The array belongs to `decoded` and is copied out before that Ref releases it at the end of
  // scope.
  const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded.p));
  appendWithinLimits(reinterpret_cast<const char*>(bytes->data), bytes->len, limits, expanded, m);
}

// Uses the part's file name when it has one. Otherwise it chooses by type: text/html gives
// "body.html.txt" and any other text gives "body.txt". Anything else gives "media-subtype", e.g.
// "image-png", with "part" or "data" standing in for a missing half.
std::string leafName(GMimePart* part) {
  const char* file = g_mime_part_get_filename(part);
  if (file != nullptr && *file != '\0') return file;
  GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(part));
  if (g_mime_content_type_is_type(type, "text", "html")) return "body.html.txt";
  if (g_mime_content_type_is_type(type, "text", "*")) return "body.txt";
  const char* media = g_mime_content_type_get_media_type(type);
  const char* sub = g_mime_content_type_get_media_subtype(type);
  return std::string(media != nullptr ? media : "part") + "-" + (sub != nullptr ? sub : "data");
}

// Walks one message's parts in order, giving each leaf and each attached message as a member.
class PartWalk {
 public:
  // One walk is made per message. It keeps the caller's limits, byte total and sink by reference,
  // and numbers that message's members through count_.
  PartWalk(std::string prefix, const ExpansionLimits& limits, uint64_t* expanded, const MemberSink& member)
      : prefix_(std::move(prefix)), limits_(limits), expanded_(expanded), member_(member) {}

  // @return false once the expanded bytes in all went beyond the limit.
  bool walk(GMimeObject* object) {
    // Once the shared total is already beyond the limit, the walk reads nothing more.
    if (*expanded_ > limits_.totalBytes) return false;
    if (GMIME_IS_MULTIPART(object)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(object);
      // A multipart gives no member of its own. Its children are walked in order, and a refusal in
      // any of them stops the whole walk.
      for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
        if (!walk(g_mime_multipart_get_part(multipart, i))) return false;
      return true;
    }
    Member m;
    // An attached message becomes one member holding the whole message as text. Its reader is set
    // to mailReader so it can be expanded again as mail.
    if (GMIME_IS_MESSAGE_PART(object)) {
      GMimeMessage* message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
      if (message == nullptr) return true;
      const char* file = g_mime_object_get_content_disposition_parameter(object, "filename");
      m.name = name(file != nullptr && *file != '\0' ? file : "message.eml");
      m.reader = &mailReader();
      // The returned string is freed with g_free after its bytes are copied; g_free also accepts
      // null.
      char* text = g_mime_object_to_string(GMIME_OBJECT(message), nullptr);
      if (text != nullptr) appendWithinLimits(text, strlen(text), limits_, expanded_, &m);
      g_free(text);
    } else if (GMIME_IS_PART(object)) {
      GMimePart* part = GMIME_PART(object);
      m.name = name(leafName(part));
      readContent(part, limits_, expanded_, &m);
      // Text parts without a file name are the message's own texts; attachments are sorted by content.
      const char* file = g_mime_part_get_filename(part);
      GMimeContentType* type = g_mime_object_get_content_type(object);
      // Only a text part without a file name counts as the message's own text; named texts are
      // sorted as attachments.
      m.text = GMIME_IS_TEXT_PART(part) && (file == nullptr || *file == '\0');
      // The raw HTML was counted by readContent, so its size is taken off the total (never below
      // zero) before the extracted text is counted. Example: 3000 HTML bytes are counted, then
      // removed, and 1200 text bytes are added, leaving a net 1200.
      if (m.refusal.empty() && g_mime_content_type_is_type(type, "text", "html")) {
        const std::string text = htmlText(m.bytes);
        *expanded_ -= std::min<uint64_t>(*expanded_, m.bytes.size());
        m.bytes.clear();
        appendWithinLimits(text.data(), text.size(), limits_, expanded_, &m);
        m.text = m.refusal.empty();
      }
    } else {
      // Objects that are neither parts nor message parts give no member, and the walk goes on.
      return true;
    }
    // The limit test is taken before `m` is moved. A refused member is still handed on, so its
    // refusal is reported, and the walk then stops.
    const bool within = *expanded_ <= limits_.totalBytes;
    member_(std::move(m));
    return within;
  }

 private:
  // Example: the third member of the second mbox message is "2!3-body.txt"; in a single message it
  // is "3-body.txt". The count runs across nested multiparts.
  std::string name(const std::string& base) { return prefix_ + std::to_string(++count_) + "-" + base; }

  const std::string prefix_;
  const ExpansionLimits& limits_;
  uint64_t* expanded_;
  const MemberSink& member_;
  int count_ = 0;
};

// Reads messages from bytes with GMime, in the given format, and walks each one.
std::string expandMessages(const std::string& bytes, bool mbox, const ExpansionLimits& limits, uint64_t* expanded,
                           const MemberSink& member) {
  // `parser` is declared after `stream`, so it is released first.
  initialiseGmime();
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.p));
  g_mime_parser_set_format(parser.p, mbox ? GMIME_FORMAT_MBOX : GMIME_FORMAT_MESSAGE);
  int messages = 0;
  // A null message ends the loop. A single message is read once (see the break below), while an
  // mbox is read until the end of input or until the limits stop a walk.
  while (!g_mime_parser_eos(parser.p)) {
    Ref<GMimeMessage> message(g_mime_parser_construct_message(parser.p, nullptr));
    if (message.p == nullptr) break;
    ++messages;
    GMimeObject* body = g_mime_message_get_mime_part(message.p);
    // An mbox prefixes each member with its message number and "!". A single message uses no
    // prefix.
    PartWalk walk(mbox ? std::to_string(messages) + "!" : "", limits, expanded, member);
    // A message without a body still counts as a message but gives no members.
    if (body != nullptr && !walk.walk(body)) break;
    if (!mbox) break;
  }
  // An error is returned only when no message could be parsed. A walk stopped by the limits
  // returns "", because the refusal travels with the member.
  if (messages == 0) return mbox ? "cannot read mbox: no message found" : "cannot read mail: no message headers";
  return "";
}

class MailReader : public MemberReader {
 public:
  explicit MailReader(bool mbox) : mbox_(mbox) {}
  const char* kind() const override { return mbox_ ? "mbox" : "mail"; }
  bool supported() const override { return true; }
  bool claims(const std::string& bytes, bool whole) const override {
    return mbox_ ? looksLikeMbox(bytes, whole) : looksLikeMail(bytes, whole);
  }
  std::string expand(const std::string& bytes, const std::string&, const ExpansionLimits& limits, uint64_t* expanded,
                     const MemberSink& member) const override {
    return expandMessages(bytes, mbox_, limits, expanded, member);
  }

 private:
  bool mbox_;
};

}  // namespace

// One function-local static reader is kept per format and shared by every caller.
const MemberReader& mailReader() {
  static const MailReader reader(false);
  return reader;
}

const MemberReader& mboxReader() {
  static const MailReader reader(true);
  return reader;
}

#endif

}  // namespace host

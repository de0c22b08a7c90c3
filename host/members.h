// Inputs that hold texts of their own: archives and compressed files, mail, documents. Each kind has
// one reader behind MemberReader; the scan finds the reader by content and scans every member it
// gives as a file of its own, named `container!member`.
#ifndef QUORVEL_HOST_MEMBERS_H
#define QUORVEL_HOST_MEMBERS_H

#include <cstdint>
#include <functional>
#include <string>

namespace host {

struct ExpansionLimits {
  uint64_t totalBytes = uint64_t{1} << 30;     // expanded bytes in all, over every level of one input
  double ratio = 100;                          // expanded bytes per compressed byte, per member
  int depth = 3;                               // container levels expanded, the outermost one counted
  uint64_t memberBytes = uint64_t{256} << 20;  // bytes of one member
};

// What one member gave: its name inside the container, its bytes, or why it was not expanded.
struct Member {
  std::string name;  // empty: the container's own text (a document read as one text)
  std::string bytes;
  std::string refusal;  // non-empty: not expanded (bytes empty), reported as skipped
  bool text = false;    // bytes are UTF-8 text taken out of the container: scanned as text, not sorted
  const class MemberReader* reader = nullptr;  // the bytes' kind when the container says it (attached mail)
};

using MemberSink = std::function<void(Member&&)>;

class MemberReader {
 public:
  virtual ~MemberReader() = default;
  // "archive", "mail", "mbox", "PDF", "document": the word used in messages.
  virtual const char* kind() const = 0;
  // False when the program was built without the library this kind needs.
  virtual bool supported() const = 0;
  // True when bytes (a whole input, or its first kHeadBytes when `whole` is false) are of this kind.
  virtual bool claims(const std::string& bytes, bool whole) const = 0;
  // Gives every member of the container; `name` is the container's name less its folder.
  // @return "" or why the container itself could not be read (reported as an error).
  virtual std::string expand(const std::string& bytes, const std::string& name, const ExpansionLimits& limits,
                             uint64_t* expanded, const MemberSink& member) const = 0;
};

// The reader of a supported kind that claims the bytes, or null. A kind claimed but not supported by
// this build is said once on standard error, and the bytes are then scanned as they are.
const MemberReader* readerFor(const std::string& bytes, bool whole);

// Appends n bytes to m->bytes within the limits, counting them in *expanded; sets m->refusal (and
// empties the bytes) when the member or the whole would grow beyond them. @return false once refused.
bool appendWithinLimits(const char* data, size_t n, const ExpansionLimits& limits, uint64_t* expanded, Member* m);

}  // namespace host

#endif

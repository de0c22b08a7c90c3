/*
 * Recognises compressed files and archives by their leading bytes, and expands them with
 * libarchive when built with it; without libarchive, every expansion returns an error message.
 * expandArchive hands the whole input to libarchive in fixed blocks through readBlock. It reads
 * each regular entry with readMember, which applies appendWithinLimits and an expansion-ratio
 * check, and passes each member to the caller's sink in archive order. ArchiveReader presents this
 * as the MemberReader for archives, and archiveReader returns one shared instance of it.
 */
#include "unpack.h"

#include <algorithm>

#ifdef QUORVEL_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
#endif

namespace host {

std::string archiveTypeOf(const std::string& head) {
  auto at = [&](size_t offset, const char* bytes, size_t n) {
    // Each test checks that the head is long enough before comparing, so a short head never
    // matches.
    return head.size() >= offset + n && head.compare(offset, n, bytes, n) == 0;
  };
  if (at(0, "\x1F\x8B", 2)) return "gzip";
  // bzip2 also needs a block-size digit from 1 to 9 after its signature.
  if (at(0, "BZh", 3) && head.size() > 3 && head[3] >= '1' && head[3] <= '9') return "bzip2";
  // The literal is split so that the hexadecimal escape cannot absorb the character after it; the
  // explicit length of 6 takes in the trailing NUL.
  if (at(0,
         "\xFD"
         "7zXZ\0",
         6))
    return "xz";
  if (at(0, "\x28\xB5\x2F\xFD", 4)) return "zstd";
  if (at(0, "PK\x03\x04", 4) || at(0, "PK\x05\x06", 4)) return "zip";
  // tar is found by its marker at offset 257, so a head shorter than 262 bytes never reads as tar.
  if (at(257, "ustar", 5)) return "tar";
  return "";
}

#ifndef QUORVEL_HAVE_LIBARCHIVE

bool archivesSupported() { return false; }

std::string expandArchive(const std::string&, const std::string&, const ExpansionLimits&, uint64_t*,
                          const std::function<void(Member&&)>&) {
  return "built without archive support";
}

#else

namespace {

// The input is handed to libarchive in blocks, so that the compressed bytes consumed while a member
// is read are known to within one block.
constexpr size_t kInputBlock = 64 * 1024;
// Expanded bytes a member may always reach, whatever its ratio: small members of a solid stream
// consume no input of their own.
constexpr uint64_t kRatioFloor = 1 << 20;

// The caller's bytes, which must outlive the archive handle, and how much of them has been handed
// to libarchive.
struct Source {
  const std::string* bytes;
  size_t at = 0;
};

// Passes a pointer into the input, with no copy, for at most kInputBlock bytes; a return of 0 at
// the end marks the input as exhausted.
la_ssize_t readBlock(struct archive*, void* data, const void** buffer) {
  auto* source = static_cast<Source*>(data);
  const size_t n = std::min(kInputBlock, source->bytes->size() - source->at);
  *buffer = source->bytes->data() + source->at;
  source->at += n;
  return static_cast<la_ssize_t>(n);
}

// Reads the current member's data into m->bytes, or sets m->refusal.
void readMember(struct archive* a, const Source& source, const ExpansionLimits& limits, uint64_t* expanded, Member* m) {
  // The input handed out before this member's data, so the difference below is what reading the
  // member consumed.
  const size_t consumedBefore = source.at;
  char buffer[64 * 1024];
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
    if (n < 0) {
      m->refusal = std::string("cannot expand: ") + archive_error_string(a);
      break;
    }
    if (n == 0) return;
    // When appendWithinLimits refuses, m is left as that call set it.
    if (!appendWithinLimits(buffer, static_cast<size_t>(n), limits, expanded, m)) return;
    // One block is added because libarchive may already hold a block fetched before this member
    // began, so a member decoded from buffered input still counts one block.
    const uint64_t consumed = source.at - consumedBefore + kInputBlock;
    // With a ratio of 100 and 3 blocks handed out during the member, consumed is 4 × 65536 =
    // 262144, so the member is refused once it passes 26,214,400 bytes.
    if (m->bytes.size() > kRatioFloor && static_cast<double>(m->bytes.size()) > limits.ratio * consumed) {
      m->refusal = "expands more than " + std::to_string(static_cast<long long>(limits.ratio)) +
                   " times its compressed size, refused";
      break;
    }
  }
  // A refused member keeps no data: its buffer is emptied and freed, leaving only the refusal.
  m->bytes.clear();
  m->bytes.shrink_to_fit();
}

}  // namespace

bool archivesSupported() { return true; }

std::string expandArchive(const std::string& bytes, const std::string& fallbackName, const ExpansionLimits& limits,
                          uint64_t* expanded, const std::function<void(Member&&)>& member) {
  struct archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_tar(a);
  archive_read_support_format_zip(a);
  // Only tar and zip are read as archive formats; raw takes any filtered stream as one entry.
  archive_read_support_format_raw(a);  // a compressed file that holds no archive
  Source source{&bytes};
  // No open or close callbacks are needed, since source lives on this frame for the whole read.
  if (archive_read_open(a, &source, nullptr, readBlock, nullptr) != ARCHIVE_OK) {
    std::string why = std::string("cannot read archive: ") + archive_error_string(a);
    archive_read_free(a);
    return why;
  }
  std::string problem;
  struct archive_entry* entry;
  for (;;) {
    const int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    // Warnings pass; only worse statuses stop the walk, and members already handed on stay
    // reported.
    if (status < ARCHIVE_WARN) {
      problem = std::string("cannot read archive: ") + archive_error_string(a);
      break;
    }
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const bool raw = archive_format(a) == ARCHIVE_FORMAT_RAW;
    const char* name = archive_entry_pathname(entry);
    Member m;
    // A raw stream takes the fallback name, as does an entry without a name.
    m.name = raw || name == nullptr ? fallbackName : name;
    readMember(a, source, limits, expanded, &m);
    // Read before the member is handed on, because the sink may expand nested containers that add
    // to the same counter.
    const bool stop = *expanded > limits.totalBytes;
    member(std::move(m));
    // The member that crossed the total is still handed on before the walk stops.
    if (stop) break;
  }
  archive_read_free(a);
  return problem;
}

#endif

namespace {

class ArchiveReader : public MemberReader {
 public:
  const char* kind() const override { return "archive"; }
  bool supported() const override { return archivesSupported(); }
  // Claims by signature alone, ignoring the whole-file flag.
  bool claims(const std::string& bytes, bool) const override { return !archiveTypeOf(bytes).empty(); }
  std::string expand(const std::string& bytes, const std::string& name, const ExpansionLimits& limits,
                     uint64_t* expanded, const MemberSink& member) const override {
    return expandArchive(bytes, contentName(name), limits, expanded, member);
  }

 private:
  // What a compressed file that holds no archive holds: its own name less the compression suffix.
  static std::string contentName(const std::string& name) {
    // "notes.txt.gz" gives "notes.txt", "src.tgz" gives "src.tar", and "README" or ".gz" stay as
    // they are.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(dot + 1) == "tgz" ? name.substr(0, dot) + ".tar" : name.substr(0, dot);
  }
};

}  // namespace

// One reader for the program's lifetime; scanContainer compares against its address.
const MemberReader& archiveReader() {
  static const ArchiveReader reader;
  return reader;
}

}  // namespace host

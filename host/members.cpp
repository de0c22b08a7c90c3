/*
 * Picks the container reader for an input by asking each reader in turn, and keeps the byte
 * accounting that every reader's members share.
 */
#include "members.h"

#include <array>
#include <atomic>
#include <cstdio>

#include "documents.h"
#include "mail.h"
#include "unpack.h"

namespace host {

// The bytes are counted in *expanded before the checks, so refused bytes still count toward the
// total. The member limit is tested before the total.
bool appendWithinLimits(const char* data, size_t n, const ExpansionLimits& limits, uint64_t* expanded, Member* m) {
  *expanded += n;
  m->bytes.append(data, n);
  if (m->bytes.size() > limits.memberBytes)
    m->refusal = "larger than --max-bytes (" + std::to_string(limits.memberBytes) + " bytes)";
  else if (*expanded > limits.totalBytes)
    m->refusal = "expands beyond " + std::to_string(limits.totalBytes) + " bytes in all, refused";
  else
    return true;
  m->bytes.clear();
  m->bytes.shrink_to_fit();
  return false;
}

const MemberReader* readerFor(const std::string& bytes, bool whole) {
  // Documents are zip files or start like texts, so their readers ask first.
  static const std::array<const MemberReader*, 5> readers{&officeReader(), &pdfReader(), &mboxReader(), &mailReader(),
                                                          &archiveReader()};
  // Each reader has one flag. exchange makes its warning print once even when several threads find
  // it unsupported.
  static std::array<std::atomic<bool>, 5> said{};
  for (size_t i = 0; i < readers.size(); ++i) {
    // A reader that claims the bytes but is unsupported does not end the search, so later readers
    // are still asked.
    if (!readers[i]->claims(bytes, whole)) continue;
    if (readers[i]->supported()) return readers[i];
    if (!said[i].exchange(true))
      fprintf(stderr, "quorvel: warning: built without %s support; such files are scanned as they are\n",
              readers[i]->kind());
  }
  return nullptr;
}

}  // namespace host

// The mail and mbox readers on arbitrary bytes, with small limits: every member must respect them,
// and nothing may crash, leak or hang, whatever the headers, boundaries, encodings and charsets say.
#include <cstdlib>

#include "fuzz_input.h"
#include "mail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  host::ExpansionLimits limits;
  limits.memberBytes = static_cast<uint64_t>(in.nextIn(1, 1 << 16));
  limits.totalBytes = static_cast<uint64_t>(in.nextIn(1, 1 << 18));
  const bool mbox = (in.nextInt() & 1) != 0;
  const std::string bytes = in.rest();
  const host::MemberReader& reader = mbox ? host::mboxReader() : host::mailReader();
  uint64_t expanded = 0;
  reader.expand(bytes, "fuzz", limits, &expanded, [&](host::Member&& m) {
    if (m.bytes.size() > limits.memberBytes) abort();
    if (!m.refusal.empty() && !m.bytes.empty()) abort();
    if (m.name.empty()) abort();  // every part of a message has a name
  });
  reader.claims(bytes, true);
  reader.claims(bytes, false);
  return 0;
}

// Compressed files and archives, expanded member by member within limits, so that every member is
// scanned as a file of its own.
#ifndef QUORVEL_HOST_UNPACK_H
#define QUORVEL_HOST_UNPACK_H

#include <cstdint>
#include <functional>
#include <string>

#include "members.h"

namespace host {

// False when the program was built without libarchive: archives are then scanned as binary files.
bool archivesSupported();

// "gzip", "bzip2", "xz", "zstd", "zip" or "tar" when the first bytes announce one, else "".
std::string archiveTypeOf(const std::string& head);

// Expands the archive or compressed file held in bytes; `fallbackName` names the content of a
// compressed file that holds no archive (its own name less the compression suffix). Members that are
// not regular files are passed over. *expanded counts the bytes expanded so far across calls and is
// checked against limits.totalBytes. @return "" or why the archive itself could not be read.
std::string expandArchive(const std::string& bytes, const std::string& fallbackName, const ExpansionLimits& limits,
                          uint64_t* expanded, const std::function<void(Member&&)>& member);

// Archives and compressed files as containers, by archiveTypeOf.
const MemberReader& archiveReader();

}  // namespace host

#endif

// The host calls under what the hosts share of files written whole: the few steps in which
// POSIX and Windows differ.
#ifndef HARVEX_PLATFORM_FILES_HOST_H_
#define HARVEX_PLATFORM_FILES_HOST_H_

#include <cstdio>
#include <string>

#include "platform/files.h"

namespace harvex {

/// Gives a complete new file, still open, the permission bits that any new file gets; the
/// temporary file had only its owner's until then. A host or file system that refuses is
/// no failure.
void giveNewFileMode(std::FILE* file);

/// What became of giving a finished temporary file its name.
enum class Naming {
  kNamed,  // the file has its name, and the temporary name is gone
  kTaken,  // a file of that name exists, in some letter case
  kFailed,
};

/// Gives the closed temporary file of a pending file its name, only if no file of that
/// name exists in any letter case.
Naming nameIfFree(const PendingDosFile& pending);

/// Removes the temporary file of a pending file, never what a link at its name leads to.
void removeTemporary(const PendingDosFile& pending);

/// Lets go of the folder that a pending file held open, if any.
void releaseFolder(PendingDosFile& pending);

}  // namespace harvex

#endif  // HARVEX_PLATFORM_FILES_HOST_H_

// The POSIX side of DOS names, shared by the POSIX sides of the other concerns: a DOS
// path as this host names it, and the file it names found in any letter case.
#ifndef HARVEX_PLATFORM_DOSNAMES_POSIX_H_
#define HARVEX_PLATFORM_DOSNAMES_POSIX_H_

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/hostpath.h"

namespace harvex {

/// A DOS path as this host names it: a mapped drive becomes its folder, and every "\"
/// after it a "/". A path that holds a NUL byte names no file.
std::optional<HostPath> hostPath(const std::string& dosPath);

/// Whether two names are the same DOS name: equal but for ASCII letter case.
bool sameNameInAnyCase(std::string_view a, std::string_view b);

/// Whether anything (a link too, not followed) stands at the path.
bool exists(const std::string& path);

/// The entry of a folder that is the same DOS name in another letter case; among several,
/// the first in byte order.
std::optional<std::string> entryInAnyCase(const std::string& folder, std::string_view name);

/// The path with every component after the fixed front spelled as the disk has it, where
/// it exists in some letter case; the rest as written. Only called once the path as
/// written was found not to exist.
std::string pathInAnyCase(const HostPath& host);

/// Opens the path as written, and only when no file of that name exists, in any letter
/// case; returns the descriptor, or -1. New files (O_CREAT) get 0666 less the umask.
int openInAnyCase(const HostPath& host, int flags);

/// The spelling of the file that a DOS path names: as written when that exists, else in
/// another letter case, else the name as Harvex spells it in the folders found. `st` is
/// then that name's own status (a link's, not its target's), and `found` says whether it
/// exists.
std::string existingSpelling(const HostPath& host, struct stat& st, bool& found);

}  // namespace harvex

#endif  // HARVEX_PLATFORM_DOSNAMES_POSIX_H_

// The Windows side of the rights of files that Harvex writes: the temporary file's, for
// its owner alone, and those that the finished file takes.
#ifndef HARVEX_PLATFORM_RIGHTS_WIN32_H_
#define HARVEX_PLATFORM_RIGHTS_WIN32_H_

#include <windows.h>

#include <string>

namespace harvex {

/// The security attributes that give the user running Harvex alone any rights to a new
/// file, protected from those that its folder passes on; null when the user running
/// Harvex cannot be told.
SECURITY_ATTRIBUTES* ownerOnlyRights();

/// Gives a complete new file (a full path), in place of its owner-only rights, those that
/// any new file in its folder gets: what the folder passes on to files (whether or not to
/// folders as well) or, where it passes nothing on, the default of the user running
/// Harvex. A file system without rights (FAT) refuses, which is no failure.
void takeNewFileRights(const std::wstring& path);

/// Gives the temporary file the owner and the group of the file that it replaces, each
/// where the host lets Harvex give it.
void giveOwnerOf(const std::wstring& temporary, const std::wstring& replaced);

}  // namespace harvex

#endif  // HARVEX_PLATFORM_RIGHTS_WIN32_H_

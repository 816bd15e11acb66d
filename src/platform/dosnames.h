// DOS names on every host: paths split and joined by DOS rules, and files opened by the
// names Icom's files give them.
#ifndef HARVEX_PLATFORM_DOSNAMES_H_
#define HARVEX_PLATFORM_DOSNAMES_H_

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hostpath.h"

namespace harvex {

/// The four parts of a DOS path; joined in this order they give the path back.
struct DosPath {
  std::string drive;  // a letter and a colon, or empty
  std::string dir;    // up to and including the last "\" or "/", or empty
  std::string name;   // the final component before its last dot
  std::string ext;    // from the last dot of the final component, or empty
};

/// Splits a DOS path into drive, directory, name and extension; both "\" and "/" separate.
/// A final component "." or ".." belongs to the directory. Never fails.
DosPath splitDosPath(std::string_view path);

/// Joins drive, directory, name and extension; a "\" is put between a directory that does
/// not end in a separator and a name or extension that follows it.
std::string joinDosPath(const DosPath& parts);

/// How a file is opened. Every mode is binary: line ends are written by the caller.
enum class OpenMode {
  kRead,            // an existing file, for reading
  kAppendExisting,  // an existing file, for appending; never created
};

// Every file is named by a DOS path, as Icom's files give it, and found by DOS rules on
// every host. A drive letter whose HARVEX_DRIVE_<letter> setting names a folder is the
// root of that folder (C:\ICOM\SCR, c:\icom\scr and C:ICOM\SCR all lead into it); a letter
// without one is the host's own drive on Windows and names nothing on POSIX. A path on a
// drive that cannot be reached names no file. A
// name is the same file in any letter case: Windows matches so itself, and on POSIX a path
// that does not exist as written is looked up again component by component without regard
// to case, the exact spelling first and else the first spelling in byte order. Every mode
// below opens that one file; a new file keeps the name as written. A path that holds a
// NUL byte names no file.

/// The drive of a DOS path when this host cannot reach it (see unreachableDrive); nothing
/// for a path without a drive or on one that can be reached.
std::optional<UnreachableDrive> driveOutOfReach(const std::string& dosPath);

/// The drive of a DOS path and the folder taken for it, where the drive is one that Harvex
/// maps (on Linux and Windows): for the line that tells the user where Harvex looked.
/// Nothing for a path without a drive, and on DOS, whose drives are real.
std::optional<DriveInUse> mappedDriveOf(const std::string& dosPath);

/// The bytes that one read of a file opened for reading asks for (the configuration, the
/// INI, the BIF, the capture file); memory is the host's to spare, and differs by host.
extern const std::size_t kReadBlockSize;

/// The bytes that one read of the capture file's search asks for: the one file read while
/// run mode holds little else, so it may take more than kReadBlockSize.
extern const std::size_t kScanBlockSize;

/// Opens the file named by a DOS path in the given mode; returns null when that fails.
std::FILE* openDosFile(const std::string& dosPath, OpenMode mode);

}  // namespace harvex

#endif  // HARVEX_PLATFORM_DOSNAMES_H_

// How a DOS path becomes the path that a host opens: the drive mapping shared by both hosts.
#ifndef HARVEX_PLATFORM_HOSTPATH_H_
#define HARVEX_PLATFORM_HOSTPATH_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace harvex {

/// A DOS path on its way to the host: the path, and how much of its front is a mapped
/// drive's folder, which is taken exactly as the setting names it.
struct HostPath {
  std::string path;
  std::size_t fixedLength = 0;
};

/// Looks up a setting by name; returns null when it is not set.
using SettingLookup = const char* (*)(const char*);

/// The setting of that name in the program's environment, or null.
const char* environmentSetting(const char* name);

/// The name of the setting that maps a drive letter (either case) to a host folder.
std::string driveSettingName(char letter);

/// A drive letter that a DOS path names and that Harvex cannot reach.
struct UnreachableDrive {
  char letter = 'C';        // in capitals
  bool hasSetting = false;  // false when the setting is unset or empty
  std::string setting;      // the setting's value
  bool ownDrive = false;    // a drive of the host's own (DOS) that is not there or not ready
};

/// A drive letter that a DOS path names, as Harvex reaches it.
struct DriveInUse {
  char letter = 'C';        // in capitals
  bool hasSetting = false;  // false for the host's own drive of that letter
  std::string setting;      // the setting's value: the folder taken for the drive
};

/// The drive of a DOS path and the setting that maps it, if any; nothing for a path
/// without a drive.
std::optional<DriveInUse> driveInUse(std::string_view dosPath,
                                     SettingLookup lookup = environmentSetting);

/// Tells whether a host folder exists.
using FolderTest = bool (*)(const char*);

/// The drive of a DOS path when Harvex cannot reach it: a letter whose setting names
/// anything but an existing folder, or, on a host without drive letters of its own, a
/// letter without a setting (unset or empty). Nothing for a path without a drive, or for
/// a drive that can be reached.
std::optional<UnreachableDrive> unreachableDrive(std::string_view dosPath, bool hostHasDrives,
                                                 FolderTest isFolder,
                                                 SettingLookup lookup = environmentSetting);

/// The path with a mapped drive ("C:" with HARVEX_DRIVE_C set and not empty) replaced by
/// the folder, one separator and the rest of the path, which "C:FILE" takes from the
/// folder as well; any other path comes back unchanged. Separators inside the rest are
/// left for the host to turn.
HostPath mapDrive(std::string_view dosPath, char separator,
                  SettingLookup lookup = environmentSetting);

}  // namespace harvex

#endif  // HARVEX_PLATFORM_HOSTPATH_H_

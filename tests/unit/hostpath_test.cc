// Unit table for drive letters mapped to host folders.
#include "platform/hostpath.h"

#include <gtest/gtest.h>

#include <cstring>

namespace harvex {
namespace {

// Drive C is a folder, drive D a folder given with a trailing separator, drive R the
// host's root, drive E is set but empty; no other drive is mapped.
const char* fakeSetting(const char* name) {
  if (std::strcmp(name, "HARVEX_DRIVE_C") == 0)
    return "/home/me/dos/c";
  if (std::strcmp(name, "HARVEX_DRIVE_D") == 0)
    return "/srv/d//";
  if (std::strcmp(name, "HARVEX_DRIVE_R") == 0)
    return "/";
  if (std::strcmp(name, "HARVEX_DRIVE_E") == 0)
    return "";
  return nullptr;
}

const char* windowsSetting(const char* name) {
  return std::strcmp(name, "HARVEX_DRIVE_C") == 0 ? "D:\\dos\\c\\" : nullptr;
}

TEST(MapDrive, Table) {
  const struct {
    const char* dosPath;
    const char* path;
    std::size_t fixedLength;
  } kCases[] = {
      {"C:\\ICOM\\SCR", "/home/me/dos/c\\ICOM\\SCR", 14},  // the folder, then the rest
      {"c:\\icom\\scr", "/home/me/dos/c\\icom\\scr", 14},  // the letter in lower case
      {"C:FILE", "/home/me/dos/c/FILE", 14},               // no separator: from the root
      {"C:", "/home/me/dos/c/", 14},                       // the drive alone is its root
      {"C:/ICOM", "/home/me/dos/c/ICOM", 14},              // a forward slash separates too
      {"D:\\X", "/srv/d\\X", 6},                           // the folder's own "/" dropped
      {"R:\\X", "\\X", 0},                                 // the root: nothing fixed
      {"R:X", "/X", 0},                                    // the root, no separator
      {"E:\\X", "E:\\X", 0},                               // an empty setting maps nothing
      {"F:\\X", "F:\\X", 0},                               // no setting: as written
      {"ICOM\\SCR", "ICOM\\SCR", 0},                       // no drive at all
      {"1:\\X", "1:\\X", 0},                               // not a letter
      {"C", "C", 0},                                       // too short for a drive
      {"", "", 0},                                         // nothing
      // ".." at the drive's root stays there, as on DOS: a drive never leads out of its folder.
      {"C:\\..\\escape", "/home/me/dos/c/escape", 14},
      {"C:..\\escape", "/home/me/dos/c/escape", 14},
      {"C:\\ICOM\\..\\..\\..\\X\\", "/home/me/dos/c/X/", 14},
      {"C:\\ICOM\\SCR\\..\\CAP", "/home/me/dos/c/ICOM/CAP", 14},
      {"C:\\..", "/home/me/dos/c/", 14},
      {"C:ICOM\\..", "/home/me/dos/c/", 14},
      {"C:\\ICOM\\..\\x..y\\.", "/home/me/dos/c/x..y/.", 14},
      {"C:\\..\\x..", "/home/me/dos/c/x..", 14},
      {"ICOM\\..\\..\\X", "ICOM\\..\\..\\X", 0},  // no drive: the host's own rules
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dosPath);
    const HostPath host = mapDrive(c.dosPath, '/', fakeSetting);
    EXPECT_EQ(c.path, host.path);
    EXPECT_EQ(c.fixedLength, host.fixedLength);
  }
}

TEST(MapDrive, WindowsFolder) {
  EXPECT_EQ("D:\\dos\\c\\ICOM\\SCR", mapDrive("C:\\ICOM\\SCR", '\\', windowsSetting).path);
  EXPECT_EQ("D:\\dos\\c\\FILE", mapDrive("c:FILE", '\\', windowsSetting).path);
}

// Of the folders that fakeSetting names, only drive C's exists.
bool fakeFolder(const char* path) {
  return std::strcmp(path, "/home/me/dos/c") == 0;
}

TEST(UnreachableDrive, Table) {
  const struct {
    const char* dosPath;
    bool hostHasDrives;
    bool unreachable;
    char letter;
    bool hasSetting;
    const char* setting;
  } kCases[] = {
      {"C:\\ICOM\\SCR", false, false, 0, false, ""},  // set, and a folder
      {"c:icom", false, false, 0, false, ""},         // either case, no separator
      {"D:\\X", false, true, 'D', true, "/srv/d//"},  // set to no folder
      {"d:\\X", true, true, 'D', true, "/srv/d//"},   // also where the host has drives
      {"E:\\X", false, true, 'E', false, ""},         // set but empty
      {"F:\\X", false, true, 'F', false, ""},         // not set
      {"f:X", false, true, 'F', false, ""},           // the letter in capitals
      {"E:\\X", true, false, 0, false, ""},           // empty: the host's own drive
      {"F:\\X", true, false, 0, false, ""},           // not set: the host's own drive
      {"ICOM\\SCR", false, false, 0, false, ""},      // no drive at all
      {"1:\\X", false, false, 0, false, ""},          // not a letter
      {"", false, false, 0, false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dosPath);
    const auto drive = unreachableDrive(c.dosPath, c.hostHasDrives, fakeFolder, fakeSetting);
    ASSERT_EQ(c.unreachable, drive.has_value());
    if (!drive)
      continue;
    EXPECT_EQ(c.letter, drive->letter);
    EXPECT_EQ(c.hasSetting, drive->hasSetting);
    EXPECT_EQ(c.setting, drive->setting);
  }
}

TEST(DriveSettingName, LetterInCapitals) {
  EXPECT_EQ("HARVEX_DRIVE_C", driveSettingName('c'));
  EXPECT_EQ("HARVEX_DRIVE_Z", driveSettingName('Z'));
}

}  // namespace
}  // namespace harvex

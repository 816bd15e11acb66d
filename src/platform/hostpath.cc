// Drive letters mapped to host folders; the same rule on every host.
#include "platform/hostpath.h"

#include <cstdlib>

namespace harvex {

namespace {

constexpr std::string_view kDriveSettingPrefix = "HARVEX_DRIVE_";

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char upperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isDosSeparator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

const char* environmentSetting(const char* name) {
  return std::getenv(name);
}

std::string driveSettingName(char letter) {
  return std::string(kDriveSettingPrefix) + upperAscii(letter);
}

std::optional<UnreachableDrive> unreachableDrive(std::string_view dosPath, bool hostHasDrives,
                                                 FolderTest isFolder, SettingLookup lookup) {
  if (dosPath.size() < 2 || !isAsciiLetter(dosPath[0]) || dosPath[1] != ':')
    return std::nullopt;
  const char* folder = lookup(driveSettingName(dosPath[0]).c_str());
  UnreachableDrive drive;
  drive.letter = upperAscii(dosPath[0]);
  if (folder == nullptr || *folder == '\0') {
    if (hostHasDrives)
      return std::nullopt;
    return drive;
  }
  if (isFolder(folder))
    return std::nullopt;
  drive.hasSetting = true;
  drive.setting = folder;
  return drive;
}

HostPath mapDrive(std::string_view dosPath, char separator, SettingLookup lookup) {
  HostPath host{std::string(dosPath), 0};
  if (dosPath.size() < 2 || !isAsciiLetter(dosPath[0]) || dosPath[1] != ':')
    return host;
  const char* folder = lookup(driveSettingName(dosPath[0]).c_str());
  if (folder == nullptr || *folder == '\0')
    return host;

  // The folder's own trailing separators go, so that exactly one stands between it and
  // the rest; a folder that is all separators (the host's root) keeps only that one.
  std::string_view root(folder);
  while (!root.empty() && (root.back() == separator || root.back() == '/'))
    root.remove_suffix(1);
  const std::string_view rest = dosPath.substr(2);
  host.path = std::string(root);
  host.fixedLength = host.path.size();
  if (rest.empty() || !isDosSeparator(rest.front()))
    host.path += separator;
  host.path += rest;
  return host;
}

}  // namespace harvex

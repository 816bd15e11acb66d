// Drive letters mapped to host folders; the same rule on every host.
#include "platform/hostpath.h"

#include <cstdlib>
#include <vector>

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

// A path on a drive never leaves it: as on DOS, ".." at the root stays at the root. The
// rest of a path that climbs is resolved by its names alone (DOS has no links), its
// components joined by the host's separator; any other rest is left as written.
std::string withinRoot(std::string_view rest, char separator) {
  std::vector<std::string_view> names;
  bool climbs = false;
  bool endsInClimb = false;
  std::size_t at = 0;
  while (at <= rest.size()) {
    std::size_t end = at;
    while (end < rest.size() && !isDosSeparator(rest[end]))
      ++end;
    const std::string_view name = rest.substr(at, end - at);
    endsInClimb = name == ".." || (name.empty() && endsInClimb);
    if (name == "..") {
      climbs = true;
      if (!names.empty())
        names.pop_back();
    } else if (!name.empty()) {
      names.push_back(name);
    }
    at = end + 1;
  }
  if (!climbs)
    return std::string(rest);
  std::string resolved;
  for (const std::string_view name : names) {
    resolved += separator;
    resolved += name;
  }
  if (resolved.empty() || isDosSeparator(rest.back()) || endsInClimb)
    resolved += separator;
  return resolved;
}

}  // namespace

const char* environmentSetting(const char* name) {
  return std::getenv(name);
}

std::string driveSettingName(char letter) {
  return std::string(kDriveSettingPrefix) + upperAscii(letter);
}

std::optional<DriveInUse> driveInUse(std::string_view dosPath, SettingLookup lookup) {
  if (dosPath.size() < 2 || !isAsciiLetter(dosPath[0]) || dosPath[1] != ':')
    return std::nullopt;
  DriveInUse drive;
  drive.letter = upperAscii(dosPath[0]);
  const char* folder = lookup(driveSettingName(dosPath[0]).c_str());
  if (folder != nullptr && *folder != '\0') {
    drive.hasSetting = true;
    drive.setting = folder;
  }
  return drive;
}

std::optional<UnreachableDrive> unreachableDrive(std::string_view dosPath, bool hostHasDrives,
                                                 FolderTest isFolder, SettingLookup lookup) {
  const std::optional<DriveInUse> inUse = driveInUse(dosPath, lookup);
  if (!inUse || (inUse->hasSetting ? isFolder(inUse->setting.c_str()) : hostHasDrives))
    return std::nullopt;
  UnreachableDrive drive;
  drive.letter = inUse->letter;
  drive.hasSetting = inUse->hasSetting;
  drive.setting = inUse->setting;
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
  const std::string rest = withinRoot(dosPath.substr(2), separator);
  host.path = std::string(root);
  host.fixedLength = host.path.size();
  if (rest.empty() || !isDosSeparator(rest.front()))
    host.path += separator;
  host.path += rest;
  return host;
}

}  // namespace harvex

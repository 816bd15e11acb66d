// The Windows side of DOS names: paths are native but for mapped drives, and the host
// matches names in any letter case itself.
#include "platform/dosnames-win32.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/dosnames.h"
#include "platform/hostpath.h"
#include "platform/walk-win32.h"

namespace harvex {

// Reads of 64 KiB stay in the cache; larger ones measured slower.
const std::size_t kReadBlockSize = std::size_t{1} << 16;
const std::size_t kScanBlockSize = kReadBlockSize;

namespace {

// A folder of any length; the narrow calls take none longer than MAX_PATH.
bool isFolder(const char* path) {
  const std::optional<std::wstring> full = fullPath(wide(path));
  const DWORD attributes = full ? GetFileAttributesW(full->c_str()) : INVALID_FILE_ATTRIBUTES;
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

// A drive without a folder set is this host's own.
std::optional<UnreachableDrive> driveOutOfReach(const std::string& dosPath) {
  return unreachableDrive(dosPath, true, isFolder);
}

std::optional<DriveInUse> mappedDriveOf(const std::string& dosPath) {
  return driveInUse(dosPath);
}

std::optional<std::string> hostPath(const std::string& dosPath) {
  if (dosPath.find('\0') != std::string::npos || driveOutOfReach(dosPath))
    return std::nullopt;
  return mapDrive(dosPath, '\\').path;
}

// Every file opened here is only read, or only added to: it must be a plain file, and a
// name that opens a device (a modem's COM1, AUX, NUL, a device of Wine's host) is refused
// before it is opened, so that no read waits on a port or runs on for ever.
std::FILE* openDosFile(const std::string& dosPath, OpenMode mode) {
  const std::optional<std::string> path = hostPath(dosPath);
  if (!path)
    return nullptr;
  const bool reading = mode == OpenMode::kRead;
  BY_HANDLE_FILE_INFORMATION info;
  Handle file = openPlainFile(wide(*path), reading ? GENERIC_READ : GENERIC_WRITE, info);
  if (!file)
    return nullptr;
  const int fd =
      _open_osfhandle(reinterpret_cast<std::intptr_t>(file.get()),
                      reading ? _O_RDONLY | _O_BINARY : _O_WRONLY | _O_APPEND | _O_BINARY);
  if (fd < 0)
    return nullptr;
  static_cast<void>(file.release());  // the descriptor owns it now
  std::FILE* stream = _fdopen(fd, reading ? "rb" : "ab");
  if (stream == nullptr)
    _close(fd);
  return stream;
}

}  // namespace harvex

// The Windows side of DOS names: paths are native but for mapped drives, and the host
// matches names in any letter case itself.
#include "platform/dosnames-win32.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/dosnames.h"
#include "platform/hostpath.h"

namespace harvex {

// Reads of 64 KiB stay in the cache; larger ones measured slower.
const std::size_t kReadBlockSize = std::size_t{1} << 16;

namespace {

bool isFolder(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

// A drive without a folder set is this host's own.
std::optional<UnreachableDrive> driveOutOfReach(const std::string& dosPath) {
  return unreachableDrive(dosPath, true, isFolder);
}

std::optional<std::string> hostPath(const std::string& dosPath) {
  if (dosPath.find('\0') != std::string::npos || driveOutOfReach(dosPath))
    return std::nullopt;
  return mapDrive(dosPath, '\\').path;
}

namespace {

int openFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead:
      return _O_RDONLY;
    case OpenMode::kAppendExisting:
      return _O_WRONLY | _O_APPEND;
  }
  return _O_RDONLY;
}

const char* streamMode(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead:
      return "rb";
    case OpenMode::kAppendExisting:
      return "ab";
  }
  return "rb";
}

// Opens the file named by a DOS path as bytes; returns the descriptor, or -1.
int openDosDescriptor(const std::string& dosPath, OpenMode mode) {
  const std::optional<std::string> path = hostPath(dosPath);
  int fd = -1;
  if (!path || _sopen_s(&fd, path->c_str(), openFlags(mode) | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                        _S_IREAD | _S_IWRITE) != 0)
    return -1;
  return fd;
}

}  // namespace

std::FILE* openDosFile(const std::string& dosPath, OpenMode mode) {
  const int fd = openDosDescriptor(dosPath, mode);
  if (fd < 0)
    return nullptr;
  // A directory is no file to read lines from, whatever the runtime lets through.
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) == _S_IFDIR) {
    _close(fd);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, streamMode(mode));
  if (file == nullptr)
    _close(fd);
  return file;
}

}  // namespace harvex

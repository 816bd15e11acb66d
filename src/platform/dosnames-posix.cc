// The POSIX side of DOS names: mapped drives, "\" as "/", and names in any letter case.
#include "platform/dosnames-posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/dosnames.h"
#include "platform/hostpath.h"

namespace harvex {

// Reads of 64 KiB stay in the cache; larger ones measured slower.
const std::size_t kReadBlockSize = std::size_t{1} << 16;
const std::size_t kScanBlockSize = kReadBlockSize;

namespace {

// The last path found in another letter case, as written and as found. Run mode replaces
// its script twice, and setup opens POSTMAIL.BAT several times, so the same lookup would
// otherwise be made again each time. For the rest of the run the found file is the one that path
// names while it exists (a file of the written spelling made meanwhile by another program is not
// looked for); once it is gone, the path is looked up anew.
struct FoundPath {
  std::string written;
  std::string found;
};
FoundPath lastFound;

}  // namespace

bool sameNameInAnyCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

namespace {

bool isFolder(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// This host has no drive letters of its own: a drive without a folder set names nothing.
std::optional<UnreachableDrive> driveOutOfReach(const std::string& dosPath) {
  return unreachableDrive(dosPath, false, isFolder);
}

// A drive without a setting names nothing here, and is told of before any open.
std::optional<DriveInUse> mappedDriveOf(const std::string& dosPath) {
  std::optional<DriveInUse> drive = driveInUse(dosPath);
  if (drive && !drive->hasSetting)
    return std::nullopt;
  return drive;
}

// A DOS path as this host names it: a mapped drive becomes its folder, and every "\" after
// it a "/". A path that holds a NUL byte names no file: the host would stop at the NUL and
// take the shorter name, which is another file. Nor does a path on a drive out of reach.
std::optional<HostPath> hostPath(const std::string& dosPath) {
  if (dosPath.find('\0') != std::string::npos || driveOutOfReach(dosPath))
    return std::nullopt;
  HostPath host = mapDrive(dosPath, '/');
  std::replace(host.path.begin() + static_cast<std::ptrdiff_t>(host.fixedLength), host.path.end(),
               '\\', '/');
  return host;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entry of a folder that is the same DOS name in another letter case; among several,
// the first in byte order, so that the choice never depends on the folder's own order.
std::optional<std::string> entryInAnyCase(const std::string& folder, std::string_view name) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr)
    return std::nullopt;
  std::optional<std::string> found;
  while (const struct dirent* entry = readdir(dir)) {
    const std::string_view candidate(entry->d_name);
    if (sameNameInAnyCase(candidate, name) && (!found || candidate < *found))
      found = std::string(candidate);
  }
  closedir(dir);
  return found;
}

// On DOS a name is the same file in any letter case. Each component after the fixed front
// is taken as written when that exists, else as the folder spells it in another case; from
// the first component that exists in no spelling on, the rest stays as written, so that a
// new file keeps the name Harvex gives it. Only called once the path as written was found
// not to exist.
std::string pathInAnyCase(const HostPath& host) {
  const std::string& path = host.path;
  std::size_t at = host.fixedLength;
  // Most often only the file's own name is spelled otherwise: when its folder exists as
  // written, the walk starts at the name.
  const std::size_t lastSlash = path.find_last_of('/');
  if (lastSlash != std::string::npos && lastSlash > at && lastSlash + 1 < path.size() &&
      exists(path.substr(0, lastSlash)))
    at = lastSlash + 1;
  std::string resolved = path.substr(0, at);
  while (at < path.size()) {
    if (path[at] == '/') {
      resolved += '/';
      ++at;
      continue;
    }
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view name = std::string_view(path).substr(at, end - at);
    // The whole path as written is known not to exist, so its last component need not be
    // tried again as written unless a folder before it was found in another case.
    const bool mayExist = end < path.size() || resolved != path.substr(0, at);
    if (name == "." || name == ".." || (mayExist && exists(resolved + std::string(name)))) {
      resolved += name;
    } else if (const auto entry = entryInAnyCase(resolved, name)) {
      resolved += *entry;
    } else {
      return resolved + path.substr(at);
    }
    at = end;
  }
  return resolved;
}

// Opens the path as written; only when no file of that name exists is it looked up in any
// letter case. The lookup costs nothing when the name is written as the disk has it.
int openInAnyCase(const HostPath& host, int flags) {
  int fd = -1;
  if (lastFound.written == host.path) {
    fd = ::open(lastFound.found.c_str(), flags, 0666);
    if (fd >= 0 || errno != ENOENT)
      return fd;
  }
  fd = ::open(host.path.c_str(), flags, 0666);
  if (fd >= 0 || errno != ENOENT)
    return fd;
  std::string other = pathInAnyCase(host);
  if (other == host.path) {
    errno = ENOENT;
    return -1;
  }
  fd = ::open(other.c_str(), flags, 0666);
  if (fd >= 0 && other != host.path)
    lastFound = {host.path, std::move(other)};
  return fd;
}

// The spelling of the file that a DOS path names: as written when that exists, else in
// another letter case, else the name as Harvex spells it in the folders found. `st` is
// then that name's own status (a link's, not its target's), and `found` says whether it
// exists.
std::string existingSpelling(const HostPath& host, struct stat& st, bool& found) {
  found = true;
  if (lastFound.written == host.path && lstat(lastFound.found.c_str(), &st) == 0)
    return lastFound.found;
  if (lstat(host.path.c_str(), &st) == 0)
    return host.path;
  std::string other = pathInAnyCase(host);
  found = other != host.path && lstat(other.c_str(), &st) == 0;
  if (found)
    lastFound = {host.path, other};
  return other;
}

namespace {

int openHostFile(const HostPath& host, OpenMode mode) {
  constexpr int kCommon = O_CLOEXEC;
  switch (mode) {
    case OpenMode::kRead:
      // A FIFO would block the open until someone writes; the open does not wait, and
      // only a plain file is then read (a regular file reads the same without waiting).
      return openInAnyCase(host, O_RDONLY | O_NONBLOCK | O_NOCTTY | kCommon);
    case OpenMode::kAppendExisting:
      return openInAnyCase(host, O_WRONLY | O_APPEND | kCommon);
  }
  return -1;
}

// Opens the file named by a DOS path; returns the descriptor, or -1.
int openDosDescriptor(const std::string& dosPath, OpenMode mode) {
  const std::optional<HostPath> host = hostPath(dosPath);
  return host ? openHostFile(*host, mode) : -1;
}

}  // namespace

std::FILE* openDosFile(const std::string& dosPath, OpenMode mode) {
  const int fd = openDosDescriptor(dosPath, mode);
  if (fd < 0)
    return nullptr;
  // Only a plain file is read: a folder opens for reading on POSIX, and a FIFO or a device
  // (such as /dev/zero) would wait or never end. (Opening a folder for writing fails by
  // itself, so a written file costs no extra system call.)
  struct stat st;
  if (mode == OpenMode::kRead && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, mode == OpenMode::kRead ? "rb" : "ab");
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  // Whoever reads a file here reads it in large blocks into a buffer of its own, so the
  // stream needs none (and does not look up the file's block size for one).
  if (mode == OpenMode::kRead)
    std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

}  // namespace harvex

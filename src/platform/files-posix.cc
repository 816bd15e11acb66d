// The POSIX side of files written whole or updated in place.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "platform/dosnames-posix.h"
#include "platform/dosnames.h"
#include "platform/files.h"
#include "platform/hostpath.h"

namespace harvex {

namespace {

// The symbolic links followed to the file that a link names, at most; the host's own limit
// for one path is of the same order.
constexpr int kMaxLinks = 40;

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file that a symbolic link leads to, through every link on the way, with `st` and
// `found` then of that file. Any other path is its own file.
std::string followLinks(std::string path, struct stat& st, bool& found) {
  for (int i = 0; found && S_ISLNK(st.st_mode) && i < kMaxLinks; ++i) {
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
      break;
    const std::string next(target, static_cast<std::size_t>(length));
    path = next.front() == '/' ? next : folderOf(path) + next;
    found = lstat(path.c_str(), &st) == 0;
  }
  return path;
}

// Creates the temporary file afresh; one that a killed run left behind is removed first,
// whatever it holds. Returns the descriptor, or -1.
int createTemporary(const std::string& path) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags, 0666);
  if (fd < 0 && errno == EEXIST && ::unlink(path.c_str()) == 0)
    fd = ::open(path.c_str(), kFlags, 0666);
  return fd;
}

bool writeAll(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      return false;
    written += static_cast<std::size_t>(count);
  }
  return true;
}

// Gives the temporary file the new name unless that name is taken; the host's own test
// where the file system has one, else a hard link, which fails on a name that exists.
bool renameIfFree(const std::string& from, const std::string& to, bool& nameTaken) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno == EINVAL || errno == ENOSYS) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return true;
    }
  }
  nameTaken = errno == EEXIST;
  return false;
}

}  // namespace

bool replaceDosFile(const std::string& dosPath, std::string_view tempName, std::string_view bytes) {
  const std::optional<HostPath> host = hostPath(dosPath);
  if (!host)
    return false;
  struct stat st;
  bool found = false;
  std::string spelling = existingSpelling(*host, st, found);
  const std::string target = followLinks(std::move(spelling), st, found);
  const std::string temporary = folderOf(target) + std::string(tempName);
  const int fd = createTemporary(temporary);
  if (fd < 0)
    return false;
  // A file system without POSIX permissions (a FAT disk) refuses the change and gives
  // every file the same bits anyway, so a refusal is no failure.
  if (found)
    (void)::fchmod(fd, st.st_mode & 07777);
  const bool written = writeAll(fd, bytes);
  if (::close(fd) == 0 && written && ::rename(temporary.c_str(), target.c_str()) == 0)
    return true;
  ::unlink(temporary.c_str());
  return false;
}

bool createPendingDosFile(PendingDosFile& pending, const std::string& dosPath,
                          std::string_view tempName) {
  const std::optional<HostPath> host = hostPath(dosPath);
  if (!host || exists(host->path))
    return false;
  std::string target = pathInAnyCase(*host);
  if (target != host->path && exists(target))
    return false;
  std::string temporary = folderOf(target) + std::string(tempName);
  const int fd = createTemporary(temporary);
  if (fd < 0)
    return false;
  pending.file = fdopen(fd, "wb");
  if (pending.file == nullptr) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  }
  pending.tempPath = std::move(temporary);
  pending.finalPath = std::move(target);
  return true;
}

bool finishPendingDosFile(PendingDosFile& pending, bool& nameTaken) {
  nameTaken = false;
  if (pending.file == nullptr)
    return false;
  bool ok = closeWrittenFile(pending.file);
  pending.file = nullptr;
  if (ok) {
    // The host compares names exactly; on DOS another letter case is the same name.
    const std::string folder = folderOf(pending.finalPath);
    const std::string name = pending.finalPath.substr(folder.size());
    nameTaken = entryInAnyCase(folder, name).has_value();
    ok = !nameTaken && renameIfFree(pending.tempPath, pending.finalPath, nameTaken);
  }
  if (!ok) {
    discardPendingDosFile(pending);
    return false;
  }
  pending.tempPath.clear();
  return true;
}

void discardPendingDosFile(PendingDosFile& pending) {
  if (pending.file != nullptr)
    std::fclose(pending.file);
  pending.file = nullptr;
  if (!pending.tempPath.empty())
    ::unlink(pending.tempPath.c_str());
  pending.tempPath.clear();
}

bool truncateDosFile(const std::string& dosPath, std::uint64_t length) {
  // Opened as any file of Harvex is, the name finds the very file that was written.
  std::FILE* file = openDosFile(dosPath, OpenMode::kAppendExisting);
  if (file == nullptr)
    return false;
  const bool cut = length <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
                   ::ftruncate(fileno(file), static_cast<off_t>(length)) == 0;
  return std::fclose(file) == 0 && cut;
}

bool readDosFileToUpdate(const std::string& dosPath, std::string& bytes) {
  bytes.clear();
  const std::optional<HostPath> host = hostPath(dosPath);
  // Opening for both reading and writing tests both rights at once; a directory fails.
  const int fd = host ? openInAnyCase(*host, O_RDWR | O_CLOEXEC) : -1;
  if (fd < 0)
    return false;
  constexpr std::size_t kChunk = 1 << 16;
  bool ok = true;
  for (;;) {
    const std::size_t have = bytes.size();
    bytes.resize(have + kChunk);
    const ssize_t count = ::read(fd, bytes.data() + have, kChunk);
    if (count < 0 && errno == EINTR) {
      bytes.resize(have);
      continue;
    }
    bytes.resize(have + static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
    if (count <= 0) {
      ok = count == 0;
      break;
    }
  }
  ::close(fd);
  if (!ok)
    bytes.clear();
  return ok;
}

bool writeDosFileAt(const std::string& dosPath, std::uint64_t offset, std::string_view bytes) {
  const std::optional<HostPath> host = hostPath(dosPath);
  if (!host || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return false;
  const int fd = openInAnyCase(*host, O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  // One write, never a loop of them: a short write is a failure that the caller takes
  // back, not something to finish in pieces that a crash could split. A signal that
  // came before any byte was written leaves nothing to split.
  ssize_t count;
  do
    count = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  while (count < 0 && errno == EINTR);
  const bool ok = count >= 0 && static_cast<std::size_t>(count) == bytes.size();
  return ::close(fd) == 0 && ok;
}

}  // namespace harvex

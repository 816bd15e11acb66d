// The POSIX side of files written whole or updated in place.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/dosnames-posix.h"
#include "platform/dosnames.h"
#include "platform/files-host.h"
#include "platform/files.h"
#include "platform/hostpath.h"

namespace harvex {

namespace {

// The symbolic links followed to the file that a link names, at most: the host's own limit
// for one path.
constexpr int kMaxLinks = 40;

// A temporary file may be opened by no one but its owner until it is complete.
constexpr mode_t kTemporaryMode = 0600;
constexpr mode_t kNewFileMode = 0666;
// Bits that a file written by someone else must not carry over.
constexpr mode_t kSetIdBits = S_ISUID | S_ISGID;

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string folderOrHere(const std::string& path) {
  const std::string folder = folderOf(path);
  return folder.empty() ? std::string(".") : folder;
}

mode_t umaskBits() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// In a folder that everyone may write and only owners may delete from (such as /tmp),
// anyone may plant a link where Harvex writes; the host follows one there only when it
// belongs to the user who follows it or to the folder's owner, and so does Harvex,
// whatever the host's own setting says.
bool mayFollow(const std::string& link, const struct stat& linkStatus) {
  struct stat folder;
  if (::stat(folderOrHere(link).c_str(), &folder) != 0)
    return false;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || linkStatus.st_uid == ::geteuid() || linkStatus.st_uid == folder.st_uid;
}

// Puts the components of a path on the stack of those still to walk, the first on top;
// empty ones (of "//") and "." are no step.
void pushComponents(std::vector<std::string>& todo, std::string_view path) {
  std::vector<std::string> components;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view name = path.substr(at, end - at);
    if (!name.empty() && name != ".")
      components.emplace_back(name);
    at = end + 1;
  }
  todo.insert(todo.end(), components.rbegin(), components.rend());
}

std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty())
    return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Walks a path one component at a time, as the kernel does, and follows each symbolic link
// met on the way, folders' as well as the last name's, only where the host would follow it
// for the user running Harvex (mayFollow), 40 at most in all. `path` becomes the path
// without any link in it; `st` and `found` are of the file at its end (found is false when
// some component is not there yet, the rest then kept as written). Returns false for a link
// that may not be followed, a loop or a longer chain, and a link that cannot be read.
bool followPath(std::string& path, struct stat& st, bool& found) {
  std::vector<std::string> todo;
  pushComponents(todo, path);
  std::string done = path.starts_with('/') ? "/" : "";
  int links = 0;
  bool statted = false;  // st is of done
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    statted = false;
    // The folders walked hold no link, so ".." is the one before, as it is for the kernel.
    if (name == "..") {
      const std::size_t slash = done.find_last_of('/');
      const std::string last = done.substr(slash == std::string::npos ? 0 : slash + 1);
      if (done.empty() || last == "..")
        done = joined(done, name);
      else if (done != "/")
        done = slash == std::string::npos ? "" : done.substr(0, std::max<std::size_t>(slash, 1));
      continue;
    }
    std::string next = joined(done, name);
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG)
        return false;
      found = false;
      while (!todo.empty()) {
        next = joined(next, todo.back());
        todo.pop_back();
      }
      path = std::move(next);
      return true;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks || !mayFollow(next, st))
        return false;
      char target[PATH_MAX];
      const ssize_t length = ::readlink(next.c_str(), target, sizeof target);
      if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
        return false;
      const std::string_view text(target, static_cast<std::size_t>(length));
      if (text.front() == '/')
        done = "/";
      pushComponents(todo, text);
      continue;
    }
    done = std::move(next);
    statted = true;
  }
  if (done.empty())
    done = ".";
  found = statted || ::lstat(done.c_str(), &st) == 0;
  path = std::move(done);
  return true;
}

// The folders already cleared of temporary files that a killed run left, in this run.
std::set<std::string> sweptFolders;

// Removes every plain file in the folder whose name is the temporary name in any letter
// case; a link, a folder or anything else of that name is left alone, and so is a file that
// may not be removed (another user's, in a folder that keeps each user's files).
void removeLeftovers(const std::string& folder, std::string_view tempName) {
  DIR* dir = ::opendir(folderOrHere(folder).c_str());
  if (dir == nullptr)
    return;
  while (const struct dirent* entry = ::readdir(dir)) {
    struct stat st;
    if (sameNameInAnyCase(entry->d_name, tempName) &&
        ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
      (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

// Creates the temporary file new, exclusively and never through a link, readable and
// writable by its owner alone. What a killed run left of it is removed first, once a run
// for each folder, and again when the name is found taken. Returns the descriptor, or -1.
int createTemporary(const std::string& folder, std::string_view tempName) {
  const std::string path = folder + std::string(tempName);
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (sweptFolders.insert(folder).second)
    removeLeftovers(folder, tempName);
  int fd = ::open(path.c_str(), kFlags, kTemporaryMode);
  if (fd < 0 && errno == EEXIST) {
    removeLeftovers(folder, tempName);
    fd = ::open(path.c_str(), kFlags, kTemporaryMode);
  }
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

// Gives the new file what the replaced one had: its owner and group where the host lets
// Harvex give them (root; the group when the user belongs to it), and its permission bits
// but set-user-ID and set-group-ID. A refusal is no failure: a file system without owners
// or bits (a FAT disk) refuses and gives every file the same anyway.
void takeOver(int fd, const struct stat& replaced) {
  if (replaced.st_uid != ::geteuid() || replaced.st_gid != ::getegid()) {
    if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0)
      (void)::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
  }
  (void)::fchmod(fd, replaced.st_mode & 07777 & ~kSetIdBits);
}

// What a failed call of the host means to the user who must mend it.
WriteFault faultOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return WriteFault::kNoFolder;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return WriteFault::kNotPermitted;
    case ELOOP:
    case EISDIR:
    case EEXIST:
    case ENXIO:
    case EBUSY:
      return WriteFault::kNotPlainFile;
    default:
      return WriteFault::kIncomplete;
  }
}

// The only way left where no temporary file can be made beside the file: the file itself
// (an existing plain file only, never through a link; a file that is not there yet is
// made). The bytes go over the old ones from the start and only then is the file cut to
// their length: it is never emptied first, and bytes written over blocks that the file
// holds need no room on a full disk. A file with another name (a hard link) is written
// only when it is the user's own: through another user's link it would be their file.
// Returns the descriptor, or -1 with the fault set.
int openInPlace(const std::string& path, bool found, WriteFault& fault) {
  const int flags =
      O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (found ? 0 : O_CREAT | O_EXCL);
  const int fd = ::open(path.c_str(), flags, kNewFileMode);
  if (fd < 0) {
    fault = faultOf(errno);
    return -1;
  }
  struct stat st;
  fault = WriteFault::kNone;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    fault = WriteFault::kNotPlainFile;
  else if (st.st_nlink > 1 && st.st_uid != ::geteuid())
    fault = WriteFault::kNotPermitted;
  if (fault == WriteFault::kNone)
    return fd;
  ::close(fd);
  return -1;
}

// The replace under way: its file, and the temporary file or the file itself being written.
struct Replace {
  int fd = -1;
  bool inPlace = false;
  bool found = false;     // a file was there to replace
  struct stat replaced {  // what it was
  };
  std::string target;
  std::string temporary;  // empty when the file is written in place
  std::uint64_t written = 0;
};

Replace replace;

// Where the folder refuses the rename after all (one that only lets files be added), the
// finished temporary file is copied over the file in place; the temporary file stays for
// a later run where the folder refuses its removal too.
WriteFault copyInPlace() {
  const int from = ::open(replace.temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (from < 0)
    return faultOf(errno);
  WriteFault fault = WriteFault::kNone;
  const int to = openInPlace(replace.target, replace.found, fault);
  std::vector<char> block(kWriteBlockSize);
  std::uint64_t length = 0;
  while (to >= 0 && fault == WriteFault::kNone) {
    const ssize_t count = ::read(from, block.data(), block.size());
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0) {
      if (count < 0 || ::ftruncate(to, static_cast<off_t>(length)) != 0)
        fault = WriteFault::kIncomplete;
      break;
    }
    if (!writeAll(to, std::string_view(block.data(), static_cast<std::size_t>(count))))
      fault = WriteFault::kIncomplete;
    length += static_cast<std::uint64_t>(count);
  }
  ::close(from);
  if (to >= 0 && ::close(to) != 0 && fault == WriteFault::kNone)
    fault = WriteFault::kIncomplete;
  ::unlink(replace.temporary.c_str());
  return fault;
}

// Ends the replace under way with a fault, as abandonDosFileReplace does.
WriteFault abandonWith(WriteFault fault) {
  abandonDosFileReplace();
  return fault;
}

// Why a folder may not take a new file of this name, if it may not: it must exist and may
// be written, and the name must be one that its file system and DOS can both hold.
CreateRefusal folderRefuses(const std::string& path) {
  const std::string folder = folderOrHere(path);
  const std::string name = path.substr(folderOf(path).size());
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return errno == EACCES ? CreateRefusal::kFolderNotWritable : CreateRefusal::kNoFolder;
  errno = 0;
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if ((longest < 0 && errno != 0) ||
      (longest >= 0 && name.size() > static_cast<std::size_t>(longest)))
    return CreateRefusal::kNameTooLong;
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return CreateRefusal::kFolderNotWritable;
  return CreateRefusal::kNone;
}

CreateRefusal refusalOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return CreateRefusal::kNoFolder;
    case EACCES:
    case EPERM:
    case EROFS:
      return CreateRefusal::kFolderNotWritable;
    case ENAMETOOLONG:
      return CreateRefusal::kNameTooLong;
    case EEXIST:
      return CreateRefusal::kTemporaryHeld;
    default:
      return CreateRefusal::kIncomplete;
  }
}

}  // namespace

WriteFault beginDosFileReplace(const std::string& dosPath, std::string_view tempName) {
  abandonDosFileReplace();
  const std::optional<HostPath> host = hostPath(dosPath);
  if (!host)
    return WriteFault::kNoFolder;
  Replace begun;
  begun.target = existingSpelling(*host, begun.replaced, begun.found);
  if (!followPath(begun.target, begun.replaced, begun.found) ||
      (begun.found && !S_ISREG(begun.replaced.st_mode)))
    return WriteFault::kNotPlainFile;
  // Only a plain file is replaced, and only one that the user may write: DOS cannot write
  // over a read-only file either.
  if (begun.found && ::faccessat(AT_FDCWD, begun.target.c_str(), W_OK, AT_EACCESS) != 0)
    return faultOf(errno);
  const std::string folder = folderOf(begun.target);
  begun.fd = createTemporary(folder, tempName);
  if (begun.fd >= 0) {
    begun.temporary = folder + std::string(tempName);
  } else {
    if (errno != EACCES && errno != EPERM && errno != EEXIST)
      return faultOf(errno);
    WriteFault fault = WriteFault::kNone;
    begun.fd = openInPlace(begun.target, begun.found, fault);
    if (begun.fd < 0)
      return fault;
    begun.inPlace = true;
  }
  replace = std::move(begun);
  return WriteFault::kNone;
}

WriteFault writeDosFileReplace(std::string_view bytes) {
  if (replace.fd < 0 || !writeAll(replace.fd, bytes))
    return abandonWith(WriteFault::kIncomplete);
  replace.written += bytes.size();
  return WriteFault::kNone;
}

WriteFault finishDosFileReplace() {
  if (replace.fd < 0)
    return WriteFault::kIncomplete;
  const int fd = std::exchange(replace.fd, -1);
  if (replace.inPlace) {
    const bool cut = ::ftruncate(fd, static_cast<off_t>(replace.written)) == 0;
    const bool closed = ::close(fd) == 0;
    return abandonWith(cut && closed ? WriteFault::kNone : WriteFault::kIncomplete);
  }
  if (replace.found)
    takeOver(fd, replace.replaced);
  else
    (void)::fchmod(fd, kNewFileMode & ~umaskBits());
  if (::close(fd) != 0)
    return abandonWith(WriteFault::kIncomplete);
  if (::rename(replace.temporary.c_str(), replace.target.c_str()) == 0) {
    replace.temporary.clear();
    return abandonWith(WriteFault::kNone);
  }
  const int error = errno;
  // A folder that only lets files be added (chattr +a) refuses the rename, and may refuse
  // the removal too, which leaves the temporary file for a later run.
  const WriteFault fault = error == EPERM || error == EACCES ? copyInPlace() : faultOf(error);
  return abandonWith(fault);
}

void abandonDosFileReplace() {
  if (replace.fd >= 0)
    ::close(replace.fd);
  if (!replace.temporary.empty())
    ::unlink(replace.temporary.c_str());
  replace = Replace{};
}

CreateRefusal createPendingDosFile(PendingDosFile& pending, const std::string& dosPath,
                                   std::string_view tempName) {
  const std::optional<HostPath> host = hostPath(dosPath);
  if (!host)
    return CreateRefusal::kNoFolder;
  const std::string& written = host->path;
  const std::string name = written.substr(folderOf(written).size());
  if (name.empty())
    return CreateRefusal::kEmptyName;
  // DOS and Windows drop a final dot or blank, so that the name would be another one.
  if (name.back() == '.' || name.back() == ' ')
    return CreateRefusal::kDroppedEnd;
  if (written.size() >= PATH_MAX)
    return CreateRefusal::kNameTooLong;
  const bool taken = exists(written);
  std::string target = taken ? written : pathInAnyCase(*host);
  if (taken || (target != written && exists(target))) {
    pending.takenBy = target.substr(folderOf(target).size());
    return CreateRefusal::kNameTaken;
  }
  // A folder of the path that is a link Harvex may not follow is one it may not write in.
  struct stat st;
  bool found = false;
  if (!followPath(target, st, found))
    return CreateRefusal::kFolderNotWritable;
  if (found) {
    pending.takenBy = target.substr(folderOf(target).size());
    return CreateRefusal::kNameTaken;
  }
  if (const CreateRefusal refusal = folderRefuses(target); refusal != CreateRefusal::kNone)
    return refusal;
  const std::string folder = folderOf(target);
  const int fd = createTemporary(folder, tempName);
  if (fd < 0)
    return refusalOf(errno);
  std::string temporary = folder + std::string(tempName);
  pending.file = ::fdopen(fd, "wb");
  if (pending.file == nullptr) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return CreateRefusal::kIncomplete;
  }
  pending.tempPath = std::move(temporary);
  pending.finalPath = std::move(target);
  return CreateRefusal::kNone;
}

void giveNewFileMode(std::FILE* file) {
  (void)::fchmod(::fileno(file), kNewFileMode & ~umaskBits());
}

// The host compares names exactly; on DOS another letter case is the same name. The host's
// own refusal to replace is used where the file system has it, else a second name (a hard
// link), which fails on a name that exists; where it has neither (a FAT disk through FUSE),
// a plain rename, once the look in every letter case has found the name free.
Naming nameIfFree(const PendingDosFile& pending) {
  const std::string& tempPath = pending.tempPath;
  const std::string& finalPath = pending.finalPath;
  const std::string folder = folderOf(finalPath);
  if (entryInAnyCase(folder, finalPath.substr(folder.size())))
    return Naming::kTaken;
  const char* from = tempPath.c_str();
  const char* to = finalPath.c_str();
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
    return Naming::kNamed;
  if (errno == EEXIST)
    return Naming::kTaken;
  if (errno != EINVAL && errno != ENOSYS)
    return Naming::kFailed;
  if (::link(from, to) == 0) {
    ::unlink(from);
    return Naming::kNamed;
  }
  if (errno == EEXIST)
    return Naming::kTaken;
  if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP)
    return Naming::kFailed;
  return ::rename(from, to) == 0 ? Naming::kNamed : Naming::kFailed;
}

// unlink removes a link itself, never what it leads to.
void removeTemporary(const PendingDosFile& pending) {
  const std::string& tempPath = pending.tempPath;
  ::unlink(tempPath.c_str());
}

void releaseFolder(PendingDosFile&) {}

// A batch file is a few kilobytes; this much after its Ctrl-Z is still no burden.
const std::size_t kMaxHeldTail = std::size_t{1} << 20;

// Reads of 64 KiB stay in the cache; larger ones measured slower.
const std::size_t kUpdateBlockSize = std::size_t{1} << 16;
// A long script goes out in several writes here too, as it must where memory is short, so
// that every host takes that path and the tests of this one prove it.
const std::size_t kWriteBlockSize = std::size_t{1} << 12;

bool openDosFileToUpdate(DosFileUpdate& update, const std::string& dosPath) {
  update.handle = -1;
  const std::optional<HostPath> host = hostPath(dosPath);
  if (!host)
    return false;
  // The links on the way are followed by the rule for a file that Harvex writes, and the
  // file found is opened itself, never a link put at its name since.
  struct stat st;
  bool found = false;
  std::string path = existingSpelling(*host, st, found);
  if (!found || !followPath(path, st, found) || !found)
    return false;
  // Opening for both reading and writing tests both rights at once; a folder fails. A pipe
  // or a device would block or never end: the open does not wait, and only a plain file is
  // taken.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return false;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return false;
  }
  update.handle = fd;
  return true;
}

std::int64_t readDosFileToUpdate(DosFileUpdate& update, char* buffer, std::size_t size) {
  if (update.handle < 0)
    return -1;
  ssize_t count;
  do
    count = ::read(static_cast<int>(update.handle), buffer, size);
  while (count < 0 && errno == EINTR);
  return count;
}

bool writeDosFileAt(DosFileUpdate& update, std::uint64_t offset, std::string_view bytes) {
  if (update.handle < 0 || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return false;
  // One write, never a loop of them: a short write is a failure that the caller takes
  // back, not something to finish in pieces that a crash could split. A signal that
  // came before any byte was written leaves nothing to split.
  ssize_t count;
  do
    count = ::pwrite(static_cast<int>(update.handle), bytes.data(), bytes.size(),
                     static_cast<off_t>(offset));
  while (count < 0 && errno == EINTR);
  return count >= 0 && static_cast<std::size_t>(count) == bytes.size();
}

bool truncateDosFile(DosFileUpdate& update, std::uint64_t length) {
  return update.handle >= 0 &&
         length <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
         ::ftruncate(static_cast<int>(update.handle), static_cast<off_t>(length)) == 0;
}

bool closeDosFileToUpdate(DosFileUpdate& update) {
  if (update.handle < 0)
    return true;
  const bool ok = ::close(static_cast<int>(update.handle)) == 0;
  update.handle = -1;
  return ok;
}

}  // namespace harvex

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
#include "platform/walk-posix.h"

namespace harvex {

namespace {

// A temporary file may be opened by no one but its owner until it is complete.
constexpr mode_t kTemporaryMode = 0600;
constexpr mode_t kNewFileMode = 0666;
// Bits that a file written by someone else must not carry over.
constexpr mode_t kSetIdBits = S_ISUID | S_ISGID;

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

mode_t umaskBits() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The entries of a held folder, read through a descriptor of its own that the caller
// closes with closedir; null when it cannot be read.
DIR* listFolder(int folder) {
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
  if (dir == nullptr && listed >= 0)
    ::close(listed);
  return dir;
}

// The folders already cleared of temporary files that a killed run left, in this run.
std::set<std::string> sweptFolders;

// Removes every plain file in the folder whose name is the temporary name in any letter
// case; a link, a folder or anything else of that name is left alone, and so is a file that
// may not be removed (another user's, in a folder that keeps each user's files).
void removeLeftovers(int folder, std::string_view tempName) {
  DIR* dir = listFolder(folder);
  if (dir == nullptr)
    return;
  while (const struct dirent* entry = ::readdir(dir)) {
    struct stat st;
    if (sameNameInAnyCase(entry->d_name, tempName) &&
        ::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      (void)::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(dir);
}

// Creates the temporary file new in the walked folder, exclusively and never through a
// link, readable and writable by its owner alone. What a killed run left of it is removed
// first, once a run for each folder, and again when the name is found taken. Returns the
// descriptor, or -1.
int createTemporary(const WalkedPath& walked, const std::string& tempName) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (sweptFolders.insert(walked.folderPath).second)
    removeLeftovers(walked.folder, tempName);
  int fd = ::openat(walked.folder, tempName.c_str(), kFlags, kTemporaryMode);
  if (fd < 0 && errno == EEXIST) {
    removeLeftovers(walked.folder, tempName);
    fd = ::openat(walked.folder, tempName.c_str(), kFlags, kTemporaryMode);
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

// Walks the path of the file that a DOS path names to the folder that holds its last name,
// which then stays open: the path as written, or where no file stands there, the spelling
// that exists in another letter case. A folder that cannot be reached or a link that may
// not be followed is the fault returned.
Walk walkToFile(const HostPath& host, WalkedPath& walked) {
  Walk walk = walkPath(host.path, walked);
  if (walk == Walk::kRefused || walked.found)
    return walk;
  const int error = errno;
  struct stat st;
  bool found = false;
  const std::string spelling = existingSpelling(host, st, found);
  if (spelling == host.path) {
    errno = error;
    return walk;
  }
  closeWalked(walked);
  return walkPath(spelling, walked);
}

WriteFault walkToWrite(const HostPath& host, WalkedPath& walked) {
  switch (walkToFile(host, walked)) {
    case Walk::kWalked:
      return WriteFault::kNone;
    case Walk::kNoFolder:
      return faultOf(errno);
    case Walk::kRefused:
      break;
  }
  return WriteFault::kNotPlainFile;
}

// The only way left where no temporary file can be made beside the file: the file itself
// (an existing plain file only, never through a link; a file that is not there yet is
// made). The bytes go over the old ones from the start and only then is the file cut to
// their length: it is never emptied first, and bytes written over blocks that the file
// holds need no room on a full disk. A file with another name (a hard link) is written
// only when it is the user's own: through another user's link it would be their file.
// Returns the descriptor, or -1 with the fault set.
int openInPlace(const WalkedPath& walked, WriteFault& fault) {
  const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                    (walked.found ? 0 : O_CREAT | O_EXCL);
  const int fd = ::openat(walked.folder, walked.name.c_str(), flags, kNewFileMode);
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

// The replace under way: its folder, held open from the walk until the file is in place,
// and the temporary file or the file itself being written.
struct Replace {
  int fd = -1;
  bool inPlace = false;
  WalkedPath target;      // the file's folder, its name, and what stood there
  std::string temporary;  // the temporary file's name; empty when written in place
  std::uint64_t written = 0;
};

Replace replace;

// Where the folder refuses the rename after all (one that only lets files be added), the
// finished temporary file is copied over the file in place; the temporary file stays for
// a later run where the folder refuses its removal too.
WriteFault copyInPlace() {
  const int folder = replace.target.folder;
  const int from = ::openat(folder, replace.temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (from < 0)
    return faultOf(errno);
  WriteFault fault = WriteFault::kNone;
  const int to = openInPlace(replace.target, fault);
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
  return fault;
}

// Ends the replace under way with a fault, as abandonDosFileReplace does.
WriteFault abandonWith(WriteFault fault) {
  abandonDosFileReplace();
  return fault;
}

// Why the walked folder may not take a new file of its name, if it may not: it must be a
// folder that may be written, and the name one that its file system can hold.
CreateRefusal folderRefuses(const WalkedPath& walked) {
  errno = 0;
  const long longest = ::fpathconf(walked.folder, _PC_NAME_MAX);
  if ((longest < 0 && errno != 0) ||
      (longest >= 0 && walked.name.size() > static_cast<std::size_t>(longest)))
    return CreateRefusal::kNameTooLong;
  if (::faccessat(walked.folder, ".", W_OK | X_OK, AT_EACCESS) != 0)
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

std::string nameOf(const std::string& path) {
  return path.substr(folderOf(path).size());
}

}  // namespace

WriteFault beginDosFileReplace(const std::string& dosPath, std::string_view tempName) {
  abandonDosFileReplace();
  const std::optional<HostPath> host = hostPath(dosPath);
  if (!host)
    return WriteFault::kNoFolder;
  Replace begun;
  WalkedPath& target = begun.target;
  if (const WriteFault fault = walkToWrite(*host, target); fault != WriteFault::kNone)
    return fault;
  // From here on the file is named only relative to its folder, which the walk holds: a
  // folder swapped for a link meanwhile is not followed.
  const auto fail = [&target](WriteFault fault) {
    closeWalked(target);
    return fault;
  };
  if (target.found && !S_ISREG(target.st.st_mode))
    return fail(WriteFault::kNotPlainFile);
  // Only a plain file is replaced, and only one that the user may write: DOS cannot write
  // over a read-only file either.
  if (target.found && ::faccessat(target.folder, target.name.c_str(), W_OK, AT_EACCESS) != 0)
    return fail(faultOf(errno));
  const std::string temporary(tempName);
  begun.fd = createTemporary(target, temporary);
  if (begun.fd >= 0) {
    begun.temporary = temporary;
  } else {
    if (errno != EACCES && errno != EPERM && errno != EEXIST)
      return fail(faultOf(errno));
    WriteFault fault = WriteFault::kNone;
    begun.fd = openInPlace(target, fault);
    if (begun.fd < 0)
      return fail(fault);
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
  if (replace.target.found)
    takeOver(fd, replace.target.st);
  else
    (void)::fchmod(fd, kNewFileMode & ~umaskBits());
  if (::close(fd) != 0)
    return abandonWith(WriteFault::kIncomplete);
  const int folder = replace.target.folder;
  if (::renameat(folder, replace.temporary.c_str(), folder, replace.target.name.c_str()) == 0) {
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
    ::unlinkat(replace.target.folder, replace.temporary.c_str(), 0);
  closeWalked(replace.target);
  replace = Replace{};
}

CreateRefusal createPendingDosFile(PendingDosFile& pending, const std::string& dosPath,
                                   std::string_view tempName) {
  const std::optional<HostPath> host = hostPath(dosPath);
  if (!host)
    return CreateRefusal::kNoFolder;
  const std::string& written = host->path;
  const std::string name = nameOf(written);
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
    pending.takenBy = nameOf(target);
    return CreateRefusal::kNameTaken;
  }
  // The folder is walked and held from here until the file is named in it; a folder of
  // the path that is a link Harvex may not follow is one it may not write in.
  WalkedPath walked;
  switch (walkPath(target, walked)) {
    case Walk::kWalked:
      break;
    case Walk::kNoFolder:
      return errno == EACCES ? CreateRefusal::kFolderNotWritable : CreateRefusal::kNoFolder;
    case Walk::kRefused:
      return CreateRefusal::kFolderNotWritable;
  }
  const auto refuse = [&walked](CreateRefusal refusal) {
    closeWalked(walked);
    return refusal;
  };
  if (walked.found) {
    pending.takenBy = walked.name;
    return refuse(CreateRefusal::kNameTaken);
  }
  if (const CreateRefusal refusal = folderRefuses(walked); refusal != CreateRefusal::kNone)
    return refuse(refusal);
  const std::string temporary(tempName);
  const int fd = createTemporary(walked, temporary);
  if (fd < 0)
    return refuse(refusalOf(errno));
  pending.file = ::fdopen(fd, "wb");
  if (pending.file == nullptr) {
    ::close(fd);
    ::unlinkat(walked.folder, temporary.c_str(), 0);
    return refuse(CreateRefusal::kIncomplete);
  }
  pending.tempPath = walked.folderPath + temporary;
  pending.finalPath = walked.folderPath + walked.name;
  pending.folder = walked.folder;
  return CreateRefusal::kNone;
}

void giveNewFileMode(std::FILE* file) {
  (void)::fchmod(::fileno(file), kNewFileMode & ~umaskBits());
}

namespace {

// Whether the folder holds an entry that is the same DOS name in any letter case.
bool entryInAnyCaseAt(int folder, std::string_view name) {
  DIR* dir = listFolder(folder);
  if (dir == nullptr)
    return false;
  bool found = false;
  while (const struct dirent* entry = ::readdir(dir)) {
    if (sameNameInAnyCase(entry->d_name, name))
      found = true;
  }
  ::closedir(dir);
  return found;
}

}  // namespace

// The host compares names exactly; on DOS another letter case is the same name. The host's
// own refusal to replace is used where the file system has it, else a second name (a hard
// link), which fails on a name that exists; where it has neither (a FAT disk through FUSE),
// a plain rename, once the look in every letter case has found the name free. Every name
// is taken relative to the folder held since the check.
Naming nameIfFree(const PendingDosFile& pending) {
  const int folder = static_cast<int>(pending.folder);
  const std::string from = nameOf(pending.tempPath);
  const std::string to = nameOf(pending.finalPath);
  if (entryInAnyCaseAt(folder, to))
    return Naming::kTaken;
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0)
    return Naming::kNamed;
  if (errno == EEXIST)
    return Naming::kTaken;
  if (errno != EINVAL && errno != ENOSYS)
    return Naming::kFailed;
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0) {
    ::unlinkat(folder, from.c_str(), 0);
    return Naming::kNamed;
  }
  if (errno == EEXIST)
    return Naming::kTaken;
  if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP)
    return Naming::kFailed;
  return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? Naming::kNamed
                                                                   : Naming::kFailed;
}

// unlinkat removes a link itself, never what it leads to.
void removeTemporary(const PendingDosFile& pending) {
  ::unlinkat(static_cast<int>(pending.folder), nameOf(pending.tempPath).c_str(), 0);
}

void releaseFolder(PendingDosFile& pending) {
  if (pending.folder >= 0)
    ::close(static_cast<int>(pending.folder));
  pending.folder = -1;
}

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
  // file found is opened itself, relative to the folder walked, never a link put at its
  // name since.
  WalkedPath walked;
  if (walkToFile(*host, walked) != Walk::kWalked)
    return false;
  // Opening for both reading and writing tests both rights at once; a folder fails. A pipe
  // or a device would block or never end: the open does not wait, and only a plain file is
  // taken.
  const int fd = walked.found ? ::openat(walked.folder, walked.name.c_str(),
                                         O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW)
                              : -1;
  closeWalked(walked);
  if (fd < 0)
    return false;
  const int flags = ::fcntl(fd, F_GETFL);
  struct stat st;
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

bool seekDosFileToUpdate(DosFileUpdate& update, std::uint64_t offset) {
  return update.handle >= 0 &&
         offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
         ::lseek(static_cast<int>(update.handle), static_cast<off_t>(offset), SEEK_SET) >= 0;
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

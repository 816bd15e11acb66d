// The DOS side of files written whole or updated in place. DOS names files itself: any
// letter case is the same name, and a long name is cut to 8.3. Its rename refuses a name
// that exists, so a file replaced is deleted just before the finished temporary file takes
// its name; DOS runs one program at a time, so no one sees the instant between.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "dosrt/runtime-dos.h"
#include "platform/dosnames.h"
#include "platform/files-host.h"
#include "platform/files.h"

namespace harvex {

// Memory is short; a batch file is a few kilobytes.
const std::size_t kUpdateBlockSize = 2048;
const std::size_t kWriteBlockSize = 2048;
const std::size_t kMaxHeldTail = std::size_t{16} << 10;

namespace {

constexpr std::uint16_t kReadOnly = 0x01;
constexpr std::uint16_t kVolumeLabel = 0x08;
constexpr std::uint16_t kDirectory = 0x10;
constexpr std::uint16_t kAnyEntry = 0x16;  // hidden, system and directories found too

constexpr std::size_t kLongestPath = 127;  // DOS takes at most 128 bytes with the NUL
constexpr std::size_t kLargestWrite = 0xFFFF;
constexpr std::uint8_t kFromStart = 0;

// The characters that DOS cannot hold in a name, or takes for something else.
constexpr std::string_view kRefusedCharacters = "<>:\"|?*+=;,[]";

std::size_t nameStart(const std::string& path) {
  const std::size_t separator = path.find_last_of("\\/:");
  return separator == std::string::npos ? 0 : separator + 1;
}

std::string folderOf(const std::string& path) {
  return path.substr(0, nameStart(path));
}

bool namesNoFile(const std::string& dosPath) {
  return dosPath.find('\0') != std::string::npos || dosPath.size() > kLongestPath ||
         driveOutOfReach(dosPath);
}

// Whether the name opens as a device (NUL, CON, PRN and the others, in any folder).
bool isDeviceName(const std::string& path) {
  const DosResult opened = dosOpen(path.c_str(), DosAccess::kRead);
  if (opened.failed)
    return false;
  const bool device = isDevice(opened.ax);
  dosClose(opened.ax);
  return device;
}

// The directory entry that a path names, as find first gives it: its name as the directory
// holds it and its size in bytes. The name is empty when there is none.
struct Entry {
  std::string name;
  std::uint32_t size = 0;
};

Entry entryOf(const std::string& path) {
  char transferArea[128] = {};
  InterruptRegisters r;
  r.eax = 0x1A00;
  r.edx = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(transferArea));
  dos(r);
  r = InterruptRegisters{};
  r.eax = 0x4E00;
  r.ecx = kAnyEntry;
  r.edx = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(path.c_str()));
  constexpr std::size_t kFoundSize = 0x1A;
  constexpr std::size_t kFoundName = 0x1E;
  Entry entry;
  if (dos(r).failed)
    return entry;
  entry.name = transferArea + kFoundName;
  for (std::size_t i = 4; i > 0; --i)
    entry.size = (entry.size << 8) | static_cast<unsigned char>(transferArea[kFoundSize + i - 1]);
  return entry;
}

// A folder that exists: the current one, a drive's root, or an entry that is a directory.
bool folderExists(const std::string& folder) {
  std::string path = folder;
  if (!path.empty() && (path.back() == '\\' || path.back() == '/'))
    path.pop_back();
  if (path.empty() || (path.size() == 2 && path[1] == ':'))
    return true;
  const DosResult attributes = dosAttributes(path.c_str());
  return !attributes.failed && (attributes.ax & 0x10) != 0;
}

// DOS may take a write that the disk had no room for, and tell it only by the file's
// size: a file is whole once its directory entry holds every byte written.
bool holdsAll(const std::string& path, std::uint32_t written) {
  const Entry entry = entryOf(path);
  return !entry.name.empty() && entry.size == written;
}

bool sameNameInAnyCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    const char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 'a' + 'A') : b[i];
    if (x != y)
      return false;
  }
  return true;
}

bool writeAll(std::uint16_t handle, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const std::size_t part =
        bytes.size() - written < kLargestWrite ? bytes.size() - written : kLargestWrite;
    const DosResult result =
        dosWrite(handle, bytes.data() + written, static_cast<std::uint16_t>(part));
    if (result.failed || result.ax != part)
      return false;
    written += part;
  }
  return true;
}

// What a failed DOS call means to the user who must mend it. A host under DOS may say
// "not found" of a folder that is there but may not be written (a read-only one), and
// then only the folder tells the two apart.
WriteFault faultOf(std::uint16_t error, const std::string& path = std::string()) {
  switch (error) {
    case kDosFileNotFound:
    case kDosPathNotFound:
      return !path.empty() && folderExists(folderOf(path)) ? WriteFault::kNotPermitted
                                                           : WriteFault::kNoFolder;
    case kDosAccessDenied:
    case kDosWriteProtected:
    case kDosFailedCriticalError:
      return WriteFault::kNotPermitted;
    default:
      return WriteFault::kIncomplete;
  }
}

// Why a folder did not take a new file, by the same rule as faultOf.
CreateRefusal refusalOf(std::uint16_t error, const std::string& path) {
  switch (error) {
    case kDosFileNotFound:
    case kDosPathNotFound:
      return folderExists(folderOf(path)) ? CreateRefusal::kFolderNotWritable
                                          : CreateRefusal::kNoFolder;
    case kDosAccessDenied:
    case kDosWriteProtected:
    case kDosFailedCriticalError:
      return CreateRefusal::kFolderNotWritable;
    case kDosFileExists:
      return CreateRefusal::kTemporaryHeld;
    default:
      return CreateRefusal::kIncomplete;
  }
}

// The one replace under way.
struct Replace {
  bool active = false;
  bool inPlace = false;  // the file itself is written over, from its start
  bool targetExists = false;
  std::uint16_t handle = 0;
  std::string target;
  std::string temporary;
  std::uint32_t written = 0;
  std::uint32_t held = 0;  // the bytes that the file being written holds already
};
Replace replace;

// Whether the drive of a path has room for a file to grow from `from` bytes to `to`: the
// clusters it would take more are free. DOS answers a write that finds no room with fewer
// bytes written, but an emulated FAT disk was seen to write the bytes over its own
// directory instead, so the room is asked for first. A drive that does not tell is taken
// to have room, and the write itself tells.
bool roomFor(const std::string& path, std::uint32_t from, std::uint32_t to) {
  if (to <= from)
    return true;
  InterruptRegisters r;
  r.eax = 0x3600;
  const bool lettered = path.size() >= 2 && path[1] == ':';
  r.edx = lettered ? static_cast<std::uint32_t>((path[0] | 0x20) - 'a' + 1) : 0;
  dos(r);
  const std::uint32_t sectors = r.eax & 0xFFFF;
  const std::uint32_t free = r.ebx & 0xFFFF;
  const std::uint32_t cluster = sectors * (r.ecx & 0xFFFF);
  if (sectors == 0xFFFF || cluster == 0)
    return true;
  const auto clusters = [cluster](std::uint32_t bytes) { return (bytes + cluster - 1) / cluster; };
  return clusters(to) - clusters(from) <= free;
}

// The only way left where no temporary file can be made beside the file (a name held by a
// folder or a read-only file, a root directory that is full): the file itself, written
// over from its start and cut to its length at the finish, never emptied first.
WriteFault beginInPlace() {
  replace.held = replace.targetExists ? entryOf(replace.target).size : 0;
  const DosResult opened = replace.targetExists ? dosOpen(replace.target.c_str(), DosAccess::kWrite)
                                                : dosCreateNew(replace.target.c_str());
  if (opened.failed)
    return faultOf(opened.ax, replace.target);
  replace.inPlace = true;
  replace.handle = opened.ax;
  replace.active = true;
  return WriteFault::kNone;
}

}  // namespace

WriteFault beginDosFileReplace(const std::string& dosPath, std::string_view tempName) {
  abandonDosFileReplace();
  if (namesNoFile(dosPath))
    return WriteFault::kNoFolder;
  replace = Replace{};
  replace.target = dosPath;
  if (isDeviceName(dosPath))
    return WriteFault::kNotPlainFile;
  const DosResult attributes = dosAttributes(dosPath.c_str());
  if (attributes.failed && attributes.ax != kDosFileNotFound)
    return faultOf(attributes.ax);
  replace.targetExists = !attributes.failed;
  if (replace.targetExists && (attributes.ax & (kDirectory | kVolumeLabel)) != 0)
    return WriteFault::kNotPlainFile;
  // DOS cannot write over a read-only file either.
  if (replace.targetExists && (attributes.ax & kReadOnly) != 0)
    return WriteFault::kNotPermitted;

  // A temporary file that a killed run left is replaced.
  replace.temporary = folderOf(dosPath) + std::string(tempName);
  dosDelete(replace.temporary.c_str());
  const DosResult created = dosCreateNew(replace.temporary.c_str());
  if (created.failed) {
    // What still holds the name could not be deleted: a folder, a read-only file.
    const bool held = created.ax == kDosAccessDenied || created.ax == kDosFileExists ||
                      !dosAttributes(replace.temporary.c_str()).failed;
    return held ? beginInPlace() : faultOf(created.ax, replace.temporary);
  }
  replace.handle = created.ax;
  replace.active = true;
  return WriteFault::kNone;
}

WriteFault writeDosFileReplace(std::string_view bytes) {
  if (!replace.active)
    return WriteFault::kIncomplete;
  const std::string& path = replace.inPlace ? replace.target : replace.temporary;
  const std::uint32_t end = replace.written + static_cast<std::uint32_t>(bytes.size());
  if (bytes.empty() ||
      (roomFor(path, replace.written > replace.held ? replace.written : replace.held, end) &&
       writeAll(replace.handle, bytes))) {
    replace.written += static_cast<std::uint32_t>(bytes.size());
    return WriteFault::kNone;
  }
  abandonDosFileReplace();
  return WriteFault::kIncomplete;
}

WriteFault finishDosFileReplace() {
  if (!replace.active)
    return WriteFault::kIncomplete;
  replace.active = false;
  if (replace.inPlace) {
    // A write of no bytes cuts the file where the writing stopped.
    const bool cut = !dosWrite(replace.handle, "", 0).failed;
    const bool closed = !dosClose(replace.handle).failed;
    return cut && closed && holdsAll(replace.target, replace.written) ? WriteFault::kNone
                                                                      : WriteFault::kIncomplete;
  }
  const char* temporary = replace.temporary.c_str();
  if (dosClose(replace.handle).failed || !holdsAll(replace.temporary, replace.written)) {
    dosDelete(temporary);
    return WriteFault::kIncomplete;
  }
  if (replace.targetExists) {
    const DosResult deleted = dosDelete(replace.target.c_str());
    if (deleted.failed) {
      dosDelete(temporary);
      return faultOf(deleted.ax);
    }
  }
  if (dosRename(temporary, replace.target.c_str()).failed) {
    dosDelete(temporary);
    return WriteFault::kIncomplete;
  }
  return WriteFault::kNone;
}

void abandonDosFileReplace() {
  if (!replace.active)
    return;
  replace.active = false;
  dosClose(replace.handle);
  if (!replace.inPlace)
    dosDelete(replace.temporary.c_str());
}

// The folder's refusals are found by DOS's own calls: a name it cannot hold, a device's
// name, an entry of that name (in any letter case, or cut to 8.3), a folder that is not
// there or may not be written.
CreateRefusal createPendingDosFile(PendingDosFile& pending, const std::string& dosPath,
                                   std::string_view tempName) {
  if (dosPath.find('\0') != std::string::npos || driveOutOfReach(dosPath))
    return CreateRefusal::kNoFolder;
  const std::string name = dosPath.substr(nameStart(dosPath));
  if (name.empty())
    return CreateRefusal::kEmptyName;
  if (name.back() == '.' || name.back() == ' ')
    return CreateRefusal::kDroppedEnd;
  if (dosPath.size() > kLongestPath)
    return CreateRefusal::kNameTooLong;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < ' ' || kRefusedCharacters.find(c) != std::string::npos)
      return CreateRefusal::kHostName;
  }
  if (isDeviceName(dosPath))
    return CreateRefusal::kHostName;
  if (!dosAttributes(dosPath.c_str()).failed) {
    // DOS has no letter case in names: the name typed is the one there, but for one cut to
    // 8.3, which is told as the directory holds it.
    const std::string found = entryOf(dosPath).name;
    pending.takenBy = found.empty() || sameNameInAnyCase(found, name) ? name : found;
    return CreateRefusal::kNameTaken;
  }

  std::string temporary = folderOf(dosPath) + std::string(tempName);
  const DosResult deleted = dosDelete(temporary.c_str());
  if (deleted.failed && !dosAttributes(temporary.c_str()).failed)
    return CreateRefusal::kTemporaryHeld;
  const DosResult created = dosCreateNew(temporary.c_str());
  if (created.failed)
    return refusalOf(created.ax, temporary);
  pending.file = streamOfHandle(created.ax);
  if (pending.file == nullptr) {
    dosDelete(temporary.c_str());
    return CreateRefusal::kIncomplete;
  }
  pending.tempPath = std::move(temporary);
  pending.finalPath = dosPath;
  return CreateRefusal::kNone;
}

// DOS files have no permission bits.
void giveNewFileMode(std::FILE*) {}

Naming nameIfFree(const PendingDosFile& pending) {
  const std::string& tempPath = pending.tempPath;
  const std::string& finalPath = pending.finalPath;
  if (!dosAttributes(finalPath.c_str()).failed || isDeviceName(finalPath))
    return Naming::kTaken;
  if (!dosRename(tempPath.c_str(), finalPath.c_str()).failed)
    return Naming::kNamed;
  return dosAttributes(finalPath.c_str()).failed ? Naming::kFailed : Naming::kTaken;
}

void removeTemporary(const PendingDosFile& pending) {
  dosDelete(pending.tempPath.c_str());
}

// DOS holds no folder open.
void releaseFolder(PendingDosFile&) {}

bool openDosFileToUpdate(DosFileUpdate& update, const std::string& dosPath) {
  update.handle = -1;
  if (namesNoFile(dosPath))
    return false;
  // Opening for both reading and writing tests both rights at once; a folder fails.
  const DosResult opened = dosOpen(dosPath.c_str(), DosAccess::kReadWrite);
  if (opened.failed)
    return false;
  if (isDevice(opened.ax)) {
    dosClose(opened.ax);
    return false;
  }
  update.handle = opened.ax;
  return true;
}

std::int64_t readDosFileToUpdate(DosFileUpdate& update, char* buffer, std::size_t size) {
  if (update.handle < 0)
    return -1;
  const std::uint16_t part =
      static_cast<std::uint16_t>(size < kLargestWrite ? size : kLargestWrite);
  const DosResult result = dosRead(static_cast<std::uint16_t>(update.handle), buffer, part);
  return result.failed ? -1 : result.ax;
}

bool seekDosFileToUpdate(DosFileUpdate& update, std::uint64_t offset) {
  return update.handle >= 0 && offset <= 0xFFFFFFFFu &&
         !dosSeek(static_cast<std::uint16_t>(update.handle), static_cast<std::uint32_t>(offset),
                  kFromStart)
              .failed;
}

// One write, never a loop of them: a short write is a failure that the caller takes back.
bool writeDosFileAt(DosFileUpdate& update, std::uint64_t offset, std::string_view bytes) {
  if (update.handle < 0 || offset > 0xFFFFFFFFu || bytes.size() > kLargestWrite)
    return false;
  const auto handle = static_cast<std::uint16_t>(update.handle);
  if (dosSeek(handle, static_cast<std::uint32_t>(offset), kFromStart).failed)
    return false;
  // A write of no bytes would cut the file there.
  if (bytes.empty())
    return true;
  const DosResult result = dosWrite(handle, bytes.data(), static_cast<std::uint16_t>(bytes.size()));
  return !result.failed && result.ax == bytes.size();
}

// A write of no bytes cuts the file there. DOSBox's FAT disks take it and cut nothing, so
// the file's end is asked for after it: a file that was not cut is no file restored.
bool truncateDosFile(DosFileUpdate& update, std::uint64_t length) {
  if (update.handle < 0 || length > 0xFFFFFFFFu)
    return false;
  const auto handle = static_cast<std::uint16_t>(update.handle);
  if (dosSeek(handle, static_cast<std::uint32_t>(length), kFromStart).failed ||
      dosWrite(handle, "", 0).failed)
    return false;
  InterruptRegisters r;
  r.eax = 0x4202;
  r.ebx = handle;
  return !dos(r).failed && ((r.edx & 0xFFFF) << 16 | (r.eax & 0xFFFF)) == length;
}

bool closeDosFileToUpdate(DosFileUpdate& update) {
  if (update.handle < 0)
    return true;
  const bool ok = !dosClose(static_cast<std::uint16_t>(update.handle)).failed;
  update.handle = -1;
  return ok;
}

}  // namespace harvex

// The Windows side of files written whole or updated in place.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dosnames-win32.h"
#include "platform/files-host.h"
#include "platform/files.h"
#include "platform/rights-win32.h"
#include "platform/walk-win32.h"

namespace harvex {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The most that one WriteFile is given.
constexpr DWORD kMaxWritePiece = 1u << 30;

// The longest name on a volume that does not tell.
constexpr DWORD kDefaultMaxName = 255;

// The attributes that a user may have given a replaced file and that the new one keeps (a
// new file has the archive one already).
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The temporary files already cleared of what killed runs left, in this run.
std::set<std::wstring> sweptTemporaries;

// Creates the temporary file new, never through a link, and open to no one else until it
// is closed, with rights for its owner alone. What a killed run left of it is removed
// first, once a run for each folder, and again when the name is found taken. Sets `error`
// when the create fails.
Handle createTemporary(const std::wstring& folder, const std::wstring& tempName, DWORD attributes,
                       DWORD& error) {
  const std::wstring path = within(folder, tempName);
  if (sweptTemporaries.insert(path).second)
    removeLeftovers(folder, tempName);
  SECURITY_ATTRIBUTES* const rights = ownerOnlyRights();
  if (rights == nullptr) {
    error = ERROR_INVALID_SECURITY_DESCR;
    return Handle(INVALID_HANDLE_VALUE);
  }
  const auto create = [&path, attributes, rights] {
    return CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, rights, CREATE_NEW, attributes,
                       nullptr);
  };
  Handle file(create());
  error = file ? ERROR_SUCCESS : GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
    removeLeftovers(folder, tempName);
    file = Handle(create());
    error = file ? ERROR_SUCCESS : GetLastError();
  }
  return file;
}

bool writeAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kMaxWritePiece));
    DWORD written = 0;
    if (WriteFile(file, bytes.data(), piece, &written, nullptr) == 0 || written == 0)
      return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool setLength(HANDLE file, std::uint64_t length) {
  if (length > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max()))
    return false;
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  return SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != 0;
}

// What a failed call of the host on a path means to the user who must mend it.
WriteFault faultOf(DWORD error, std::wstring_view path) {
  if (isTooLong(error, path))
    return WriteFault::kPathTooLong;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return WriteFault::kNoFolder;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return WriteFault::kNotPermitted;
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return WriteFault::kNotPlainFile;
    default:
      return WriteFault::kIncomplete;
  }
}

CreateRefusal refusalOf(DWORD error, std::wstring_view path) {
  switch (faultOf(error, path)) {
    case WriteFault::kNoFolder:
      return CreateRefusal::kNoFolder;
    case WriteFault::kPathTooLong:
      return CreateRefusal::kNameTooLong;
    case WriteFault::kNotPermitted:
      return CreateRefusal::kFolderNotWritable;
    case WriteFault::kNotPlainFile:
      return CreateRefusal::kTemporaryHeld;
    default:
      return CreateRefusal::kIncomplete;
  }
}

// Where no temporary file can be made beside the file, the only way left: the file
// itself, written whole from its start and then cut to the new length, so that a run that
// dies half way leaves a first line that is new. Only an existing plain file that may be
// written, the very one that was found (a link put at its name since leads elsewhere), or
// a file made new where none was. Returns the open file, or none with the fault set.
Handle openInPlace(const std::wstring& target, bool found, WriteFault& fault) {
  Handle file(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, found ? OPEN_EXISTING : CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
  fault = WriteFault::kNone;
  if (!file) {
    fault = faultOf(GetLastError(), target);
    return file;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!isPlainFile(file.get(), info) || resolvedPath(file.get(), target) != target)
    fault = WriteFault::kNotPlainFile;
  else if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
    fault = WriteFault::kNotPermitted;
  if (fault != WriteFault::kNone)
    file.close();
  return file;
}

// Whether a failed create of the temporary file means that none can be made there at all:
// a folder that may not be written, or a name held by what may not be removed.
bool blocked(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_FILE_EXISTS ||
         error == ERROR_ALREADY_EXISTS || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_WRITE_PROTECT;
}

// The file that a replace writes: the one that the name leads to, and the attributes that
// its replacement keeps.
struct Replaced {
  std::wstring path;
  bool found = false;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
};

// Follows a name, through any links, to the file that it leads to. Fails when that may
// not be replaced: a link that leads nowhere (no plain file is put in its place), anything
// but a plain file, or a read-only file, which Windows refuses to rename over and Wine
// does not.
WriteFault findReplaced(const std::wstring& path, Replaced& replaced) {
  // A folder opens too, so that it is told as no plain file rather than as no right.
  const Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    replaced.path = path;
    if (error == ERROR_FILE_NOT_FOUND)
      return anythingAt(path) ? WriteFault::kNotPlainFile : WriteFault::kNone;
    return faultOf(error, path);
  }
  BY_HANDLE_FILE_INFORMATION info;
  std::optional<std::wstring> final = resolvedPath(file.get(), path);
  if (!final || !isPlainFile(file.get(), info))
    return WriteFault::kNotPlainFile;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
    return WriteFault::kNotPermitted;
  replaced.path = std::move(*final);
  replaced.found = true;
  if ((info.dwFileAttributes & kKeptAttributes) != 0)
    replaced.attributes = info.dwFileAttributes & kKeptAttributes;
  return WriteFault::kNone;
}

// Puts the closed, complete temporary file (a full path) in the place of the file that it
// replaces. A file that exists is replaced by the host's own replace, which gives the new
// file the old one's rights (where it cannot, the new file keeps its owner-only ones) and
// keeps the file's identity; its attributes the temporary file got when it was made. A
// volume that has no such replace gets a plain rename. A new file takes the rights that
// any new file there gets. The temporary file stays where this fails.
WriteFault putInPlace(const std::wstring& temporary, const Replaced& replaced) {
  if (replaced.found) {
    // A file that another program holds open without sharing its deletion cannot be
    // replaced; Wine's ReplaceFileW would find that out only after leaving a file of its
    // own beside it.
    if (!Handle(CreateFileW(replaced.path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr)) &&
        GetLastError() == ERROR_SHARING_VIOLATION)
      return WriteFault::kNotPermitted;
    giveOwnerOf(temporary, replaced.path);
    if (ReplaceFileW(replaced.path.c_str(), temporary.c_str(), nullptr,
                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0)
      return WriteFault::kNone;
    const DWORD error = GetLastError();
    // The file that is replaced cannot be removed: it is open to another program, or the
    // user may not delete it.
    if (error == ERROR_UNABLE_TO_REMOVE_REPLACED)
      return WriteFault::kNotPermitted;
    if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION &&
        error != ERROR_INVALID_PARAMETER)
      return faultOf(error, temporary);
  } else {
    takeNewFileRights(temporary);
  }
  if (MoveFileExW(temporary.c_str(), replaced.path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0)
    return WriteFault::kNone;
  return faultOf(GetLastError(), temporary);
}

// The replace under way: its folder, held until the file is in place, its file, and the
// temporary file or the file itself being written.
struct Replace {
  std::optional<HeldFolder> folder;
  Handle file{INVALID_HANDLE_VALUE};
  bool inPlace = false;
  Replaced replaced;
  std::wstring temporary;  // the temporary file's path, until it is gone or named
  std::wstring temporaryName;
  std::uint64_t written = 0;
};

Replace replace;

// Ends the replace under way with a fault, as abandonDosFileReplace does.
WriteFault abandonWith(WriteFault fault) {
  abandonDosFileReplace();
  return fault;
}

}  // namespace

// What the name leads to is judged twice: first to find the folder that takes the file,
// which is then held, and again in that folder, since it may have changed before it was
// held. From then on every name is the held folder's final path and a name in it.
WriteFault beginDosFileReplace(const std::string& dosPath, std::string_view tempName) {
  abandonDosFileReplace();
  const std::optional<std::string> host = hostPath(dosPath);
  const std::optional<std::wstring> path = host ? fullPath(wide(*host)) : std::nullopt;
  if (!path)
    return WriteFault::kNoFolder;
  Replaced found;
  if (const WriteFault fault = findReplaced(*path, found); fault != WriteFault::kNone)
    return fault;
  const std::wstring folderName = folderOf(found.path);
  DWORD error = ERROR_SUCCESS;
  Replace begun;
  begun.folder = HeldFolder::hold(folderName, error);
  if (!begun.folder)
    return faultOf(error, folderName);
  const std::wstring& folder = begun.folder->path();
  const std::wstring name = found.path.substr(folderName.size());
  if (const WriteFault fault = findReplaced(within(folder, name), begun.replaced);
      fault != WriteFault::kNone)
    return fault;
  if (begun.replaced.found != found.found || !isIn(begun.replaced.path, folder))
    return WriteFault::kNotPlainFile;
  const std::wstring temporaryName = wide(tempName);
  begun.file = createTemporary(folder, temporaryName, begun.replaced.attributes, error);
  if (begun.file) {
    begun.temporary = within(folder, temporaryName);
    begun.temporaryName = temporaryName;
  } else {
    if (!blocked(error))
      return faultOf(error, within(folder, temporaryName));
    WriteFault fault = WriteFault::kNone;
    begun.file = openInPlace(begun.replaced.path, begun.replaced.found, fault);
    if (!begun.file)
      return fault;
    begun.inPlace = true;
  }
  replace = std::move(begun);
  return WriteFault::kNone;
}

WriteFault writeDosFileReplace(std::string_view bytes) {
  if (!replace.file || !writeAll(replace.file.get(), bytes))
    return abandonWith(WriteFault::kIncomplete);
  replace.written += bytes.size();
  return WriteFault::kNone;
}

WriteFault finishDosFileReplace() {
  if (!replace.file)
    return WriteFault::kIncomplete;
  if (replace.inPlace) {
    const bool cut = setLength(replace.file.get(), replace.written);
    const bool closed = replace.file.close();
    return abandonWith(cut && closed ? WriteFault::kNone : WriteFault::kIncomplete);
  }
  if (!replace.file.close())
    return abandonWith(WriteFault::kIncomplete);
  const WriteFault fault = putInPlace(replace.temporary, replace.replaced);
  if (fault == WriteFault::kNone)
    replace.temporary.clear();
  return abandonWith(fault);
}

void abandonDosFileReplace() {
  if (replace.file && !replace.inPlace) {
    // The temporary file is open to no one else: it goes as its handle closes.
    FILE_DISPOSITION_INFO dispose{TRUE};
    SetFileInformationByHandle(replace.file.get(), FileDispositionInfo, &dispose, sizeof dispose);
    replace.temporary.clear();
  }
  replace.file.close();
  if (!replace.temporary.empty() && replace.folder)
    removeOwnFile(replace.folder->path(), replace.temporaryName);
  replace = Replace{};
}

namespace {

// The folder that a pending file holds, or none.
HeldFolder* heldOf(const PendingDosFile& pending) {
  return pending.folder == -1 ? nullptr : reinterpret_cast<HeldFolder*>(pending.folder);
}

}  // namespace

// The folder is held from its check until the file is named; the file and its temporary
// file are named in it.
CreateRefusal createPendingDosFile(PendingDosFile& pending, const std::string& dosPath,
                                   std::string_view tempName) {
  const std::optional<std::string> host = hostPath(dosPath);
  if (!host)
    return CreateRefusal::kNoFolder;
  const std::wstring written = wide(*host);
  const std::wstring_view name = nameOf(written);
  if (name.empty())
    return CreateRefusal::kEmptyName;
  // DOS and Windows drop a final dot or blank, so that the name would be another one.
  if (name.back() == L'.' || name.back() == L' ')
    return CreateRefusal::kDroppedEnd;
  if (!isFileName(name))
    return CreateRefusal::kHostName;
  const std::optional<std::wstring> path = fullPath(written);
  if (!path)
    return CreateRefusal::kNoFolder;
  DWORD error = ERROR_SUCCESS;
  std::optional<HeldFolder> held = HeldFolder::hold(folderOf(*path), error);
  if (!held)
    return refusalOf(error, *path);
  const std::wstring& folder = held->path();
  const std::wstring final = within(folder, name);
  const std::wstring temporaryName = wide(tempName);
  for (const std::wstring& each : {final, within(folder, temporaryName)}) {
    if (GetFileAttributesW(each.c_str()) == INVALID_FILE_ATTRIBUTES &&
        isTooLong(GetLastError(), each))
      return CreateRefusal::kNameTooLong;
  }
  // Windows finds a name in any letter case itself.
  if (anythingAt(final)) {
    pending.takenBy = entryName(final).value_or(narrow(name));
    return CreateRefusal::kNameTaken;
  }
  DWORD maxName = 0;
  if (GetVolumeInformationByHandleW(held->get(), nullptr, 0, nullptr, &maxName, nullptr, nullptr,
                                    0) == 0 ||
      maxName == 0)
    maxName = kDefaultMaxName;
  if (name.size() > maxName)
    return CreateRefusal::kNameTooLong;
  Handle temporary = createTemporary(folder, temporaryName, FILE_ATTRIBUTE_NORMAL, error);
  if (!temporary)
    return refusalOf(error, within(folder, temporaryName));
  pending.folder = reinterpret_cast<std::intptr_t>(new HeldFolder(std::move(*held)));
  pending.tempPath = host->substr(0, host->find_last_of("\\/:") + 1) + std::string(tempName);
  const int fd =
      _open_osfhandle(reinterpret_cast<std::intptr_t>(temporary.get()), _O_WRONLY | _O_BINARY);
  if (fd >= 0)
    static_cast<void>(temporary.release());  // the descriptor owns it now
  pending.file = fd < 0 ? nullptr : _fdopen(fd, "wb");
  if (pending.file == nullptr) {
    if (fd >= 0)
      _close(fd);
    temporary.close();
    removeTemporary(pending);
    pending.tempPath.clear();
    releaseFolder(pending);
    return CreateRefusal::kIncomplete;
  }
  pending.finalPath = *host;
  return CreateRefusal::kNone;
}

// A new file's rights are given by its name, once it is closed, just before it is named.
void giveNewFileMode(std::FILE*) {}

// Without the replace flag the move fails on a name that exists, in any letter case; but
// under Wine it replaces a host link that leads nowhere, which anythingAt sees.
Naming nameIfFree(const PendingDosFile& pending) {
  const HeldFolder* folder = heldOf(pending);
  if (folder == nullptr)
    return Naming::kFailed;
  const std::wstring from = within(folder->path(), nameOf(wide(pending.tempPath)));
  const std::wstring to = within(folder->path(), nameOf(wide(pending.finalPath)));
  if (anythingAt(to))
    return Naming::kTaken;
  takeNewFileRights(from);
  if (MoveFileExW(from.c_str(), to.c_str(), 0) != 0)
    return Naming::kNamed;
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Naming::kTaken
                                                                     : Naming::kFailed;
}

void removeTemporary(const PendingDosFile& pending) {
  if (const HeldFolder* folder = heldOf(pending))
    removeOwnFile(folder->path(), std::wstring(nameOf(wide(pending.tempPath))));
}

void releaseFolder(PendingDosFile& pending) {
  delete heldOf(pending);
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
  const std::optional<std::string> host = hostPath(dosPath);
  if (!host)
    return false;
  // Opening for both reading and writing tests both rights at once. Wine lets root write a
  // read-only file, which Windows refuses to everyone.
  BY_HANDLE_FILE_INFORMATION info;
  Handle file = openPlainFile(wide(*host), GENERIC_READ | GENERIC_WRITE, info);
  if (!file || (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
    return false;
  update.handle = reinterpret_cast<std::intptr_t>(file.release());
  return true;
}

std::int64_t readDosFileToUpdate(DosFileUpdate& update, char* buffer, std::size_t size) {
  if (update.handle == -1)
    return -1;
  DWORD count = 0;
  const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, kMaxWritePiece));
  if (ReadFile(reinterpret_cast<HANDLE>(update.handle), buffer, piece, &count, nullptr) == 0)
    return -1;
  return count;
}

bool seekDosFileToUpdate(DosFileUpdate& update, std::uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return update.handle != -1 &&
         offset <= static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max()) &&
         SetFilePointerEx(reinterpret_cast<HANDLE>(update.handle), to, nullptr, FILE_BEGIN) != 0;
}

bool writeDosFileAt(DosFileUpdate& update, std::uint64_t offset, std::string_view bytes) {
  if (update.handle == -1 || bytes.size() > std::numeric_limits<DWORD>::max())
    return false;
  // One WriteFile at the offset, never a loop of them: a short write is a failure that the
  // caller takes back, not something to finish in pieces that a crash could split.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD written = 0;
  return WriteFile(reinterpret_cast<HANDLE>(update.handle), bytes.data(),
                   static_cast<DWORD>(bytes.size()), &written, &at) != 0 &&
         written == bytes.size();
}

bool truncateDosFile(DosFileUpdate& update, std::uint64_t length) {
  return update.handle != -1 && setLength(reinterpret_cast<HANDLE>(update.handle), length);
}

bool closeDosFileToUpdate(DosFileUpdate& update) {
  if (update.handle == -1)
    return true;
  const bool ok = CloseHandle(reinterpret_cast<HANDLE>(update.handle)) != 0;
  update.handle = -1;
  return ok;
}

}  // namespace harvex

// The Windows side of files written whole or updated in place.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "platform/dosnames-win32.h"
#include "platform/dosnames.h"
#include "platform/files.h"

namespace harvex {

namespace {

// The most that one call of the runtime's write takes.
constexpr std::size_t kMaxWritePiece = 1u << 30;

// The longest final path of a linked file that is looked up.
constexpr DWORD kMaxFinalPath = 32768;

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  if (slash != std::string::npos)
    return path.substr(0, slash + 1);
  // "C:NAME" is a name in the current folder of drive C.
  return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : std::string();
}

// The names as the wide functions take them, converted as the narrow ones convert theirs.
std::wstring wide(const std::string& text) {
  const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int length =
      MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0)
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        length);
  return result;
}

// The file that a symbolic link (or another reparse point) leads to; any other path is
// its own file.
std::string followLinks(const std::string& path, DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return path;
  const HANDLE file =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return path;
  std::string target(kMaxFinalPath, '\0');
  const DWORD length = GetFinalPathNameByHandleA(file, target.data(), kMaxFinalPath,
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(file);
  if (length == 0 || length >= kMaxFinalPath)
    return path;
  target.resize(length);
  // "\\?\C:\..." names a drive's file; the prefix is dropped so that the folder reads as
  // every other path here does.
  if (target.rfind("\\\\?\\", 0) == 0 && target.size() > 6 && target[5] == ':')
    target.erase(0, 4);
  return target;
}

// Creates the temporary file afresh; one that a killed run left behind is removed first,
// whatever it holds. Returns the descriptor, or -1.
int createTemporary(const std::string& path) {
  constexpr int kFlags = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT;
  int fd = -1;
  const errno_t error = _sopen_s(&fd, path.c_str(), kFlags, _SH_DENYNO, _S_IREAD | _S_IWRITE);
  if (error == 0)
    return fd;
  if (error != EEXIST || DeleteFileA(path.c_str()) == 0)
    return -1;
  return _sopen_s(&fd, path.c_str(), kFlags, _SH_DENYNO, _S_IREAD | _S_IWRITE) == 0 ? fd : -1;
}

bool writeAll(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const std::size_t piece = std::min<std::size_t>(bytes.size() - written, kMaxWritePiece);
    const int count = _write(fd, bytes.data() + written, static_cast<unsigned>(piece));
    if (count <= 0)
      return false;
    written += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

bool replaceDosFile(const std::string& dosPath, std::string_view tempName, std::string_view bytes) {
  const std::optional<std::string> path = hostPath(dosPath);
  if (!path)
    return false;
  const std::string target = followLinks(*path, GetFileAttributesA(path->c_str()));
  const DWORD attributes = GetFileAttributesA(target.c_str());
  const std::string temporary = folderOf(target) + std::string(tempName);
  const int fd = createTemporary(temporary);
  if (fd < 0)
    return false;
  const bool written = writeAll(fd, bytes);
  bool ok = _close(fd) == 0 && written;
  // The attributes a user may have given the file stay (a new file has the archive one
  // already); a read-only file is refused by the rename, as it was by every write before.
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if (ok && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & kKept & ~static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE)) != 0)
    SetFileAttributesA(temporary.c_str(), attributes & kKept);
  ok = ok &&
       MoveFileExW(wide(temporary).c_str(), wide(target).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  if (!ok)
    DeleteFileA(temporary.c_str());
  return ok;
}

bool createPendingDosFile(PendingDosFile& pending, const std::string& dosPath,
                          std::string_view tempName) {
  const std::optional<std::string> path = hostPath(dosPath);
  // Windows finds a name in any letter case itself.
  if (!path || GetFileAttributesA(path->c_str()) != INVALID_FILE_ATTRIBUTES ||
      GetLastError() != ERROR_FILE_NOT_FOUND)
    return false;
  std::string temporary = folderOf(*path) + std::string(tempName);
  const int fd = createTemporary(temporary);
  if (fd < 0)
    return false;
  pending.file = _fdopen(fd, "wb");
  if (pending.file == nullptr) {
    _close(fd);
    DeleteFileA(temporary.c_str());
    return false;
  }
  pending.tempPath = std::move(temporary);
  pending.finalPath = *path;
  return true;
}

bool finishPendingDosFile(PendingDosFile& pending, bool& nameTaken) {
  nameTaken = false;
  if (pending.file == nullptr)
    return false;
  bool ok = closeWrittenFile(pending.file);
  pending.file = nullptr;
  // Without the replace flag the move fails on a name that exists, in any letter case.
  if (ok && MoveFileExW(wide(pending.tempPath).c_str(), wide(pending.finalPath).c_str(), 0) == 0) {
    const DWORD error = GetLastError();
    nameTaken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    ok = false;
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
    DeleteFileA(pending.tempPath.c_str());
  pending.tempPath.clear();
}

bool truncateDosFile(const std::string& dosPath, std::uint64_t length) {
  // Opened as any file of Harvex is, the name finds the very file that was written.
  std::FILE* file = openDosFile(dosPath, OpenMode::kAppendExisting);
  if (file == nullptr)
    return false;
  const bool cut = length <= static_cast<std::uint64_t>(std::numeric_limits<__int64>::max()) &&
                   _chsize_s(_fileno(file), static_cast<__int64>(length)) == 0;
  return std::fclose(file) == 0 && cut;
}

bool readDosFileToUpdate(const std::string& dosPath, std::string& bytes) {
  bytes.clear();
  const std::optional<std::string> path = hostPath(dosPath);
  int fd = -1;
  // Opening for both reading and writing tests both rights at once; a directory fails.
  if (!path || _sopen_s(&fd, path->c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                        _S_IREAD | _S_IWRITE) != 0)
    return false;
  constexpr unsigned kChunk = 1u << 16;
  bool ok = true;
  for (;;) {
    const std::size_t have = bytes.size();
    bytes.resize(have + kChunk);
    const int count = _read(fd, bytes.data() + have, kChunk);
    bytes.resize(have + static_cast<std::size_t>(std::max(count, 0)));
    if (count <= 0) {
      ok = count == 0;
      break;
    }
  }
  _close(fd);
  if (!ok)
    bytes.clear();
  return ok;
}

bool writeDosFileAt(const std::string& dosPath, std::uint64_t offset, std::string_view bytes) {
  const std::optional<std::string> path = hostPath(dosPath);
  if (!path || bytes.size() > std::numeric_limits<DWORD>::max())
    return false;
  const HANDLE file = CreateFileA(path->c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  // One WriteFile at the offset, never a loop of them: a short write is a failure that the
  // caller takes back, not something to finish in pieces that a crash could split.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD written = 0;
  const bool ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &at) != 0 &&
      written == bytes.size();
  return CloseHandle(file) != 0 && ok;
}
}  // namespace harvex

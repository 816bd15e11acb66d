// The Windows side of the host services: DOS paths are native but for mapped drives, the
// console is the Win32 one.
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

#include "platform/hostpath.h"
#include "platform/platform.h"

namespace harvex {

namespace {

// Room for the longest path GetModuleFileNameA may return, grown on demand up to this.
constexpr DWORD kMaxModulePath = 32768;

// The most that one call of the runtime's write takes.
constexpr std::size_t kMaxWritePiece = 1u << 30;

// The exit status of a console program ended by Ctrl-C (STATUS_CONTROL_C_EXIT).
constexpr UINT kInterruptedStatus = 0xC000013A;

// A handle is a console only when the console answers for it; the NUL device is a
// character device too, but has no console mode.
bool isConsole(DWORD which) {
  DWORD mode = 0;
  const HANDLE handle = GetStdHandle(which);
  return handle != INVALID_HANDLE_VALUE && handle != nullptr &&
         GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

// Redirected streams carry the same bytes as on every other host, so the runtime must not
// turn "\n" into CR LF or stop at Ctrl-Z there; a console keeps its text mode. Redirected
// input is read a byte at a time, so that a key or a word takes only its own bytes and
// leaves the rest of a pipe or file to whoever reads it next.
struct StreamModes {
  StreamModes() {
    if (!isConsole(STD_INPUT_HANDLE)) {
      _setmode(_fileno(stdin), _O_BINARY);
      std::setvbuf(stdin, nullptr, _IONBF, 0);
    }
    if (!isConsole(STD_OUTPUT_HANDLE))
      _setmode(_fileno(stdout), _O_BINARY);
    if (!isConsole(STD_ERROR_HANDLE))
      _setmode(_fileno(stderr), _O_BINARY);
  }
};
const StreamModes streamModes;

// The console's input mode while a key is read, kept so that Ctrl-C can put it back: the
// mode belongs to the console and outlives the program.
HANDLE keyInput = INVALID_HANDLE_VALUE;
DWORD savedInputMode = 0;
volatile LONG inputModeChanged = 0;

void restoreConsoleInput() {
  if (InterlockedExchange(&inputModeChanged, 0) != 0)
    SetConsoleMode(keyInput, savedInputMode);
}

// Runs on its own thread when Ctrl-C or Ctrl-Break arrives. The program ends as an
// interrupted console program does, with the status that says so, whenever the keys come;
// during a key read it must not go on as though a key other than y had been typed.
BOOL WINAPI onConsoleControl(DWORD event) {
  restoreConsoleInput();
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
    ExitProcess(kInterruptedStatus);
  return FALSE;
}

// Installed for the whole run, so that no Ctrl-C finds the program without it.
struct InterruptHandler {
  InterruptHandler() { SetConsoleCtrlHandler(onConsoleControl, TRUE); }
};
const InterruptHandler interruptHandler;

int readConsoleKey(HANDLE input) {
  keyInput = input;
  if (GetConsoleMode(input, &savedInputMode) == 0)
    return EOF;
  InterlockedExchange(&inputModeChanged, 1);
  // Without line input the console hands over each key at once; its own echo is off
  // because Harvex echoes the key itself.
  SetConsoleMode(input,
                 savedInputMode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
  char key = 0;
  DWORD count = 0;
  const BOOL read = ReadConsoleA(input, &key, 1, &count, nullptr);
  const DWORD readError = read == 0 ? GetLastError() : ERROR_SUCCESS;
  restoreConsoleInput();
  // The read may give up on Ctrl-C before the handler's thread has ended the program.
  if (readError == ERROR_OPERATION_ABORTED)
    ExitProcess(kInterruptedStatus);
  if (read == 0 || count == 0)
    return EOF;
  return static_cast<unsigned char>(key);
}

// A DOS path as this host names it: a mapped drive becomes its folder; every other path is
// the host's own, drive letters and letter case included. A path that holds a NUL byte
// names no file: the host would stop at the NUL and take the shorter name, another file.
std::optional<std::string> hostPath(const std::string& dosPath) {
  if (dosPath.find('\0') != std::string::npos)
    return std::nullopt;
  return mapDrive(dosPath, '\\').path;
}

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

namespace {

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

int readKey() {
  std::fflush(stdout);
  const int key =
      isConsole(STD_INPUT_HANDLE) ? readConsoleKey(GetStdHandle(STD_INPUT_HANDLE)) : std::getchar();
  if (key != EOF) {
    const char echo = static_cast<char>(key);
    consoleWrite(std::string_view(&echo, 1));
  }
  return key;
}

void clearScreen() {
  if (!isConsole(STD_OUTPUT_HANDLE))
    return;
  std::fflush(stdout);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(output, &info) == 0)
    return;
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  const COORD home = {0, 0};
  DWORD written = 0;
  FillConsoleOutputCharacterA(output, ' ', cells, home, &written);
  FillConsoleOutputAttribute(output, info.wAttributes, cells, home, &written);
  SetConsoleCursorPosition(output, home);
}

std::string ownProgramPath(const char* argv0) {
  const std::string given = argv0 != nullptr ? argv0 : "";
  if (given.find_first_of("\\/") != std::string::npos)
    return given;
  // The returned length equals the buffer's size when the path was cut.
  for (DWORD size = MAX_PATH; size <= kMaxModulePath; size *= 2) {
    std::string buffer(size, '\0');
    const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), size);
    if (length == 0)
      return given;
    if (length < size) {
      buffer.resize(length);
      return buffer;
    }
  }
  return given;
}

}  // namespace harvex

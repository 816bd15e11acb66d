// The Windows side of walking a path: full and final paths, devices, and held folders.
#include "platform/walk-win32.h"

#include <windows.h>
// After windows.h, which it needs.
#include <winternl.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harvex {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A held folder may be read and written by others, never renamed or removed.
constexpr DWORD kShareAllButDeletion = FILE_SHARE_READ | FILE_SHARE_WRITE;

constexpr std::wstring_view kLong = L"\\\\?\\";
constexpr std::wstring_view kLongShare = L"\\\\?\\UNC\\";
constexpr std::wstring_view kDevices = L"\\\\.\\";
// How the host's own object names begin a path of a drive or a share.
constexpr std::wstring_view kObjectName = L"\\??\\";

// The longest path of the host's object names, in characters (a counted string of bytes).
constexpr ULONG kMaxObjectName = 32767;

bool startsWithInAnyCase(std::wstring_view text, std::wstring_view start) {
  return text.size() >= start.size() && sameNameInAnyCase(text.substr(0, start.size()), start);
}

bool isDriveRoot(std::wstring_view path) {
  const auto letter = [](wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
  };
  return path.size() >= 3 && letter(path[0]) && path[1] == L':' && path[2] == L'\\';
}

// A full path in the form that every call of the host takes: as it is where it fits in
// MAX_PATH, else with "\\?\" before it (a share's "\\?\UNC\").
std::wstring longForm(std::wstring path) {
  if (path.size() < MAX_PATH || path.starts_with(kLong) || path.starts_with(kDevices))
    return path;
  if (path.starts_with(L"\\\\"))
    return std::wstring(kLongShare) + path.substr(2);
  return std::wstring(kLong) + path;
}

// A path in "\\?\" form without it where the rest fits in MAX_PATH, as GetFullPathNameW
// names files.
std::wstring shortForm(std::wstring path) {
  if (path.starts_with(kLongShare) && path.size() - kLongShare.size() + 2 < MAX_PATH)
    path.replace(0, kLongShare.size(), L"\\\\");
  else if (path.starts_with(kLong) && isDriveRoot(std::wstring_view(path).substr(kLong.size())) &&
           path.size() - kLong.size() < MAX_PATH)
    path.erase(0, kLong.size());
  return path;
}

// Asks a function that fills a buffer for a path, and says how long the buffer must be
// when it is too short, until the path fits.
template <typename Fill>
std::optional<std::wstring> askForPath(Fill fill) {
  std::wstring path(MAX_PATH, L'\0');
  for (int tries = 0; tries < 2; ++tries) {
    const DWORD length = fill(path.data(), static_cast<DWORD>(path.size()));
    if (length == 0)
      return std::nullopt;
    const bool fits = length < path.size();
    path.resize(length);
    if (fits)
      return path;
  }
  return std::nullopt;
}

// The name of the host's object that a handle is open on, as a path of a drive or a share
// in "\\?\" form. Wine gives GetFinalPathNameByHandleW no path longer than MAX_PATH, but
// its own name of the object in full; Windows names its objects by devices, which are
// taken for no path here.
std::optional<std::wstring> objectPath(HANDLE file) {
  using QueryObject = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto query = ntdll == nullptr ? nullptr
                                      : reinterpret_cast<QueryObject>(reinterpret_cast<void*>(
                                            GetProcAddress(ntdll, "NtQueryObject")));
  if (query == nullptr)
    return std::nullopt;
  // A counted string and its characters, aligned for it.
  std::vector<UNICODE_STRING> buffer(2 + kMaxObjectName * sizeof(wchar_t) / sizeof(UNICODE_STRING));
  const ULONG size = static_cast<ULONG>(buffer.size() * sizeof(UNICODE_STRING));
  ULONG needed = 0;
  if (query(file, static_cast<OBJECT_INFORMATION_CLASS>(1), buffer.data(), size, &needed) < 0)
    return std::nullopt;
  const std::wstring_view name(buffer[0].Buffer, buffer[0].Length / sizeof(wchar_t));
  if (!name.starts_with(kObjectName))
    return std::nullopt;
  const std::wstring_view rest = name.substr(kObjectName.size());
  if (!isDriveRoot(rest) && !startsWithInAnyCase(rest, L"UNC\\"))
    return std::nullopt;
  return std::wstring(kLong) + std::wstring(rest);
}

// The file that the handle is open on, every link on the way resolved, in the form that
// fullPath gives.
std::optional<std::wstring> finalPath(HANDLE file) {
  std::optional<std::wstring> path = askForPath([file](wchar_t* buffer, DWORD size) {
    return GetFinalPathNameByHandleW(file, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  if (!path)
    path = objectPath(file);
  if (!path)
    return std::nullopt;
  return shortForm(std::move(*path));
}

// How much of a full path is its root, which no folder is held for: a drive's "C:\" or a
// share's "\\server\share\", in either form; the whole of a path of another kind.
std::size_t rootLength(std::wstring_view path) {
  const auto afterNames = [path](std::size_t from, int count) {
    for (; count > 0 && from < path.size(); --count) {
      const std::size_t slash = path.find(L'\\', from);
      from = slash == std::wstring_view::npos ? path.size() : slash + 1;
    }
    return from;
  };
  if (path.starts_with(kLongShare))
    return afterNames(kLongShare.size(), 2);
  if (path.starts_with(kLong) && isDriveRoot(path.substr(kLong.size())))
    return kLong.size() + 3;
  if (isDriveRoot(path))
    return 3;
  if (path.starts_with(L"\\\\") && !path.starts_with(kDevices))
    return afterNames(2, 2);
  return path.size();
}

// Whether two handles are open on one file: the same volume and the same index on it.
bool sameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION one;
  BY_HANDLE_FILE_INFORMATION other;
  return GetFileInformationByHandle(a, &one) != 0 && GetFileInformationByHandle(b, &other) != 0 &&
         one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

Handle openFolder(const std::wstring& folder, DWORD access, DWORD share) {
  return Handle(CreateFileW(folder.c_str(), access | FILE_READ_ATTRIBUTES, share, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// A sharing mode binds others only while the handle may reach the folder's contents:
// listing it, or else passing through it.
Handle holdOpen(const std::wstring& folder) {
  Handle held = openFolder(folder, FILE_LIST_DIRECTORY, kShareAllButDeletion);
  if (!held && GetLastError() == ERROR_ACCESS_DENIED)
    held = openFolder(folder, FILE_TRAVERSE, kShareAllButDeletion);
  return held;
}

}  // namespace

std::wstring wide(std::string_view text) {
  const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int length =
      MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0)
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        length);
  return result;
}

std::string narrow(std::wstring_view text) {
  const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int length = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0)
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        length, nullptr, nullptr);
  return result;
}

bool sameNameInAnyCase(std::wstring_view a, std::wstring_view b) {
  const auto upper = [](wchar_t c) { return c >= L'a' && c <= L'z' ? c - (L'a' - L'A') : c; };
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i]))
      return false;
  }
  return true;
}

// Windows takes a device name up to its first dot or colon, less the blanks before it, and
// the superscript digits as digits of COM and LPT.
bool isDeviceName(std::wstring_view name) {
  std::wstring_view base = name.substr(0, name.find_first_of(L".:"));
  while (!base.empty() && base.back() == L' ')
    base.remove_suffix(1);
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (sameNameInAnyCase(base, device))
      return true;
  }
  constexpr std::wstring_view kDigits = L"123456789\u00b9\u00b2\u00b3";
  return base.size() == 4 &&
         (sameNameInAnyCase(base.substr(0, 3), L"COM") ||
          sameNameInAnyCase(base.substr(0, 3), L"LPT")) &&
         kDigits.find(base[3]) != std::wstring_view::npos;
}

bool isFileName(std::wstring_view name) {
  if (isDeviceName(name))
    return false;
  for (const wchar_t c : name) {
    if (c < 32 || std::wstring_view(L"<>:\"|?*/\\").find(c) != std::wstring_view::npos)
      return false;
  }
  return true;
}

std::wstring_view nameOf(std::wstring_view path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash != std::wstring_view::npos)
    return path.substr(slash + 1);
  return path.size() >= 2 && path[1] == L':' ? path.substr(2) : path;
}

bool namesDevice(std::wstring_view path) {
  std::wstring turned(path);
  for (wchar_t& c : turned) {
    if (c == L'/')
      c = L'\\';
  }
  for (const std::wstring_view space : {kDevices, kLong, kObjectName}) {
    if (turned.starts_with(space)) {
      const std::wstring_view rest = std::wstring_view(turned).substr(space.size());
      if (!isDriveRoot(rest) && !startsWithInAnyCase(rest, L"UNC\\"))
        return true;
    }
  }
  return isDeviceName(nameOf(turned));
}

std::optional<std::wstring> fullPath(const std::wstring& path) {
  std::optional<std::wstring> full = askForPath([&path](wchar_t* buffer, DWORD size) {
    return GetFullPathNameW(path.c_str(), size, buffer, nullptr);
  });
  if (!full)
    return std::nullopt;
  return longForm(std::move(*full));
}

std::wstring within(const std::wstring& folder, std::wstring_view name) {
  return longForm(shortForm(folder + std::wstring(name)));
}

std::wstring folderOf(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

bool isIn(const std::wstring& path, const std::wstring& folder) {
  const auto plain = [](std::wstring full) {
    if (full.starts_with(kLongShare))
      return full.replace(0, kLongShare.size(), L"\\\\");
    return full.starts_with(kLong) ? full.erase(0, kLong.size()) : full;
  };
  return plain(folderOf(path)) == plain(folder);
}

std::optional<std::wstring> resolvedPath(HANDLE file, const std::wstring& name) {
  if (std::optional<std::wstring> path = finalPath(file))
    return path;
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return std::nullopt;
  return name;
}

bool isPlainFile(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
  return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) != 0 &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

Handle openPlainFile(const std::wstring& path, DWORD access, BY_HANDLE_FILE_INFORMATION& info) {
  const std::optional<std::wstring> full = namesDevice(path) ? std::nullopt : fullPath(path);
  if (!full || namesDevice(*full))
    return Handle(INVALID_HANDLE_VALUE);
  Handle file(CreateFileW(full->c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file && !isPlainFile(file.get(), info))
    file.close();
  return file;
}

// Windows says so by its own error; Wine fails a path longer than its host takes (PATH_MAX
// bytes) with an error it has no name for.
bool isTooLong(DWORD error, std::wstring_view path) {
  return error == ERROR_FILENAME_EXCED_RANGE ||
         (error == ERROR_GEN_FAILURE && path.size() >= MAX_PATH);
}

// Wine shows a host link that leads nowhere (or round in a loop) as no file, and a rename
// to its name replaces it; only a search for the exact name tells, which ends with no more
// files rather than with no file found.
bool anythingAt(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES ||
      GetLastError() != ERROR_FILE_NOT_FOUND)
    return true;
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW(path.c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    FindClose(find);
    return true;
  }
  return GetLastError() != ERROR_FILE_NOT_FOUND;
}

std::optional<std::string> entryName(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE)
    return std::nullopt;
  FindClose(find);
  return narrow(data.cFileName);
}

// Wine shows a host link to a file as that file, and deleting it, by name or by a handle,
// removes the file it leads to; what tells the link is the handle's final path, which is
// that file's and not the entry's. The entry is opened itself, never what a link of
// Windows leads to, and removed through that handle.
void removeOwnFile(const std::wstring& folder, const std::wstring& name) {
  const std::wstring path = within(folder, name);
  const Handle file(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  constexpr DWORD kNotOwn = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
  if (!file || !isPlainFile(file.get(), info) || (info.dwFileAttributes & kNotOwn) != 0 ||
      info.nNumberOfLinks != 1 || resolvedPath(file.get(), path) != path)
    return;
  FILE_DISPOSITION_INFO dispose{TRUE};
  SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose);
}

void removeLeftovers(const std::wstring& folder, const std::wstring& tempName) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileExW(within(folder, L"*").c_str(), FindExInfoBasic, &data,
                                       FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE)
    return;
  do {
    if (sameNameInAnyCase(data.cFileName, tempName))
      names.emplace_back(data.cFileName);
  } while (FindNextFileW(find, &data) != 0);
  FindClose(find);
  for (const std::wstring& name : names)
    removeOwnFile(folder, name);
}

// Windows refuses to rename a folder that is open without sharing its deletion; Wine
// refuses that too, but lets a folder above it be renamed, which would take the held one
// along and leave its final path to another. So every folder of the final path is held,
// from the top down, and the last one opened by that path must be the folder found. A
// folder above that the user may not open is left unheld.
std::optional<HeldFolder> HeldFolder::hold(const std::wstring& folder, DWORD& error) {
  error = ERROR_SUCCESS;
  const Handle found = openFolder(folder, 0, kShareAll);
  BY_HANDLE_FILE_INFORMATION info;
  if (!found) {
    error = GetLastError();
    return std::nullopt;
  }
  std::optional<std::wstring> path;
  if (GetFileInformationByHandle(found.get(), &info) != 0 &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    path = resolvedPath(found.get(), folder);
  if (!path) {
    error = ERROR_DIRECTORY;
    return std::nullopt;
  }
  if (path->back() != L'\\')
    *path += L'\\';
  HeldFolder held;
  held.path_ = std::move(*path);
  const std::wstring& full = held.path_;
  // Where each folder of the path ends; a root, or a path of another kind, is held whole.
  std::vector<std::size_t> ends;
  for (std::size_t at = rootLength(full); at < full.size();) {
    at = full.find(L'\\', at) + 1;
    ends.push_back(at);
  }
  if (ends.empty())
    ends.push_back(full.size());
  for (const std::size_t end : ends) {
    Handle above = holdOpen(within(full.substr(0, end), L""));
    if (above)
      held.held_.push_back(std::move(above));
    else if (end == full.size())
      error = GetLastError();
  }
  if (held.held_.empty() || !sameFile(held.held_.back().get(), found.get())) {
    if (error == ERROR_SUCCESS)
      error = ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  return held;
}

}  // namespace harvex

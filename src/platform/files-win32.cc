// The Windows side of files written whole or updated in place.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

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

// A handle of the host's, closed when it goes.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    close();
    handle_ = other.release();
    return *this;
  }
  ~Handle() { close(); }

  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

  // Gives the handle up to its new owner.
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

  bool close() {
    const bool ok = handle_ == INVALID_HANDLE_VALUE || CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE handle_;
};

// The names as the wide functions take them, converted as the narrow ones convert theirs.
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

// The names compared here are Harvex's own and the DOS device names, all ASCII; any other
// letter is compared exactly.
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

// A full path means the same file whatever the current folder becomes.
std::optional<std::wstring> fullPath(const std::wstring& path) {
  return askForPath([&path](wchar_t* buffer, DWORD size) {
    return GetFullPathNameW(path.c_str(), size, buffer, nullptr);
  });
}

// The file that the handle is open on, every link on the way resolved. The host gives it
// with the "\\?\" of a path beyond every limit; a path short enough for every program is
// given without it, as GetFullPathNameW names files, so that the two can be compared.
std::optional<std::wstring> finalPath(HANDLE file) {
  std::optional<std::wstring> path = askForPath([file](wchar_t* buffer, DWORD size) {
    return GetFinalPathNameByHandleW(file, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  constexpr std::wstring_view kLong = L"\\\\?\\";
  constexpr std::wstring_view kLongShare = L"\\\\?\\UNC\\";
  if (path && path->starts_with(kLongShare) && path->size() - kLongShare.size() + 2 < MAX_PATH)
    path->replace(0, kLongShare.size(), L"\\\\");
  else if (path && path->starts_with(kLong) && path->size() - kLong.size() < MAX_PATH)
    path->erase(0, kLong.size());
  return path;
}

// The path of the file that a name opened, every link on the way resolved. A file system
// that cannot tell (some network redirectors do not) has its names taken as they are,
// except a name that is a link itself.
std::optional<std::wstring> resolvedPath(HANDLE file, const std::wstring& name) {
  if (std::optional<std::wstring> path = finalPath(file))
    return path;
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return std::nullopt;
  return name;
}

// Up to and including the last backslash of a full path.
std::wstring folderOf(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

// A file on a disk that is neither a folder nor a device: a pipe, the console or a device
// is no file to read or replace.
bool isPlainFile(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
  return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) != 0 &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Whether anything at all stands at the path, a link that leads nowhere too. Wine shows a
// host link that leads nowhere (or round in a loop) as no file, and a rename to its name
// replaces it; only a search for the exact name tells, which ends with no more files
// rather than with no file found.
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

// A name as the narrow functions give it back, converted as they convert theirs.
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

// The folder's own spelling of the entry that a path names, when it has one.
std::optional<std::string> entryName(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE)
    return std::nullopt;
  FindClose(find);
  return narrow(data.cFileName);
}

Handle openFolder(const std::wstring& folder) {
  return Handle(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// An open folder named as resolvedPath names the files in it, with a backslash at the end.
std::optional<std::wstring> finalFolder(HANDLE folder, const std::wstring& name) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(folder, &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return std::nullopt;
  std::optional<std::wstring> path = resolvedPath(folder, name);
  if (path && !path->empty() && path->back() != L'\\')
    *path += L'\\';
  return path;
}

std::optional<std::wstring> finalFolder(const std::wstring& folder) {
  const Handle opened = openFolder(folder);
  return opened ? finalFolder(opened.get(), folder) : std::nullopt;
}

// Removes the entry of this name in the folder (named by finalFolder) only when it is
// plainly a temporary file of Harvex's own: a plain file with no other name, not read-only,
// and no link. Wine shows a host link to a file as that file, and deleting it, by name or
// by a handle, removes the file it leads to; what tells the link is the handle's final
// path, which is that file's and not the entry's. The entry is opened itself, never what
// a link of Windows leads to, and removed through that handle.
void removeOwnFile(const std::wstring& folder, const std::wstring& name) {
  const std::wstring path = folder + name;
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

// Removes the temporary files that a killed run left in the folder (named by finalFolder),
// in every letter case: a case-sensitive folder may hold more than one.
void removeLeftovers(const std::wstring& folder, const std::wstring& tempName) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &data,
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

// The temporary files already cleared of what killed runs left, in this run.
std::set<std::wstring> sweptTemporaries;

// What the user running Harvex may do with a temporary file of its own: write it, read it
// back, remove it, and give it the rights, owner and group of the file it replaces.
constexpr DWORD kOwnRights =
    FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER;

// What the token of this process holds of one kind (its user, its default rights); empty
// when it cannot be read.
std::vector<unsigned char> tokenInformation(TOKEN_INFORMATION_CLASS kind) {
  HANDLE opened = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened) == 0)
    return {};
  const Handle token(opened);
  DWORD size = 0;
  GetTokenInformation(token.get(), kind, nullptr, 0, &size);
  std::vector<unsigned char> information(size);
  if (size == 0 || GetTokenInformation(token.get(), kind, information.data(), size, &size) == 0)
    return {};
  return information;
}

// A security descriptor that gives the user running Harvex alone any rights: one entry,
// protected from those that the folder passes on to its files. Wine shows it as permission
// bits for the file's owner and, as Wine gives a group what the owner may do, its group,
// both less the umask; others get none.
class OwnerOnly {
 public:
  OwnerOnly() {
    user_ = tokenInformation(TokenUser);
    if (user_.empty())
      return;
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    acl_.resize(aclSize);
    ACL* acl = reinterpret_cast<ACL*>(acl_.data());
    made_ = InitializeAcl(acl, aclSize, ACL_REVISION) != 0 &&
            AddAccessAllowedAce(acl, ACL_REVISION, kOwnRights, sid) != 0 &&
            InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) != 0 &&
            SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) != 0 &&
            SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED) != 0;
    attributes_.lpSecurityDescriptor = &descriptor_;
  }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  // Null when the user running Harvex cannot be told.
  SECURITY_ATTRIBUTES* attributes() { return made_ ? &attributes_ : nullptr; }

 private:
  std::vector<unsigned char> user_;  // a TOKEN_USER, followed by the SID it points to
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  bool made_ = false;
};

// Creates the temporary file new, never through a link, and open to no one else until it
// is closed, with rights for its owner alone. What a killed run left of it is removed
// first, once a run for each folder, and again when the name is found taken. Sets `error`
// when the create fails.
Handle createTemporary(const std::wstring& folder, const std::wstring& tempName, DWORD attributes,
                       DWORD& error) {
  const std::wstring path = folder + tempName;
  if (sweptTemporaries.insert(path).second)
    removeLeftovers(folder, tempName);
  static OwnerOnly ownerOnly;
  SECURITY_ATTRIBUTES* const rights = ownerOnly.attributes();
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

// What a failed call of the host means to the user who must mend it.
WriteFault faultOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_FILENAME_EXCED_RANGE:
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

CreateRefusal refusalOf(DWORD error) {
  switch (faultOf(error)) {
    case WriteFault::kNoFolder:
      return error == ERROR_FILENAME_EXCED_RANGE ? CreateRefusal::kNameTooLong
                                                 : CreateRefusal::kNoFolder;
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
    fault = faultOf(GetLastError());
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

// The names that DOS and Windows take for devices in every folder, with any extension.
bool isDeviceName(std::wstring_view name) {
  std::wstring_view base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ')
    base.remove_suffix(1);
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (sameNameInAnyCase(base, device))
      return true;
  }
  return base.size() == 4 &&
         (sameNameInAnyCase(base.substr(0, 3), L"COM") ||
          sameNameInAnyCase(base.substr(0, 3), L"LPT")) &&
         base[3] >= L'1' && base[3] <= L'9';
}

// Whether Windows can hold a name that neither is empty nor ends in a dot or a space: it
// refuses these characters, and a device name is no file.
bool isFileName(std::wstring_view name) {
  if (isDeviceName(name))
    return false;
  for (const wchar_t c : name) {
    if (c < 32 || std::wstring_view(L"<>:\"|?*/\\").find(c) != std::wstring_view::npos)
      return false;
  }
  return true;
}

// The final component of a path as written: after the last separator, or after "C:".
std::wstring_view nameOf(std::wstring_view path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash != std::wstring_view::npos)
    return path.substr(slash + 1);
  return path.size() >= 2 && path[1] == L':' ? path.substr(2) : path;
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
    return faultOf(error);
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

// Whether a folder's rights include any that its new files inherit.
bool passesRightsOn(const std::wstring& folder) {
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool passes = false;
  for (DWORD i = 0; acl != nullptr && i < acl->AceCount && !passes; ++i) {
    ACE_HEADER* ace = nullptr;
    passes = GetAce(acl, i, reinterpret_cast<void**>(&ace)) != 0 &&
             (ace->AceFlags & OBJECT_INHERIT_ACE) != 0;
  }
  LocalFree(descriptor);
  return passes;
}

// Gives a complete new file, in place of its owner-only rights, those that any new file in
// its folder gets: what the folder passes on or, where it passes nothing on, the default
// of the user running Harvex. A file system without rights (FAT) refuses, which is no
// failure.
void takeNewFileRights(const std::wstring& path) {
  ACL empty;
  PACL rights = InitializeAcl(&empty, sizeof empty, ACL_REVISION) != 0 ? &empty : nullptr;
  std::vector<unsigned char> given;
  if (!passesRightsOn(folderOf(path))) {
    given = tokenInformation(TokenDefaultDacl);
    if (given.empty())
      return;
    rights = reinterpret_cast<TOKEN_DEFAULT_DACL*>(given.data())->DefaultDacl;
  }
  if (rights != nullptr)
    SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, rights, nullptr);
}

// Gives the temporary file the owner and the group of the file that it replaces, each
// where the host lets Harvex give it: Windows lets a user give a file no owner but
// himself without a privilege, and Wine gives a file no other POSIX owner at all.
void giveOwnerOf(const std::wstring& temporary, const std::wstring& replaced) {
  PSID owner = nullptr;
  PSID group = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(replaced.c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, &owner, &group,
                            nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return;
  wchar_t* const name = const_cast<wchar_t*>(temporary.c_str());
  if (owner != nullptr)
    SetNamedSecurityInfoW(name, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr,
                          nullptr);
  if (group != nullptr)
    SetNamedSecurityInfoW(name, SE_FILE_OBJECT, GROUP_SECURITY_INFORMATION, nullptr, group, nullptr,
                          nullptr);
  LocalFree(descriptor);
}

// Puts the closed, complete temporary file (a full path) in the place of the file that it
// replaces. A file that exists is replaced by the host's own replace, which gives the new
// file the old one's rights (where it cannot, the new file keeps its owner-only ones) and
// keeps the file's identity; its attributes the temporary file got when it was made. A
// volume that has no such replace gets a plain rename. A new file takes the rights that
// any new file there gets. The temporary file stays where this fails.
WriteFault putInPlace(const std::wstring& temporary, const Replaced& replaced) {
  if (replaced.found) {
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
      return faultOf(error);
  } else {
    takeNewFileRights(temporary);
  }
  if (MoveFileExW(temporary.c_str(), replaced.path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0)
    return WriteFault::kNone;
  return faultOf(GetLastError());
}

// The replace under way: its file, and the temporary file or the file itself being written.
struct Replace {
  Handle file{INVALID_HANDLE_VALUE};
  bool inPlace = false;
  Replaced replaced;
  std::wstring temporary;  // the temporary file's path, until it is gone or named
  std::wstring folder;     // its folder, as finalFolder names it, and its name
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

WriteFault beginDosFileReplace(const std::string& dosPath, std::string_view tempName) {
  abandonDosFileReplace();
  const std::optional<std::string> host = hostPath(dosPath);
  const std::optional<std::wstring> path = host ? fullPath(wide(*host)) : std::nullopt;
  if (!path)
    return WriteFault::kNoFolder;
  Replace begun;
  if (const WriteFault fault = findReplaced(*path, begun.replaced); fault != WriteFault::kNone)
    return fault;
  const std::wstring folderName = folderOf(begun.replaced.path);
  const Handle folderHandle = openFolder(folderName);
  if (!folderHandle)
    return faultOf(GetLastError());
  const std::optional<std::wstring> folder = finalFolder(folderHandle.get(), folderName);
  if (!folder)
    return WriteFault::kNoFolder;
  const std::wstring temporaryName = wide(tempName);
  DWORD error = ERROR_SUCCESS;
  begun.file = createTemporary(*folder, temporaryName, begun.replaced.attributes, error);
  if (begun.file) {
    begun.temporary = *folder + temporaryName;
    begun.folder = *folder;
    begun.temporaryName = temporaryName;
  } else {
    if (!blocked(error))
      return faultOf(error);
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
  if (!replace.temporary.empty())
    removeOwnFile(replace.folder, replace.temporaryName);
  replace = Replace{};
}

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
  // The file and its temporary file must both have paths that every program can open.
  if (std::max(path->size(), folderOf(*path).size() + tempName.size()) >= MAX_PATH)
    return CreateRefusal::kNameTooLong;
  const Handle folderHandle = openFolder(folderOf(*path));
  if (!folderHandle)
    return refusalOf(GetLastError());
  // Windows finds a name in any letter case itself.
  if (anythingAt(*path)) {
    pending.takenBy = entryName(*path).value_or(narrow(name));
    return CreateRefusal::kNameTaken;
  }
  const std::optional<std::wstring> folder = finalFolder(folderHandle.get(), folderOf(*path));
  if (!folder)
    return CreateRefusal::kNoFolder;
  DWORD maxName = 0;
  if (GetVolumeInformationByHandleW(folderHandle.get(), nullptr, 0, nullptr, &maxName, nullptr,
                                    nullptr, 0) == 0 ||
      maxName == 0)
    maxName = kDefaultMaxName;
  if (name.size() > maxName)
    return CreateRefusal::kNameTooLong;
  DWORD error = ERROR_SUCCESS;
  Handle temporary = createTemporary(*folder, wide(tempName), FILE_ATTRIBUTE_NORMAL, error);
  if (!temporary)
    return refusalOf(error);
  std::string temporaryPath =
      host->substr(0, host->find_last_of("\\/:") + 1) + std::string(tempName);
  const int fd =
      _open_osfhandle(reinterpret_cast<std::intptr_t>(temporary.get()), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    temporary.close();
    pending.tempPath = temporaryPath;
    removeTemporary(pending);
    pending.tempPath.clear();
    return CreateRefusal::kIncomplete;
  }
  static_cast<void>(temporary.release());  // the descriptor owns it now
  pending.file = _fdopen(fd, "wb");
  if (pending.file == nullptr) {
    _close(fd);
    pending.tempPath = temporaryPath;
    removeTemporary(pending);
    pending.tempPath.clear();
    return CreateRefusal::kIncomplete;
  }
  pending.tempPath = std::move(temporaryPath);
  pending.finalPath = *host;
  return CreateRefusal::kNone;
}

// A new file's rights are given by its name, once it is closed, just before it is named.
void giveNewFileMode(std::FILE*) {}

Naming nameIfFree(const PendingDosFile& pending) {
  const std::string& tempPath = pending.tempPath;
  const std::string& finalPath = pending.finalPath;
  // Without the replace flag the move fails on a name that exists, in any letter case; but
  // under Wine it replaces a host link that leads nowhere, which anythingAt sees.
  const std::wstring to = wide(finalPath);
  if (anythingAt(to))
    return Naming::kTaken;
  const std::wstring from = wide(tempPath);
  if (const std::optional<std::wstring> path = fullPath(from))
    takeNewFileRights(*path);
  if (MoveFileExW(from.c_str(), to.c_str(), 0) != 0)
    return Naming::kNamed;
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Naming::kTaken
                                                                     : Naming::kFailed;
}

void removeTemporary(const PendingDosFile& pending) {
  const std::string& tempPath = pending.tempPath;
  const std::optional<std::wstring> path = fullPath(wide(tempPath));
  if (!path)
    return;
  const std::wstring name = path->substr(folderOf(*path).size());
  if (const std::optional<std::wstring> folder = finalFolder(folderOf(*path)))
    removeOwnFile(*folder, name);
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
  const std::optional<std::string> host = hostPath(dosPath);
  if (!host)
    return false;
  // Opening for both reading and writing tests both rights at once; a folder fails. Wine
  // lets root write a read-only file, which Windows refuses to everyone.
  Handle file(CreateFileA(host->c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file || !isPlainFile(file.get(), info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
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

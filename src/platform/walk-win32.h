// The Windows side of walking a path: full and final paths in the form every call of the
// host takes, what names a device, and folders held open from their check until a file
// is in place.
#ifndef HARVEX_PLATFORM_WALK_WIN32_H_
#define HARVEX_PLATFORM_WALK_WIN32_H_

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harvex {

/// A handle of the host's, closed when it goes.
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

  /// Gives the handle up to its new owner.
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

  /// Closes the handle; returns false when the host reports a failure.
  bool close() {
    const bool ok = handle_ == INVALID_HANDLE_VALUE || CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE handle_;
};

/// A name as the wide functions take it, converted as the narrow ones convert theirs.
std::wstring wide(std::string_view text);

/// A name as the narrow functions give it back, converted as they convert theirs.
std::string narrow(std::wstring_view text);

/// Whether two names are the same in any letter case. The names compared are Harvex's own
/// and the DOS device names, all ASCII; any other letter is compared exactly.
bool sameNameInAnyCase(std::wstring_view a, std::wstring_view b);

/// Whether a file name is one that DOS and Windows keep for a device in every folder
/// (NUL, CON, AUX, PRN, COM1 to COM9, LPT1 to LPT9), with any extension.
bool isDeviceName(std::wstring_view name);

/// Whether Windows can hold a name that neither is empty nor ends in a dot or a space: it
/// refuses the characters <>:"|?*, a slash, a backslash and control characters, and a
/// device name is no file.
bool isFileName(std::wstring_view name);

/// The final component of a path as written: after the last separator, or after "C:".
std::wstring_view nameOf(std::wstring_view path);

/// Whether a path opens a device rather than a file: one in the device namespace
/// ("\\.\COM1") but for a drive's or a share's path there, or one whose last name is a
/// device name, in any folder.
bool namesDevice(std::wstring_view path);

/// The full path of a path, whatever the current folder becomes; one longer than MAX_PATH
/// comes in the "\\?\" form, in which every call of the host takes it. Nothing when the
/// host cannot tell it.
std::optional<std::wstring> fullPath(const std::wstring& path);

/// A name in a folder (a full path with a backslash at its end), in the form that fullPath
/// gives: "\\?\" only where the whole is longer than MAX_PATH.
std::wstring within(const std::wstring& folder, std::wstring_view name);

/// Up to and including the last backslash of a full path.
std::wstring folderOf(const std::wstring& path);

/// Whether a full path names a file in the folder (a full path with a backslash at its
/// end), whichever of them is in the "\\?\" form.
bool isIn(const std::wstring& path, const std::wstring& folder);

/// The path of the file that a name opened, every link on the way resolved, in the form
/// that fullPath gives, so that the two can be compared. A file system that cannot tell
/// (some network redirectors do not) has its names taken as they are, except a name that
/// is a link itself.
std::optional<std::wstring> resolvedPath(HANDLE file, const std::wstring& name);

/// Whether an open file is on a disk and neither a folder nor a device: a pipe, the
/// console or a device is no file to read or replace.
bool isPlainFile(HANDLE file, BY_HANDLE_FILE_INFORMATION& info);

/// Opens an existing plain file at a path with the given access, shared with every other
/// program. Returns an invalid handle when that fails, when the path names a device, which
/// is refused before anything is opened (a read of a modem's port would wait for it), and
/// when what opened is no plain file (a folder, a pipe, a device reached through a link).
Handle openPlainFile(const std::wstring& path, DWORD access, BY_HANDLE_FILE_INFORMATION& info);

/// Whether a failed call of the host failed because the path is longer than it takes.
bool isTooLong(DWORD error, std::wstring_view path);

/// Whether anything at all stands at the path, a link that leads nowhere too.
bool anythingAt(const std::wstring& path);

/// The folder's own spelling of the entry that a path names, when it has one.
std::optional<std::string> entryName(const std::wstring& path);

/// Removes the entry of this name in a held folder only when it is plainly a temporary file
/// of Harvex's own: a plain file with no other name, not read-only, and no link.
void removeOwnFile(const std::wstring& folder, const std::wstring& name);

/// Removes the temporary files that a killed run left in a held folder, in every letter
/// case: a case-sensitive folder may hold more than one.
void removeLeftovers(const std::wstring& folder, const std::wstring& tempName);

/// A folder held open, and each folder above it that may be opened, none of them sharing
/// its deletion, so that no program can rename or replace any of them while it is held.
class HeldFolder {
 public:
  /// The folder as its final path names it, with a backslash at the end.
  const std::wstring& path() const { return path_; }
  HANDLE get() const { return held_.empty() ? INVALID_HANDLE_VALUE : held_.back().get(); }

  /// Holds the folder at a full path, links on the way resolved, and every folder of its
  /// final path below the root. Returns nothing, with the host's error, when the folder
  /// cannot be held or is not the one that its final path names once every folder is held.
  static std::optional<HeldFolder> hold(const std::wstring& folder, DWORD& error);

 private:
  std::wstring path_;
  std::vector<Handle> held_;  // from the top down, the folder itself last
};

}  // namespace harvex

#endif  // HARVEX_PLATFORM_WALK_WIN32_H_

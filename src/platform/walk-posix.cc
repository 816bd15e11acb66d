// The POSIX side of walking a path that another user may change, folder by folder.
#include "platform/walk-posix.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef SYS_openat2
#include <linux/openat2.h>
#endif

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

namespace harvex {

namespace {

// The symbolic links followed on one path, at most: the host's own limit.
constexpr int kMaxLinks = 40;

// A folder is opened only to be walked from and named relative to, never through a link
// at its own name; opening it so needs no right to read it, as looking into it needs none.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Puts the components of a path on the stack of those still to walk, the first on top;
// empty ones (of "//") and "." are no step.
void pushComponents(std::vector<std::string>& todo, std::string_view path) {
  const std::size_t first = todo.size();
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view name = path.substr(at, end - at);
    if (!name.empty() && name != ".")
      todo.emplace_back(name);
    at = end + 1;
  }
  std::reverse(todo.begin() + static_cast<std::ptrdiff_t>(first), todo.end());
}

// In a folder that anyone but its owner may write (its group or others have the write
// bit, sticky or not), anyone of them may plant a link where Harvex writes. The link is
// followed only when it belongs to the user who follows it or to the folder's owner, as
// the host itself follows one in a sticky folder, whatever the host's own setting says.
bool mayFollow(int folder, const struct stat& link) {
  struct stat st;
  if (::fstat(folder, &st) != 0)
    return false;
  const bool shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return !shared || link.st_uid == ::geteuid() || link.st_uid == st.st_uid;
}

// The folders walked so far, each held open from the one before: the last is the one the
// walk stands in. ".." goes back to the folder held before, so that it is the folder that
// was walked through, whatever has been moved since.
class Trail {
 public:
  Trail() = default;
  Trail(const Trail&) = delete;
  Trail& operator=(const Trail&) = delete;
  ~Trail() { leave(0); }

  // Starts at the root or at the current folder; false when that cannot be opened.
  bool start(bool fromRoot) {
    leave(0);
    const int fd = ::open(fromRoot ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      return false;
    hold(fd, fromRoot ? "/" : "");
    return true;
  }

  void hold(int fd, std::string name) {
    held_.push_back(fd);
    names_.push_back(std::move(name));
  }

  int here() const { return held_.back(); }

  // Steps back to the folder before; at the root it stays there, and from the folder where
  // a relative walk began it goes on to that folder's parent.
  bool climb() {
    if (held_.size() > 1 && names_.back() != "..") {
      leave(held_.size() - 1);
      return true;
    }
    if (names_.size() == 1 && names_.front() == "/")
      return true;
    const int fd = ::openat(here(), "..", kFolderFlags);
    if (fd < 0)
      return false;
    hold(fd, "..");
    return true;
  }

  // The folder as walked: "" for the current folder, else ending in "/".
  std::string path() const {
    std::string path;
    for (const std::string& name : names_) {
      path += name;
      if (!path.empty() && path.back() != '/')
        path += '/';
    }
    return path;
  }

  // Gives the folder the walk stands in to the caller, closing the rest.
  int release() {
    const int fd = held_.back();
    held_.pop_back();
    names_.pop_back();
    leave(0);
    return fd;
  }

 private:
  void leave(std::size_t keep) {
    while (held_.size() > keep) {
      ::close(held_.back());
      held_.pop_back();
      names_.pop_back();
    }
  }

  std::vector<int> held_;
  std::vector<std::string> names_;
};

// Where no link stands on the way to the folder of a path without "..", the host opens it
// in one call that refuses every link; the walk then starts there. Returns false where it
// does not take that way, leaving the walk to go folder by folder.
bool openWholeFolder(Trail& trail, const std::string& folder, int& error) {
#ifdef SYS_openat2
  struct open_how how {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd =
      ::syscall(SYS_openat2, AT_FDCWD, folder.empty() ? "." : folder.c_str(), &how, sizeof how);
  if (fd >= 0) {
    trail.hold(static_cast<int>(fd), folder);
    return true;
  }
  // A folder missing or closed on the way comes before any link, or there would be none.
  error = errno;
  return error == ENOENT || error == ENOTDIR || error == EACCES || error == ENAMETOOLONG;
#else
  (void)trail;
  (void)folder;
  (void)error;
  return false;
#endif
}

}  // namespace

Walk walkPath(const std::string& path, WalkedPath& walked) {
  walked = WalkedPath{};
  std::vector<std::string> todo;
  pushComponents(todo, path);
  Trail trail;
  const bool fromRoot = path.starts_with('/');
  // The quick way needs the last component to be the last name: no "/" or "." after it.
  const std::size_t slash = path.find_last_of('/');
  const std::string_view last =
      std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  const bool quick =
      !last.empty() && last != "." && std::find(todo.begin(), todo.end(), "..") == todo.end();
  int error = 0;
  if (quick &&
      openWholeFolder(trail, slash == std::string::npos ? "" : path.substr(0, slash + 1), error)) {
    if (error != 0) {
      errno = error;
      return Walk::kNoFolder;
    }
    todo.resize(1);  // the last name, which the walk still judges
  } else if (!trail.start(fromRoot)) {
    return Walk::kNoFolder;
  }
  int links = 0;
  std::string name = ".";
  while (!todo.empty()) {
    name = std::move(todo.back());
    todo.pop_back();
    if (name == "..") {
      if (!trail.climb())
        return Walk::kNoFolder;
      name = ".";
      continue;
    }
    struct stat st;
    if (!todo.empty()) {
      const int fd = ::openat(trail.here(), name.c_str(), kFolderFlags);
      if (fd >= 0) {
        trail.hold(fd, name);
        name = ".";
        continue;
      }
      // A link opened without following it is no folder.
      if ((errno != ENOTDIR && errno != ELOOP) ||
          ::fstatat(trail.here(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISLNK(st.st_mode)) {
        if (errno == ELOOP || errno == 0)
          errno = ENOTDIR;
        return Walk::kNoFolder;
      }
    } else if (::fstatat(trail.here(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A name longer than the folder holds is not there; whoever makes it is told.
      if (errno != ENOENT && errno != ENAMETOOLONG)
        return Walk::kNoFolder;
      break;
    } else if (!S_ISLNK(st.st_mode)) {
      walked.found = true;
      walked.st = st;
      break;
    }
    // A link: its target is walked from the folder that holds it, or from the root.
    if (++links > kMaxLinks || !mayFollow(trail.here(), st))
      return Walk::kRefused;
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(trail.here(), name.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
      return Walk::kRefused;
    const std::string_view text(target, static_cast<std::size_t>(length));
    if (text.front() == '/' && !trail.start(true))
      return Walk::kNoFolder;
    pushComponents(todo, text);
    name = ".";
  }
  if (name == "." && ::fstatat(trail.here(), ".", &walked.st, 0) == 0)
    walked.found = true;
  walked.folderPath = trail.path();
  walked.name = std::move(name);
  walked.folder = trail.release();
  return Walk::kWalked;
}

void closeWalked(WalkedPath& walked) {
  if (walked.folder >= 0)
    ::close(walked.folder);
  walked.folder = -1;
}

}  // namespace harvex

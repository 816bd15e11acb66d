// The POSIX side of walking a path that another user may change: each folder judged is
// held open, and what follows is done relative to the last one.
#ifndef HARVEX_PLATFORM_WALK_POSIX_H_
#define HARVEX_PLATFORM_WALK_POSIX_H_

#include <sys/stat.h>

#include <string>

namespace harvex {

/// A path walked to its last name: the folder that holds the name, open, and the name.
struct WalkedPath {
  int folder = -1;         // the folder that holds `name`, open for use with the *at calls
  std::string folderPath;  // that folder as walked, without links: "" or ending in "/"
  std::string name;        // the last name, not a link that was followed
  bool found = false;      // whether `name` stands in the folder; `st` is then its lstat
  struct stat st {};
};

/// How a walk ended.
enum class Walk {
  kWalked,    // the folder is open; the name may or may not stand in it
  kNoFolder,  // a folder of the path cannot be reached: errno tells why (ENOENT, EACCES...)
  kRefused,   // a link that may not be followed, a loop or a longer chain, an unreadable link
};

/// Walks a path one folder at a time from the root or the current folder, each opened
/// from the one before and never through a link; a link met on the way, a folder's or the
/// last name's, is read and its target walked the same way, but only where the host would
/// follow it for the user running Harvex: in a folder that anyone but its owner may write,
/// only a link of that user's or of the folder's owner, 40 links at most in all. On
/// kWalked the caller owns `walked.folder` and closes it (closeWalked); otherwise nothing
/// is left open.
Walk walkPath(const std::string& path, WalkedPath& walked);

/// Closes the folder of a walked path, if it is open.
void closeWalked(WalkedPath& walked);

}  // namespace harvex

#endif  // HARVEX_PLATFORM_WALK_POSIX_H_

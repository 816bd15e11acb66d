// The POSIX side of the host services: DOS paths with mapped drives, "\" as "/" and names in
// any letter case; the terminal for key reads.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "platform/hostpath.h"
#include "platform/platform.h"

namespace harvex {

namespace {

// A DOS path as this host names it: a mapped drive becomes its folder, and every "\" after
// it a "/". A path that holds a NUL byte names no file: the host would stop at the NUL and
// take the shorter name, which is another file.
std::optional<HostPath> hostPath(const std::string& dosPath) {
  if (dosPath.find('\0') != std::string::npos)
    return std::nullopt;
  HostPath host = mapDrive(dosPath, '/');
  std::replace(host.path.begin() + static_cast<std::ptrdiff_t>(host.fixedLength), host.path.end(),
               '\\', '/');
  return host;
}

bool sameNameInAnyCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entry of a folder that is the same DOS name in another letter case; among several,
// the first in byte order, so that the choice never depends on the folder's own order.
std::optional<std::string> entryInAnyCase(const std::string& folder, std::string_view name) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr)
    return std::nullopt;
  std::optional<std::string> found;
  while (const struct dirent* entry = readdir(dir)) {
    const std::string_view candidate(entry->d_name);
    if (sameNameInAnyCase(candidate, name) && (!found || candidate < *found))
      found = std::string(candidate);
  }
  closedir(dir);
  return found;
}

// On DOS a name is the same file in any letter case. Each component after the fixed front
// is taken as written when that exists, else as the folder spells it in another case; from
// the first component that exists in no spelling on, the rest stays as written, so that a
// new file keeps the name Harvex gives it. Only called once the path as written was found
// not to exist.
std::string pathInAnyCase(const HostPath& host) {
  const std::string& path = host.path;
  std::size_t at = host.fixedLength;
  // Most often only the file's own name is spelled otherwise: when its folder exists as
  // written, the walk starts at the name.
  const std::size_t lastSlash = path.find_last_of('/');
  if (lastSlash != std::string::npos && lastSlash > at && lastSlash + 1 < path.size() &&
      exists(path.substr(0, lastSlash)))
    at = lastSlash + 1;
  std::string resolved = path.substr(0, at);
  while (at < path.size()) {
    if (path[at] == '/') {
      resolved += '/';
      ++at;
      continue;
    }
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view name = std::string_view(path).substr(at, end - at);
    // The whole path as written is known not to exist, so its last component need not be
    // tried again as written unless a folder before it was found in another case.
    const bool mayExist = end < path.size() || resolved != path.substr(0, at);
    if (name == "." || name == ".." || (mayExist && exists(resolved + std::string(name)))) {
      resolved += name;
    } else if (const auto entry = entryInAnyCase(resolved, name)) {
      resolved += *entry;
    } else {
      return resolved + path.substr(at);
    }
    at = end;
  }
  return resolved;
}

// The last path found in another letter case, as written and as found. Run mode replaces
// its script twice, and setup opens POSTMAIL.BAT several times, so the same lookup would
// otherwise be made again each time. For the rest of the run the found file is the one that path
// names while it exists (a file of the written spelling made meanwhile by another program is not
// looked for); once it is gone, the path is looked up anew.
struct FoundPath {
  std::string written;
  std::string found;
};
FoundPath lastFound;

// Opens the path as written; only when no file of that name exists is it looked up in any
// letter case. The lookup costs nothing when the name is written as the disk has it.
int openInAnyCase(const HostPath& host, int flags) {
  int fd = -1;
  if (lastFound.written == host.path) {
    fd = ::open(lastFound.found.c_str(), flags, 0666);
    if (fd >= 0 || errno != ENOENT)
      return fd;
  }
  fd = ::open(host.path.c_str(), flags, 0666);
  if (fd >= 0 || errno != ENOENT)
    return fd;
  std::string other = pathInAnyCase(host);
  if (other == host.path) {
    errno = ENOENT;
    return -1;
  }
  fd = ::open(other.c_str(), flags, 0666);
  if (fd >= 0 && other != host.path)
    lastFound = {host.path, std::move(other)};
  return fd;
}

int openHostFile(const HostPath& host, OpenMode mode) {
  constexpr int kCommon = O_CLOEXEC;
  switch (mode) {
    case OpenMode::kRead:
      return openInAnyCase(host, O_RDONLY | kCommon);
    case OpenMode::kAppendExisting:
      return openInAnyCase(host, O_WRONLY | O_APPEND | kCommon);
  }
  return -1;
}

// Opens the file named by a DOS path; returns the descriptor, or -1.
int openDosDescriptor(const std::string& dosPath, OpenMode mode) {
  const std::optional<HostPath> host = hostPath(dosPath);
  return host ? openHostFile(*host, mode) : -1;
}

// The terminal's mode before a key is read, kept so that an interrupt or a stop can put it
// back, and the key mode, which is taken again when the program is continued.
struct termios savedMode;
struct termios keyMode;
volatile sig_atomic_t modeChanged = 0;

void restoreTerminal() {
  if (modeChanged) {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    modeChanged = 0;
  }
}

// An interrupt during a key read must not leave the terminal without echo.
void onFatalSignal(int sig) {
  restoreTerminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

// The signals that end the program while it waits for a key.
constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
constexpr std::size_t kFatalSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

// Catches the fatal signals, keeping the dispositions found in `old`. A signal that the
// caller ignores (a job started in the background ignores SIGINT) stays ignored.
void catchFatalSignals(struct sigaction (&old)[kFatalSignalCount]) {
  struct sigaction action {};
  action.sa_handler = onFatalSignal;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kFatalSignalCount; ++i) {
    sigaction(kFatalSignals[i], nullptr, &old[i]);
    if (old[i].sa_handler != SIG_IGN)
      sigaction(kFatalSignals[i], &action, nullptr);
  }
}

void restoreFatalSignals(const struct sigaction (&old)[kFatalSignalCount]) {
  for (std::size_t i = 0; i < kFatalSignalCount; ++i)
    sigaction(kFatalSignals[i], &old[i], nullptr);
}

void onStop(int);

void installStopHandler() {
  struct sigaction action {};
  action.sa_handler = onStop;
  // The read goes on after the stop instead of ending as if the input had ended.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
}

// Ctrl-Z during a key read: the shell gets the terminal back as it was before the read, and
// after fg the key mode is taken again, so that one key without Enter still answers.
void onStop(int) {
  const int savedErrno = errno;
  const bool inKeyMode = modeChanged != 0;
  if (inKeyMode)
    tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
  // Stop as the default action does; raise returns once the program is continued.
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  installStopHandler();
  if (inKeyMode)
    tcsetattr(STDIN_FILENO, TCSANOW, &keyMode);
  errno = savedErrno;
}

// Catches SIGTSTP, keeping the disposition found in `old`. A SIGTSTP that the caller
// ignores stays ignored: Ctrl-Z then does nothing, as it would without the key read.
void catchStop(struct sigaction& old) {
  sigaction(SIGTSTP, nullptr, &old);
  if (old.sa_handler != SIG_IGN)
    installStopHandler();
}

// Input that is no terminal is read a byte at a time, so that a key or a word takes only
// its own bytes and whatever follows is left to the next reader of the pipe or file. A
// terminal keeps its buffer: the rest of a typed line must not reach the shell. Output
// needs no buffer, since every console write is flushed at once; without one, the C
// library does not look at what standard output is before its first write.
struct ConsoleModes {
  ConsoleModes() {
    if (!isatty(STDIN_FILENO))
      std::setvbuf(stdin, nullptr, _IONBF, 0);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  }
};
const ConsoleModes consoleModes;

}  // namespace

std::FILE* openDosFile(const std::string& dosPath, OpenMode mode) {
  const int fd = openDosDescriptor(dosPath, mode);
  if (fd < 0)
    return nullptr;
  // A directory opens for reading on POSIX but is no file to read lines from. (Opening
  // one for writing fails by itself, so a written file costs no extra system call.)
  struct stat st;
  if (mode == OpenMode::kRead && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, mode == OpenMode::kRead ? "rb" : "ab");
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  // Whoever reads a file here reads it in large blocks into a buffer of its own, so the
  // stream needs none (and does not look up the file's block size for one).
  if (mode == OpenMode::kRead)
    std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

namespace {

// The symbolic links followed to the file that a link names, at most; the host's own limit
// for one path is of the same order.
constexpr int kMaxLinks = 40;

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The spelling of the file that a DOS path names: as written when that exists, else in
// another letter case, else the name as Harvex spells it in the folders found. `st` is
// then that name's own status (a link's, not its target's), and `found` says whether it
// exists.
std::string existingSpelling(const HostPath& host, struct stat& st, bool& found) {
  found = true;
  if (lastFound.written == host.path && lstat(lastFound.found.c_str(), &st) == 0)
    return lastFound.found;
  if (lstat(host.path.c_str(), &st) == 0)
    return host.path;
  std::string other = pathInAnyCase(host);
  found = other != host.path && lstat(other.c_str(), &st) == 0;
  if (found)
    lastFound = {host.path, other};
  return other;
}

// The file that a symbolic link leads to, through every link on the way, with `st` and
// `found` then of that file. Any other path is its own file.
std::string followLinks(std::string path, struct stat& st, bool& found) {
  for (int i = 0; found && S_ISLNK(st.st_mode) && i < kMaxLinks; ++i) {
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
      break;
    const std::string next(target, static_cast<std::size_t>(length));
    path = next.front() == '/' ? next : folderOf(path) + next;
    found = lstat(path.c_str(), &st) == 0;
  }
  return path;
}

// Creates the temporary file afresh; one that a killed run left behind is removed first,
// whatever it holds. Returns the descriptor, or -1.
int createTemporary(const std::string& path) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags, 0666);
  if (fd < 0 && errno == EEXIST && ::unlink(path.c_str()) == 0)
    fd = ::open(path.c_str(), kFlags, 0666);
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

// Gives the temporary file the new name unless that name is taken; the host's own test
// where the file system has one, else a hard link, which fails on a name that exists.
bool renameIfFree(const std::string& from, const std::string& to, bool& nameTaken) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno == EINVAL || errno == ENOSYS) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return true;
    }
  }
  nameTaken = errno == EEXIST;
  return false;
}

}  // namespace

bool replaceDosFile(const std::string& dosPath, std::string_view tempName, std::string_view bytes) {
  const std::optional<HostPath> host = hostPath(dosPath);
  if (!host)
    return false;
  struct stat st;
  bool found = false;
  std::string spelling = existingSpelling(*host, st, found);
  const std::string target = followLinks(std::move(spelling), st, found);
  const std::string temporary = folderOf(target) + std::string(tempName);
  const int fd = createTemporary(temporary);
  if (fd < 0)
    return false;
  // A file system without POSIX permissions (a FAT disk) refuses the change and gives
  // every file the same bits anyway, so a refusal is no failure.
  if (found)
    (void)::fchmod(fd, st.st_mode & 07777);
  const bool written = writeAll(fd, bytes);
  if (::close(fd) == 0 && written && ::rename(temporary.c_str(), target.c_str()) == 0)
    return true;
  ::unlink(temporary.c_str());
  return false;
}

bool createPendingDosFile(PendingDosFile& pending, const std::string& dosPath,
                          std::string_view tempName) {
  const std::optional<HostPath> host = hostPath(dosPath);
  if (!host || exists(host->path))
    return false;
  std::string target = pathInAnyCase(*host);
  if (target != host->path && exists(target))
    return false;
  std::string temporary = folderOf(target) + std::string(tempName);
  const int fd = createTemporary(temporary);
  if (fd < 0)
    return false;
  pending.file = fdopen(fd, "wb");
  if (pending.file == nullptr) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  }
  pending.tempPath = std::move(temporary);
  pending.finalPath = std::move(target);
  return true;
}

bool finishPendingDosFile(PendingDosFile& pending, bool& nameTaken) {
  nameTaken = false;
  if (pending.file == nullptr)
    return false;
  bool ok = closeWrittenFile(pending.file);
  pending.file = nullptr;
  if (ok) {
    // The host compares names exactly; on DOS another letter case is the same name.
    const std::string folder = folderOf(pending.finalPath);
    const std::string name = pending.finalPath.substr(folder.size());
    nameTaken = entryInAnyCase(folder, name).has_value();
    ok = !nameTaken && renameIfFree(pending.tempPath, pending.finalPath, nameTaken);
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
    ::unlink(pending.tempPath.c_str());
  pending.tempPath.clear();
}

bool truncateDosFile(const std::string& dosPath, std::uint64_t length) {
  // Opened as any file of Harvex is, the name finds the very file that was written.
  std::FILE* file = openDosFile(dosPath, OpenMode::kAppendExisting);
  if (file == nullptr)
    return false;
  const bool cut = length <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
                   ::ftruncate(fileno(file), static_cast<off_t>(length)) == 0;
  return std::fclose(file) == 0 && cut;
}

bool readDosFileToUpdate(const std::string& dosPath, std::string& bytes) {
  bytes.clear();
  const std::optional<HostPath> host = hostPath(dosPath);
  // Opening for both reading and writing tests both rights at once; a directory fails.
  const int fd = host ? openInAnyCase(*host, O_RDWR | O_CLOEXEC) : -1;
  if (fd < 0)
    return false;
  constexpr std::size_t kChunk = 1 << 16;
  bool ok = true;
  for (;;) {
    const std::size_t have = bytes.size();
    bytes.resize(have + kChunk);
    const ssize_t count = ::read(fd, bytes.data() + have, kChunk);
    if (count < 0 && errno == EINTR) {
      bytes.resize(have);
      continue;
    }
    bytes.resize(have + static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
    if (count <= 0) {
      ok = count == 0;
      break;
    }
  }
  ::close(fd);
  if (!ok)
    bytes.clear();
  return ok;
}

bool writeDosFileAt(const std::string& dosPath, std::uint64_t offset, std::string_view bytes) {
  const std::optional<HostPath> host = hostPath(dosPath);
  if (!host || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return false;
  const int fd = openInAnyCase(*host, O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  // One write, never a loop of them: a short write is a failure that the caller takes
  // back, not something to finish in pieces that a crash could split. A signal that
  // came before any byte was written leaves nothing to split.
  ssize_t count;
  do
    count = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  while (count < 0 && errno == EINTR);
  const bool ok = count >= 0 && static_cast<std::size_t>(count) == bytes.size();
  return ::close(fd) == 0 && ok;
}

int readKey() {
  std::fflush(stdout);
  int key = EOF;
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &savedMode) == 0) {
    struct sigaction oldActions[kFatalSignalCount];
    struct sigaction oldStop;
    catchFatalSignals(oldActions);
    catchStop(oldStop);
    keyMode = savedMode;
    keyMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keyMode.c_cc[VMIN] = 1;
    keyMode.c_cc[VTIME] = 0;
    // A stop handler that sees the flag must find the key mode complete.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    modeChanged = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &keyMode);
    key = std::getchar();
    // A stop while the mode is put back would take the key mode again after it: one that
    // comes now waits until the default action is back, and then simply stops.
    sigset_t stop;
    sigset_t mask;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_BLOCK, &stop, &mask);
    restoreTerminal();
    sigaction(SIGTSTP, &oldStop, nullptr);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    restoreFatalSignals(oldActions);
  } else {
    key = std::getchar();
  }
  if (key != EOF) {
    const char echo = static_cast<char>(key);
    consoleWrite(std::string_view(&echo, 1));
  }
  return key;
}

void clearScreen() {
  if (isatty(STDOUT_FILENO))
    consoleWrite("\x1b[H\x1b[2J");
}

std::string ownProgramPath(const char* argv0) {
  const std::string given = argv0 != nullptr ? argv0 : "";
  if (given.find_first_of("\\/") != std::string::npos)
    return given;
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0)
    return given;
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace harvex

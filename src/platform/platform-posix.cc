// The POSIX side of the host services: DOS paths map onto the host's with "\" as "/".
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace harvex {

namespace {

std::string hostPath(const std::string& dosPath) {
  std::string path = dosPath;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The terminal's mode while a key is read, kept so that an interrupt can put it back.
struct termios savedMode;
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

// The files opened with kCreateOrEmpty that are still open: closeDosFile cuts these.
std::vector<std::FILE*> rewrittenFiles;

}  // namespace

std::FILE* openDosFile(const std::string& dosPath, OpenMode mode) {
  const std::string path = hostPath(dosPath);
  int flags = 0;
  const char* fmode = "rb";
  switch (mode) {
    case OpenMode::kRead:
      flags = O_RDONLY;
      fmode = "rb";
      break;
    case OpenMode::kCreateOrEmpty:
      // An existing file is written over and cut to its new length when it is closed.
      // Emptying it here would free its blocks only for the new text to take new ones,
      // and some file systems (ext4 among them) then write the file out at the close:
      // with the placeholder and the header, that was most of a run's time. A run killed
      // before the placeholder's close leaves the old script, or "exit 0" in front of it.
      flags = O_WRONLY | O_CREAT;
      fmode = "wb";
      break;
    case OpenMode::kCreateExclusive:
      flags = O_WRONLY | O_CREAT | O_EXCL;
      fmode = "wb";
      break;
    case OpenMode::kAppendExisting:
      flags = O_WRONLY | O_APPEND;
      fmode = "ab";
      break;
  }
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0)
    return nullptr;
  // A directory opens for reading on POSIX but is no file to read lines from. (Opening
  // one for writing fails by itself, so a written file costs no extra system call.)
  struct stat st;
  if (mode == OpenMode::kRead && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, fmode);
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  // Whoever reads a file here reads it in large blocks into a buffer of its own, so the
  // stream needs none (and does not look up the file's block size for one).
  if (mode == OpenMode::kRead)
    std::setvbuf(file, nullptr, _IONBF, 0);
  // A stream of the same address left behind by a plain fclose is another file.
  std::erase(rewrittenFiles, file);
  if (mode == OpenMode::kCreateOrEmpty)
    rewrittenFiles.push_back(file);
  return file;
}

bool closeDosFile(std::FILE* file) {
  bool ok = std::fflush(file) == 0;
  // The cut falls where the host put the last byte it took, so a failed write leaves no
  // byte of the old text behind the new ones either. A device or a pipe has no length to
  // cut.
  const auto rewritten = std::find(rewrittenFiles.begin(), rewrittenFiles.end(), file);
  if (rewritten != rewrittenFiles.end()) {
    rewrittenFiles.erase(rewritten);
    const int fd = fileno(file);
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end >= 0 && ftruncate(fd, end) != 0 && errno != EINVAL)
      ok = false;
  }
  return std::fclose(file) == 0 && ok;
}

bool removeDosFile(const std::string& dosPath) {
  return ::unlink(hostPath(dosPath).c_str()) == 0;
}

int readKey() {
  std::fflush(stdout);
  int key = EOF;
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &savedMode) == 0) {
    struct sigaction oldActions[kFatalSignalCount];
    catchFatalSignals(oldActions);
    struct termios raw = savedMode;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    modeChanged = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    key = std::getchar();
    restoreTerminal();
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

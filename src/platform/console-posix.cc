// The POSIX side of the console: the terminal for key reads, the screen, and the
// program's own path.
#include <limits.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/console-host.h"
#include "platform/console.h"

namespace harvex {

namespace {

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

std::optional<int> readTerminalKey() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedMode) != 0)
    return std::nullopt;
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
  const int key = std::getchar();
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
  return key;
}

// A terminal edits its lines itself (canonical mode), and its line is read as a stream.
std::optional<std::string> readTerminalLine() {
  return std::nullopt;
}

bool outputIsTerminal() {
  return isatty(STDOUT_FILENO) != 0;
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

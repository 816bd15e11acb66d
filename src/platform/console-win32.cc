// The Windows side of the console: the Win32 console for key reads and the screen, the
// standard streams' modes, Ctrl-C, and the program's own path.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/console-host.h"
#include "platform/console.h"

namespace harvex {

namespace {

// Room for the longest path GetModuleFileNameA may return, grown on demand up to this.
constexpr DWORD kMaxModulePath = 32768;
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
}  // namespace

std::optional<int> readTerminalKey() {
  if (!isConsole(STD_INPUT_HANDLE))
    return std::nullopt;
  return readConsoleKey(GetStdHandle(STD_INPUT_HANDLE));
}

// The console edits its lines itself, and its line is read as a stream.
std::optional<std::string> readTerminalLine() {
  return std::nullopt;
}

bool outputIsTerminal() {
  return isConsole(STD_OUTPUT_HANDLE);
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

// The DOS program's start and end: the command line and the environment taken from DOS,
// static objects made and destroyed, the exit status given to DOS as its errorlevel; and
// what the C++ library expects of its runtime where it cannot go on.
#include "dosrt/runtime-dos.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>

// The linker script's bounds of the table of static constructors.
extern "C" void (*__init_array_start[])();
extern "C" void (*__init_array_end[])();

// The program's own main, which C++ does not let the runtime call by its name.
extern "C" int harvexMain(int argc, char** argv) __asm__("main");

#ifdef HARVEX_DOS_MEMORY_REPORT
// The linker script's bottom of the stack's reserve, and the top of the stack.
extern "C" char __heap_end[];
extern "C" char STACK_TOP[];
#endif

namespace harvex {

#ifdef HARVEX_DOS_MEMORY_REPORT
std::size_t heapPeakBytes();
#endif

namespace {

// Where the PSP keeps the environment's segment, and the command tail.
constexpr std::uint16_t kEnvironmentSegment = 0x2C;
constexpr std::uint16_t kCommandTail = 0x80;
constexpr std::size_t kMostArguments = 64;
// DOS keeps the environment within 32 KB.
constexpr std::uint16_t kMostEnvironmentBytes = 0x8000;

char* environment = nullptr;  // the block, copied: "NAME=value" strings, then an empty one
const char* programPath = "";
char commandTail[128];
char* arguments[kMostArguments + 1];

// The destructors of static objects, run in the reverse order of their making.
struct ExitAction {
  void (*function)(void*);
  void* argument;
};
constexpr std::size_t kMostExitActions = 32;
ExitAction exitActions[kMostExitActions];
std::size_t exitActionCount = 0;

void copyEnvironment(std::uint16_t psp) {
  const std::uint16_t segment = static_cast<std::uint16_t>(
      peekFar(psp, kEnvironmentSegment) | peekFar(psp, kEnvironmentSegment + 1) << 8);
  // The strings end with an empty one; DOS 3 puts a count and the program's path after it.
  std::uint16_t end = 0;
  while (end + 1 < kMostEnvironmentBytes &&
         (peekFar(segment, end) != 0 || peekFar(segment, static_cast<std::uint16_t>(end + 1)) != 0))
    ++end;
  std::uint16_t size = static_cast<std::uint16_t>(end + 2);
  const bool hasPath = peekFar(segment, size) == 1 && peekFar(segment, size + 1) == 0;
  if (hasPath) {
    size = static_cast<std::uint16_t>(size + 2);
    while (peekFar(segment, size) != 0 && size < kMostEnvironmentBytes)
      ++size;
    ++size;
  }
  environment = new char[size];
  for (std::uint16_t at = 0; at < size; ++at)
    environment[at] = static_cast<char>(peekFar(segment, at));
  // An environment that is empty holds one NUL only.
  if (environment[0] == '\0')
    environment[1] = '\0';
  if (hasPath)
    programPath = environment + end + 4;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// The command tail split into words at blanks, as DOS's C runtimes split it: double quotes
// keep blanks within a word, and are dropped.
int splitCommandTail(std::uint16_t psp) {
  const std::uint8_t length = peekFar(psp, kCommandTail);
  std::size_t size = 0;
  for (std::size_t at = 0; at < length && at + 1 < sizeof commandTail; ++at) {
    const char c =
        static_cast<char>(peekFar(psp, static_cast<std::uint16_t>(kCommandTail + 1 + at)));
    if (c == '\r')
      break;
    commandTail[size++] = c;
  }
  commandTail[size] = '\0';

  int count = 0;
  arguments[count++] = const_cast<char*>(programPath);
  char* in = commandTail;
  while (count < static_cast<int>(kMostArguments)) {
    while (isBlank(*in))
      ++in;
    if (*in == '\0')
      break;
    char* word = in;
    char* out = in;
    bool quoted = false;
    while (*in != '\0' && (quoted || !isBlank(*in))) {
      if (*in == '"')
        quoted = !quoted;
      else
        *out++ = *in;
      ++in;
    }
    if (*in != '\0')
      ++in;
    *out = '\0';
    arguments[count++] = word;
  }
  arguments[count] = nullptr;
  return count;
}

#ifdef HARVEX_DOS_MEMORY_REPORT
void appendNumber(char*& out, std::size_t number) {
  char digits[10];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count > 0)
    *out++ = digits[--count];
}

void appendText(char*& out, const char* text) {
  while (*text != '\0')
    *out++ = *text++;
}

// The bench build's line at the end, on handle 2: the heap's peak and the stack's, found
// as the lowest byte of the reserve that no longer holds the paint of start-dos.S.
void reportMemory() {
  const char* deepest = __heap_end;
  while (deepest < STACK_TOP && static_cast<unsigned char>(*deepest) == 0xA5)
    ++deepest;
  char line[64];
  char* out = line;
  appendText(out, "heap peak ");
  appendNumber(out, heapPeakBytes());
  appendText(out, ", stack peak ");
  appendNumber(out, static_cast<std::size_t>(STACK_TOP - deepest));
  appendText(out, "\r\n");
  dosWrite(2, line, static_cast<std::uint16_t>(out - line));
}
#endif

[[noreturn]] void endProgram(std::uint8_t status) {
#ifdef HARVEX_DOS_MEMORY_REPORT
  reportMemory();
#endif
  endDos(status);
}

}  // namespace

const char* dosProgramPath() {
  return programPath;
}

void endWithLine(const char* line) {
  std::uint16_t length = 0;
  while (line[length] != '\0')
    ++length;
  dosWrite(2, line, length);
  dosWrite(2, "\r\n", 2);
  endProgram(1);
}

}  // namespace harvex

// Called by the start-up code with the data segment set up and .bss cleared.
extern "C" [[noreturn]] void startDosProgram(std::uint16_t psp) {
  harvex::installDosHandlers();
  for (auto* constructor = __init_array_start; constructor != __init_array_end; ++constructor)
    (*constructor)();
  harvex::copyEnvironment(psp);
  const int argc = harvex::splitCommandTail(psp);
  exit(harvexMain(argc, harvex::arguments));
}

extern "C" {

void* __dso_handle = &__dso_handle;

// Only the program itself registers: the handle of a shared object is never looked at.
int __cxa_atexit(void (*function)(void*), void* argument, void*) {
  if (harvex::exitActionCount == harvex::kMostExitActions)
    return -1;
  harvex::exitActions[harvex::exitActionCount++] = {function, argument};
  return 0;
}

void exit(int status) noexcept {
  while (harvex::exitActionCount > 0) {
    const harvex::ExitAction& action = harvex::exitActions[--harvex::exitActionCount];
    action.function(action.argument);
  }
  harvex::endProgram(static_cast<std::uint8_t>(status));
}

void abort() noexcept {
  harvex::endWithLine("Harvex cannot go on: an internal error.");
}

char* getenv(const char* name) noexcept {
  if (harvex::environment == nullptr)
    return nullptr;
  for (char* entry = harvex::environment; *entry != '\0';) {
    const char* wanted = name;
    char* at = entry;
    while (*wanted != '\0' && *at == *wanted) {
      ++at;
      ++wanted;
    }
    if (*wanted == '\0' && *at == '=')
      return at + 1;
    while (*entry != '\0')
      ++entry;
    ++entry;
  }
  return nullptr;
}

}  // extern "C"

// The C++ library's headers call these where they would throw; built without exceptions,
// the program cannot catch them, and ends as it ends for want of memory.
namespace std {

void __throw_bad_alloc() {
  harvex::endWithLine("Out of memory.");
}

void __throw_bad_array_new_length() {
  harvex::endWithLine("Out of memory.");
}

void __throw_length_error(const char*) {
  harvex::endWithLine("Out of memory.");
}

void __throw_logic_error(const char*) {
  harvex::endWithLine("Harvex cannot go on: an internal error.");
}

void __throw_out_of_range_fmt(const char*, ...) {
  harvex::endWithLine("Harvex cannot go on: an internal error.");
}

}  // namespace std

// The DOS side's own runtime, shared by the DOS sides of the other concerns: calls of DOS
// and of the BIOS, file handles, and streams over them.
#ifndef HARVEX_DOSRT_RUNTIME_DOS_H_
#define HARVEX_DOSRT_RUNTIME_DOS_H_

#include <cstdint>
#include <cstdio>

namespace harvex {

/// The registers that a DOS or BIOS call takes and gives back; `flags` holds the carry.
struct InterruptRegisters {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
  std::uint32_t esi = 0;
  std::uint32_t edi = 0;
  std::uint32_t flags = 0;
};

extern "C" {
/// Calls DOS (int 21h), every other register kept.
void callDos(InterruptRegisters* registers);
/// Calls the BIOS's video services (int 10h), every other register kept.
void callBiosVideo(InterruptRegisters* registers);
/// Reads one byte of another segment (the PSP, the environment, the BIOS's data).
std::uint8_t peekFar(std::uint16_t segment, std::uint16_t offset);
/// Puts Harvex's Ctrl-C, Ctrl-Break and critical-error handlers in place.
void installDosHandlers();
/// Whether Ctrl-Break was pressed since the start (the BIOS told Harvex's handler).
std::uint8_t ctrlBreakPressed();
/// Puts the BIOS's Ctrl-Break vector back and ends the program with this status.
[[noreturn]] void endDos(std::uint8_t status);
/// Shows ^C and a line end on the screen, as DOS shows a break, and ends the program with
/// status 1.
[[noreturn]] void endWithBreak();
}

/// A DOS call's outcome: its AX (or the error code), and whether it failed (carry set).
struct DosResult {
  std::uint16_t ax = 0;
  bool failed = false;
};

/// Calls DOS with these registers and gives its outcome; the registers hold what DOS gave.
DosResult dos(InterruptRegisters& registers);

// DOS's error codes that Harvex tells apart.
inline constexpr std::uint16_t kDosFileNotFound = 2;
inline constexpr std::uint16_t kDosPathNotFound = 3;
inline constexpr std::uint16_t kDosAccessDenied = 5;
inline constexpr std::uint16_t kDosWriteProtected = 19;
inline constexpr std::uint16_t kDosFileExists = 80;
inline constexpr std::uint16_t kDosFailedCriticalError = 83;

/// How a file is opened by DOS (function 3Dh).
enum class DosAccess : std::uint8_t { kRead = 0, kWrite = 1, kReadWrite = 2 };

// The file calls, each one DOS function; a path is an ASCIIZ string of at most 127 bytes.
DosResult dosOpen(const char* path, DosAccess access);
DosResult dosCreateNew(const char* path);
DosResult dosClose(std::uint16_t handle);
DosResult dosRead(std::uint16_t handle, void* buffer, std::uint16_t size);
DosResult dosWrite(std::uint16_t handle, const void* bytes, std::uint16_t size);
DosResult dosSeek(std::uint16_t handle, std::uint32_t offset, std::uint8_t from);
DosResult dosDelete(const char* path);
DosResult dosRename(const char* from, const char* to);
DosResult dosAttributes(const char* path);

/// Whether a handle is a device (not a file), and whether it is the console.
bool isDevice(std::uint16_t handle);
bool isConsole(std::uint16_t handle);

/// A stream over a DOS handle that was opened; null when no stream is free (the handle is
/// then closed).
std::FILE* streamOfHandle(std::uint16_t handle);

/// Writes one line on standard error (handle 2) and ends the program with status 1: what
/// the runtime does when the program cannot go on (no memory left).
[[noreturn]] void endWithLine(const char* line);

/// The program's path as DOS gave it in the environment block, or empty (DOS before 3.0).
const char* dosProgramPath();

}  // namespace harvex

#endif  // HARVEX_DOSRT_RUNTIME_DOS_H_

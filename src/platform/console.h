// The console: messages, prompts, keys and words typed, the screen; and the program's own
// path.
#ifndef HARVEX_PLATFORM_CONSOLE_H_
#define HARVEX_PLATFORM_CONSOLE_H_

#include <string>
#include <string_view>

namespace harvex {

/// Writes text to standard output and flushes it, so that a prompt shows before a key read.
void consoleWrite(std::string_view text);

/// Writes text to standard error.
void consoleWriteError(std::string_view text);

/// Reads one key without waiting for Enter and echoes it on standard output. From a
/// terminal the key is read with line editing and echo off, and the terminal is put back
/// at once, and while the program is stopped (Ctrl-Z); from a pipe or file one byte is
/// read. Returns the key, or -1 at end of input.
int readKey();

/// Ends, when standard output is a terminal, the line of a key that ended the program, so
/// that the shell's prompt starts on a line of its own; writes nothing otherwise.
void endKeyLine();

/// Reads one word from standard input: leading blanks and line breaks are skipped, the
/// word ends at the next blank or line break. End of input gives what was read so far.
std::string readWord();

/// Clears the screen when standard output is a terminal; writes nothing otherwise.
void clearScreen();

/// The program's own path as a DOS-style path whose drive and directory are those of the
/// running executable. Uses argument 0 when it names a directory, else asks the host.
std::string ownProgramPath(const char* argv0);

}  // namespace harvex

#endif  // HARVEX_PLATFORM_CONSOLE_H_

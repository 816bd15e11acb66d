// The host calls under what the hosts share of the console: reading a key at a terminal
// and telling whether output goes to one.
#ifndef HARVEX_PLATFORM_CONSOLE_HOST_H_
#define HARVEX_PLATFORM_CONSOLE_HOST_H_

#include <optional>
#include <string>

namespace harvex {

/// Reads one key from the terminal (the console) at standard input without waiting for
/// Enter and without the host's echo; the terminal is left as it was. Returns the key, or
/// EOF at the end of input; nothing when standard input is no terminal, which is then read
/// as a stream.
std::optional<int> readTerminalKey();

/// Reads one line typed at the terminal where Harvex edits it itself (DOS's console, whose
/// line input a DOS emulator may not edit): each key echoed, Backspace taking the last one
/// back, Enter ending the line, which comes without its line end. Nothing where standard
/// input is no such terminal, which is then read as a stream.
std::optional<std::string> readTerminalLine();

/// Whether standard output is the terminal (the console).
bool outputIsTerminal();

}  // namespace harvex

#endif  // HARVEX_PLATFORM_CONSOLE_HOST_H_

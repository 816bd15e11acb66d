// Ending the program on a fault: the message block and exit status 1.
#ifndef HARVEX_BASE_FAULT_H_
#define HARVEX_BASE_FAULT_H_

#include <string>
#include <vector>

namespace harvex {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFault = 1;

/// Prints the problem lines, the help hint and an empty line on standard error, then
/// ends the program with status 1. An empty line given is left out: a line that does not
/// apply (see driveLine).
[[noreturn]] void failWithMessage(const std::vector<std::string>& lines);

/// Prints the lines on standard error, but for empty ones, and nothing more: a word to the
/// user that ends nothing.
void tellUser(const std::vector<std::string>& lines);

/// The line that says which folder a path's drive is, for a message that says a file or
/// folder on it is not there, so that a drive setting naming the wrong folder is seen at
/// once: empty for a path without a drive, and where drives are real.
std::string driveLine(const std::string& dosPath);

/// Ends the program with the message block that names the setting to mend when a DOS path
/// is on a drive that Harvex cannot reach (its HARVEX_DRIVE_ setting unset, or naming no
/// folder); returns when the path can be tried. Called where a path is first opened.
void requireReachableDrive(const std::string& dosPath);

/// Ends the program with the given status once standard output is flushed.
[[noreturn]] void finishProgram(int status);

}  // namespace harvex

#endif  // HARVEX_BASE_FAULT_H_

// Setup mode: Icom's INI and a board's BIF in, the configuration file and POSTMAIL.BAT out.
#ifndef HARVEX_SETUP_SETUP_H_
#define HARVEX_SETUP_SETUP_H_

#include <string>
#include <string_view>

namespace harvex {

/// Runs setup for the BIF named by the second argument; the configuration file name and
/// Icom's INI name are null when not given. Never returns: ends the program itself.
[[noreturn]] void runSetup(int argumentCount, const char* bifName, const char* configName,
                           const char* iniName);

/// The pattern that matches the bulletin capture files beside Icom's capture file: its
/// drive and directory followed by "BLT-*.*".
std::string capturePattern(std::string_view capfile);

/// The packet name up to, not including, its first dot; the whole name when it has none.
std::string packetLabel(std::string_view packetName);

/// The label that a batch line defines: when its first character other than a space or a
/// tab is ":", what follows the colon up to the next space or tab; otherwise empty.
std::string_view definedLabel(std::string_view line);

/// Whether two batch labels are one label for DOS: their first 8 characters, letter case
/// aside.
bool sameBatchLabel(std::string_view a, std::string_view b);

/// Offers to append the batch lines for this board to POSTMAIL.BAT, asking for its path
/// when it is not in the current directory. Nothing is appended when the file already
/// defines the packet label, or when there is no label. Never returns: ends with status
/// 0, or 1 when the lines had to be printed for the user to add by hand.
[[noreturn]] void updatePostmail(const std::string& boardDescription,
                                 const std::string& capturePattern, const std::string& packetName,
                                 const std::string& packetLabel);

}  // namespace harvex

#endif  // HARVEX_SETUP_SETUP_H_

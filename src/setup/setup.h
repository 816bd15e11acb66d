// Setup mode: Icom's INI and a board's BIF in, the configuration file and POSTMAIL.BAT out.
#ifndef HARVEX_SETUP_SETUP_H_
#define HARVEX_SETUP_SETUP_H_

namespace harvex {

/// Runs setup for the BIF named by the second argument; the configuration file name and
/// Icom's INI name are null when not given. Never returns: ends the program itself.
[[noreturn]] void runSetup(int argumentCount, const char* bifName, const char* configName,
                           const char* iniName);

}  // namespace harvex

#endif  // HARVEX_SETUP_SETUP_H_

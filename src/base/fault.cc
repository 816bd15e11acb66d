// Ending the program on a fault.
#include "base/fault.h"

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "platform/dosnames.h"

namespace harvex {

void failWithMessage(const std::vector<std::string>& lines) {
  std::string block;
  for (const std::string& line : lines)
    block += line + "\n";
  block += "Type harvex /h for detailed help.\n\n";
  consoleWriteError(block);
  finishProgram(kExitFault);
}

void requireReachableDrive(const std::string& dosPath) {
  const std::optional<UnreachableDrive> drive = driveOutOfReach(dosPath);
  if (!drive)
    return;
  const std::string letter(1, drive->letter);
  if (drive->ownDrive) {
    failWithMessage({dosPath + " is on drive " + letter + ":, which is not there or not ready.",
                     "Please check drive " + letter + ": and try again."});
  }
  const std::string setting = driveSettingName(drive->letter);
  const std::string mend =
      "Set " + setting + " to the folder that holds drive " + letter + ": and try again.";
  // Three lines each, so that only the one with the user's path or value can pass the
  // screen's width.
  if (!drive->hasSetting) {
    failWithMessage({dosPath + " is on drive " + letter + ":,",
                     "but " + setting + " does not say which folder that is.", mend});
  }
  failWithMessage({setting + " names " + drive->setting + ",", "which is not a folder.", mend});
}

void finishProgram(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

}  // namespace harvex

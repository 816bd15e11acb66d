// Ending the program on a fault.
#include "base/fault.h"

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "platform/dosnames.h"

namespace harvex {

void failWithMessage(const std::vector<std::string>& lines) {
  std::vector<std::string> block = lines;
  block.push_back("Type harvex /h for detailed help.");
  block.push_back("");
  tellUser(block);
  finishProgram(kExitFault);
}

void tellUser(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  consoleWriteError(text);
}

std::vector<std::string> driveLines(const std::string& dosPath) {
  const std::optional<DriveInUse> drive = mappedDriveOf(dosPath);
  if (!drive)
    return {};
  const std::string letter = std::string(1, drive->letter) + ":";
  const std::string setting = driveSettingName(drive->letter);
  if (!drive->hasSetting)
    return {"Drive " + letter + " is this machine's own drive " + letter + " (no " + setting +
            " is set)."};
  return {"Drive " + letter + " is the folder " + drive->setting + " (" + setting + ")."};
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

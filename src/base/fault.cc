// Ending the program on a fault.
#include "base/fault.h"

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "platform/dosnames.h"

namespace harvex {

namespace {

// The lines that apply, each ended, for one write.
std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  // For example, {"A", "", "B"} gives "A\nB\n", and a list of only empty lines gives an empty
  // text.
  for (const std::string& line : lines) {
    if (!line.empty())
      text += line + "\n";
  }
  return text;
}

}  // namespace

void failWithMessage(const std::vector<std::string>& lines) {
  consoleWriteError(joinedLines(lines) + "Type harvex /h for detailed help.\n\n");
  finishProgram(kExitFault);
}

void tellUser(const std::vector<std::string>& lines) {
  consoleWriteError(joinedLines(lines));
}

std::string driveLine(const std::string& dosPath) {
  const std::optional<DriveInUse> drive = mappedDriveOf(dosPath);
  // The empty result is dropped by joinedLines, so callers can put this line in any message
  // without testing for a drive first.
  if (!drive)
    return {};
  std::string line = "Drive ";
  line += drive->letter;
  // With letter C set to /data this reads "Drive C: is the folder /data", then the setting's name
  // in brackets.
  if (drive->hasSetting) {
    line += ": is the folder ";
    line += drive->setting;
    line += " (";
    line += driveSettingName(drive->letter);
    line += ").";
  } else {
    line += ": is this machine's own drive ";
    line += drive->letter;
    line += ": (no ";
    line += driveSettingName(drive->letter);
    line += " is set).";
  }
  return line;
}

void requireReachableDrive(const std::string& dosPath) {
  const std::optional<UnreachableDrive> drive = driveOutOfReach(dosPath);
  if (!drive)
    return;
  const std::string letter(1, drive->letter);
  // failWithMessage does not return, so each case below can rely on the earlier ones being ruled
  // out: an own drive has no setting to mend, and the last message needs a setting to quote.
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
  // std::exit runs the atexit handlers but not the destructors of the callers' local objects, so a
  // caller must close what it holds before it ends the program here.
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

}  // namespace harvex

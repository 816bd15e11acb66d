// The program's entry: banner, choice of mode, and the run-mode sequence.
#include "driver/driver.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "base/fault.h"
#include "base/version.h"
#include "config/config.h"
#include "help/help.h"
#include "platform/console.h"
#include "script/script.h"
#include "select/bulletinset.h"
#include "select/newbulletins.h"
#include "setup/setup.h"

namespace harvex {

namespace {

// Options are whole words in any letter case: "/S" works, "-s" and "/setup" do not.
bool isOption(const char* argument, std::string_view option) {
  const std::string_view word(argument);
  // The size test comes first because std::equal takes its length from the argument alone:
  // "/setup" has six characters and would run past the two of "/s".
  return word.size() == option.size() &&
         std::equal(word.begin(), word.end(), option.begin(), [](char a, char b) {
           // Only the argument's letter is lowered, so the option must be passed in lower case.
           // The cast is needed because std::tolower is undefined for a negative char other than
           // EOF.
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

void printBanner() {
  consoleWrite(std::string("\n") + kVersionLine + " " + kAuthorCredit + "\n" + kLicenceNotice +
               "\n\n");
}

[[noreturn]] void reportBadOption() {
  consoleWriteError("You have entered an incorrect option.\nType harvex /h for detailed help.\n\n");
  finishProgram(kExitFault);
}

// The configuration comes first, as captureConfig.include is read below; no result is checked,
// since loadConfig ends the program itself on a fault.
int runMode(const std::string& configFileName, const std::string& programPath) {
  loadConfig(configFileName, programPath);
  findNewBulletins();
  // Having nothing to capture is a normal outcome: a script is still written, and the status is 0.
  if (!buildBulletinSet()) {
    writeNoNewsScript();
    return kExitSuccess;
  }
  writeScriptHeader();
  for (const std::string& bulletin : bulletinSet.members)
    writeBulletinCapture(bulletin);
  writeConferenceCaptures(captureConfig.include);
  writeScriptTrailer();
  return kExitSuccess;
}

}  // namespace

int runHarvex(int argc, char** argv) {
  printBanner();
  // argc can be 0, and then argv[0] is null, so the path is asked for with nullptr.
  const std::string programPath = ownProgramPath(argc > 0 ? argv[0] : nullptr);
  if (argc <= 1)
    return runMode("harvex.ini", programPath);
  if (isOption(argv[1], "/h"))
    showHelp();
  if (argc >= 3 && isOption(argv[1], "/s")) {
    // Names left out go in as null: "harvex /s bbs1.bif" has argc 3, so both optional ones are
    // null.
    runSetup(argc, argv[2], argc >= 4 ? argv[3] : nullptr, argc >= 5 ? argv[4] : nullptr);
  }
  if (argc >= 3 && isOption(argv[1], "/i"))
    return runMode(argv[2], programPath);
  // A "/s" or "/i" without its file name also ends here, because those tests need argc of at least
  // 3.
  reportBadOption();
}

}  // namespace harvex

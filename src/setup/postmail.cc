// The last step of setup: appending the board's batch lines to Icom's POSTMAIL.BAT.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/fault.h"
#include "config/textfile.h"
#include "platform/platform.h"
#include "setup/setup.h"

namespace harvex {

namespace {

constexpr const char* kDefaultPostmailPath = "postmail.bat";
constexpr int kTypedPathAttempts = 5;
constexpr std::size_t kMaxPathLength = 255;

// What the batch lines are made of, as setup found it in Icom's files.
struct BatchBlock {
  const std::string& description;
  const std::string& pattern;
  const std::string& packetName;
  const std::string& label;
};

// The six batch lines; the rem line about the BIF ends in a period on the screen only.
std::vector<std::string> batchLines(const BatchBlock& block, bool onScreen) {
  return {
      "rem Commands added by Tarnwick to update your mail packet.",
      "rem These are for the " + block.description + " BIF" + (onScreen ? "." : ""),
      "if not exist " + block.pattern + " goto " + block.label,
      "pkzip -a " + block.packetName + " " + block.pattern,
      "del " + block.pattern,
      ":" + block.label,
  };
}

std::string screenLines(const BatchBlock& block) {
  std::string text;
  for (const std::string& line : batchLines(block, true))
    text += line + "\n";
  return text;
}

std::FILE* openPostmail(const std::string& path) {
  // A longer path is no path that DOS could open; it is not cut to something else.
  if (path.size() > kMaxPathLength)
    return nullptr;
  return openDosFile(path, OpenMode::kAppendExisting);
}

// The length of a file open for appending, or -1 when the stream cannot tell it.
long fileLength(std::FILE* file) {
  return std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
}

// One line break comes first: it ends a last line that has none, or leaves an empty line.
bool appendBlock(std::FILE* file, const BatchBlock& block) {
  bool written = writeTextLine(file, "");
  for (const std::string& line : batchLines(block, false))
    written = written && writeTextLine(file, line);
  return closeWrittenFile(file) && written;
}

[[noreturn]] void printLinesByHand(const std::string& problem, const BatchBlock& block) {
  consoleWriteError("\n" + problem + "\n" +
                    "Please add the following lines to your POSTMAIL.BAT file\n"
                    "located in your main Icom directory.\n\n" +
                    screenLines(block) +
                    "\nYou may have to modify the directory names to work with your set up.\n");
  finishProgram(kExitFault);
}

}  // namespace

void updatePostmail(const std::string& boardDescription, const std::string& capturePattern,
                    const std::string& packetName, const std::string& packetLabel) {
  const BatchBlock block{boardDescription, capturePattern, packetName, packetLabel};
  consoleWrite(
      "\nThe setup was a success. Your POSTMAIL.BAT file must be updated\n"
      "for this program to work. Do you want me to update it (y/n)? ");
  const int key = readKey();
  if (key == 'y' || key == 'Y') {
    clearScreen();
    std::string path = kDefaultPostmailPath;
    std::FILE* file = openPostmail(path);
    for (int attempt = 0; file == nullptr && attempt < kTypedPathAttempts; ++attempt) {
      consoleWrite("\nI couldn't find " + path +
                   "\n\nPlease enter the full path name for POSTMAIL.BAT\n"
                   "(e.g. c:\\icom\\postmail.bat): ");
      path = readWord();
      file = openPostmail(path);
    }
    if (file == nullptr)
      printLinesByHand("I couldn't find " + path, block);
    // Lines that did not all reach the file must not be reported as added, nor left in it
    // part way: a goto without its label would break every later mail run.
    const long before = fileLength(file);
    if (!appendBlock(file, block)) {
      const bool restored =
          before >= 0 && truncateDosFile(path, static_cast<std::uint64_t>(before));
      printLinesByHand("I couldn't write all the lines to " + path +
                           (restored ? ", so I left it as it was."
                                     : ", and some of them may be left at its end."),
                       block);
    }
    consoleWrite("\nThe following lines were added to " + path + " :\n\n" + screenLines(block) +
                 "\nIf any of this information is wrong, please correct it.\n");
  }
  consoleWrite("\nDone!\n\n");
  finishProgram(kExitSuccess);
}

}  // namespace harvex

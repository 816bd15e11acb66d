// The last step of setup: appending the board's batch lines to Icom's POSTMAIL.BAT.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/fault.h"
#include "config/textfile.h"
#include "platform/console.h"
#include "platform/files.h"
#include "setup/setup.h"

namespace harvex {

namespace {

constexpr const char* kDefaultPostmailPath = "postmail.bat";
constexpr int kTypedPathAttempts = 5;
constexpr std::size_t kMaxPathLength = 255;
// MS-DOS tells labels apart by their first 8 characters only.
constexpr std::size_t kDosLabelLength = 8;
// The characters of a line that the search keeps at least: more than DOS reads of one.
constexpr std::size_t kMinKeptLine = 256;

// What the batch lines are made of, as setup found it in Icom's files.
struct BatchBlock {
  const std::string& description;
  const std::string& pattern;
  const std::string& packetName;
  const std::string& label;
};

// The six batch lines; the rem line about the BIF ends in a period on the screen only.
// The bulletins are deleted only when pkzip reports that it packed them.
std::vector<std::string> batchLines(const BatchBlock& block, bool onScreen) {
  return {
      "rem Commands added by Tarnwick to update your mail packet.",
      "rem These are for the " + block.description + " BIF" + (onScreen ? "." : ""),
      "if not exist " + block.pattern + " goto " + block.label,
      "pkzip -a " + block.packetName + " " + block.pattern,
      "if not errorlevel 1 del " + block.pattern,
      ":" + block.label,
  };
}

std::string screenLines(const BatchBlock& block) {
  std::string text;
  for (const std::string& line : batchLines(block, true))
    text += line + "\n";
  return text;
}

// What setup must know of POSTMAIL.BAT before anything goes into it: its labels decide
// whether the block may go in, its first Ctrl-Z where, and the bytes from that Ctrl-Z on
// are put back after the block. The file is read in blocks and never held whole.
struct PostmailScan {
  std::uint64_t size = 0;     // the file's bytes
  std::uint64_t textEnd = 0;  // where DOS stops reading it: the first Ctrl-Z, or the end
  std::string written;        // the block's bytes and then the file's from the first Ctrl-Z on
  std::size_t tailStart = 0;  // where in `written` those bytes of the file begin
  bool labelInUse = false;    // a line defines the packet label
  bool holdsBlock = false;    // the six lines stand in it one after the other
};

// Reads the file through and fills the scan. Returns false when a read fails, or when
// more follows the Ctrl-Z than this host holds: such a file is one that cannot be opened.
bool scanPostmail(DosFileUpdate& file, const std::vector<std::string>& block,
                  std::string_view label, PostmailScan& scan) {
  // A line is compared with the block's lines and its label with the packet label; no
  // more of it is needed than the longest of those (DOS itself reads 127 characters).
  std::size_t keep = kMinKeptLine;
  for (const std::string& line : block)
    keep = std::max(keep, line.size() + 1);
  DosLineReader reader;
  reader.keep = keep;
  std::size_t matched = 0;
  const auto onLine = [&](std::string_view line, bool cut) {
    if (sameBatchLabel(definedLabel(line), label))
      scan.labelInUse = true;
    // The block's first line is none of its others, so a run that breaks off can only
    // start again at this line.
    const auto same = [&](std::size_t i) { return !cut && line == block[i]; };
    matched = same(matched) ? matched + 1 : same(0) ? 1 : 0;
    if (matched == block.size()) {
      scan.holdsBlock = true;
      matched = 0;
    }
  };
  // The block and the bytes after the Ctrl-Z go into the file with one write, so they are
  // held in one string; its room is taken once, as the Ctrl-Z is met, so that it never
  // grows by doubling (and copying) what it holds where memory is short. One line break
  // comes first: it ends a last line that has none, or leaves an empty line.
  scan.written = "\r\n";
  for (const std::string& line : block)
    scan.written += line + "\r\n";
  scan.tailStart = scan.written.size();
  std::vector<char> buffer(kUpdateBlockSize);
  for (;;) {
    const std::int64_t count = readDosFileToUpdate(file, buffer.data(), buffer.size());
    if (count < 0)
      return false;
    if (count == 0)
      break;
    std::string_view bytes(buffer.data(), static_cast<std::size_t>(count));
    scan.size += bytes.size();
    if (!reader.stopped) {
      const std::size_t text = readDosLines(reader, bytes, onLine);
      scan.textEnd += text;
      bytes.remove_prefix(text);
    }
    const std::size_t held = scan.written.size() - scan.tailStart;
    if (held + bytes.size() > kMaxHeldTail)
      return false;
    if (held == 0 && !bytes.empty())
      scan.written.reserve(scan.tailStart + kMaxHeldTail);
    scan.written.append(bytes);
  }
  endDosLines(reader, onLine);
  return true;
}

// Opens the file and reads it through; it stays open, and the block goes in through the
// same handle.
bool readPostmail(DosFileUpdate& file, const std::string& path,
                  const std::vector<std::string>& block, std::string_view label,
                  PostmailScan& scan) {
  scan = PostmailScan{};
  // A longer path is no path that DOS could open; it is not cut to something else.
  if (path.size() > kMaxPathLength || !openDosFileToUpdate(file, path))
    return false;
  if (scanPostmail(file, block, label, scan))
    return true;
  closeDosFileToUpdate(file);
  return false;
}

// Whether the file reads back from where the block went in exactly as it was: the same
// bytes up to the same end. A take-back whose last step failed may still have left it so
// (a write that reached no byte), and then the user must not be told that it changed.
bool readsBackAsItWas(DosFileUpdate& file, const PostmailScan& scan) {
  if (!seekDosFileToUpdate(file, scan.textEnd))
    return false;
  std::string_view tail = std::string_view(scan.written).substr(scan.tailStart);
  const std::unique_ptr<char[]> buffer(new char[kUpdateBlockSize]);
  for (std::uint64_t at = scan.textEnd;;) {
    const std::int64_t count = readDosFileToUpdate(file, buffer.get(), kUpdateBlockSize);
    if (count < 0)
      return false;
    if (count == 0)
      return at == scan.size && tail.empty();
    const std::string_view bytes(buffer.get(), static_cast<std::size_t>(count));
    if (tail.substr(0, bytes.size()) != bytes)
      return false;
    tail.remove_prefix(bytes.size());
    at += bytes.size();
  }
}

[[noreturn]] void finish() {
  consoleWrite("\nDone!\n\n");
  finishProgram(kExitSuccess);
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

std::string_view definedLabel(std::string_view line) {
  const std::size_t colon = line.find_first_not_of(" \t");
  if (colon == std::string_view::npos || line[colon] != ':')
    return {};
  const std::string_view rest = line.substr(colon + 1);
  return rest.substr(0, rest.find_first_of(" \t"));
}

bool sameBatchLabel(std::string_view a, std::string_view b) {
  a = a.substr(0, kDosLabelLength);
  b = b.substr(0, kDosLabelLength);
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

void updatePostmail(const std::string& boardDescription, const std::string& capturePattern,
                    const std::string& packetName, const std::string& packetLabel) {
  const BatchBlock block{boardDescription, capturePattern, packetName, packetLabel};
  consoleWrite(
      "\nThe setup was a success. Your POSTMAIL.BAT file must be updated\n"
      "for this program to work. Do you want me to update it (y/n)? ");
  const int key = readKey();
  if (key != 'y' && key != 'Y')
    finish();
  clearScreen();
  // Without a label the block cannot work: pkzip would take the pattern for its packet and
  // pack nothing, and the del after it would remove every bulletin.
  if (packetLabel.empty())
    printLinesByHand("The BIF gives no packet name, so these lines need one before they can work.",
                     block);
  std::string path = kDefaultPostmailPath;
  const std::vector<std::string> lines = batchLines(block, false);
  PostmailScan scan;
  DosFileUpdate file;
  bool found = readPostmail(file, path, lines, packetLabel, scan);
  for (int attempt = 0; !found && attempt < kTypedPathAttempts; ++attempt) {
    consoleWrite("\nI couldn't find " + path +
                 "\n\nPlease enter the full path name for POSTMAIL.BAT\n"
                 "(e.g. c:\\icom\\postmail.bat): ");
    path = readWord();
    found = readPostmail(file, path, lines, packetLabel, scan);
  }
  if (!found)
    printLinesByHand("I couldn't find " + path, block);

  // DOS takes the first line that defines a label, so a second block with a label already
  // defined would jump back into the first one (or into the user's lines) for ever.
  if (scan.labelInUse) {
    closeDosFileToUpdate(file);
    // The lines printed keep the label, so pasted as they are they would make that loop.
    if (!scan.holdsBlock)
      printLinesByHand("I didn't change " + path + ": it already uses the label " + packetLabel +
                           ".\nGive the block a label of its own (its goto and label lines), "
                           "then add it.",
                       block);
    consoleWrite("\n" + path + " already holds these lines:\n\n" + screenLines(block) +
                 "\nIf any of this information is wrong, please correct it.\n");
    finish();
  }

  // The block goes in at the first Ctrl-Z, where DOS stops reading, and the Ctrl-Z and all
  // after it follow the block. Lines that did not all reach the file must not be reported
  // as added, nor left in it part way: a goto without its label would break every later
  // mail run. So the block goes in with one write, and a failed one is taken back.
  const std::string_view tail = std::string_view(scan.written).substr(scan.tailStart);
  const bool written = writeDosFileAt(file, scan.textEnd, scan.written);
  bool restored = false;
  if (!written) {
    restored = (tail.empty() || writeDosFileAt(file, scan.textEnd, tail)) &&
               truncateDosFile(file, scan.size);
    // A take-back whose last step failed may have left the file as it was all the same.
    restored = restored || readsBackAsItWas(file, scan);
  }
  // A close that reports lost bytes leaves no handle to take them back through.
  const bool closed = closeDosFileToUpdate(file);
  if (!written || !closed) {
    printLinesByHand("I couldn't write all the lines to " + path +
                         (restored && closed ? ", so I left it as it was."
                                             : ",\nand some of them may be left at its end."),
                     block);
  }
  consoleWrite("\nThe following lines were added to " + path + " :\n\n" + screenLines(block) +
               "\nIf any of this information is wrong, please correct it.\n");
  finish();
}

}  // namespace harvex

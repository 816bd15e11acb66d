// The DOS side of the console: keys read through DOS, the screen cleared through the BIOS,
// and the program's own path from its environment block.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "dosrt/runtime-dos.h"
#include "platform/console-host.h"
#include "platform/console.h"

namespace harvex {

namespace {

constexpr std::uint16_t kStandardInput = 0;
constexpr std::uint16_t kStandardOutput = 1;

// The BIOS's data: the number of the last text row (EGA and later; 0 before them).
constexpr std::uint16_t kBiosDataSegment = 0x40;
constexpr std::uint16_t kLastRowOffset = 0x84;
constexpr std::uint8_t kRowsBeforeEga = 25;
constexpr std::uint8_t kNormalAttribute = 0x07;

// The keys that the console's line is edited with, and the longest line it takes: a DOS
// path is at most 127 bytes.
constexpr int kCtrlC = 0x03;
constexpr int kBackspace = 0x08;
constexpr int kEnter = 0x0D;
constexpr int kFirstPrintable = 0x20;
constexpr std::size_t kLongestLine = 127;

// One key from the console, by function 07h: no Enter, no echo, and no break handled by
// DOS, so that a break is Harvex's own on every DOS. Ctrl-C comes as the key 03h.
// Ctrl-Break goes to Harvex's handler of int 1Bh, and the BIOS then puts the key 0 (and
// the scan code 0) in the buffer, which ends the wait: a Ctrl-Break pressed during the
// wait, or since the last key, is the same break.
int readConsoleKey() {
  InterruptRegisters r;
  r.eax = 0x0700;
  dos(r);
  const int key = static_cast<std::uint8_t>(r.eax);
  // An extended key (an arrow, a function key) comes as 0 and then its scan code, which is
  // read, so that it never answers the next question (nor, after a break, the next
  // program).
  if (key == 0) {
    r.eax = 0x0700;
    dos(r);
  }
  // A break typed at the console ends the program at once with status 1.
  if (key == kCtrlC || ctrlBreakPressed() != 0)
    endWithBreak();
  return key;
}

}  // namespace

// Input from a file or a device other than the console is read as a stream, so that its
// end is seen (function 07h would wait at it).
std::optional<int> readTerminalKey() {
  if (!isConsole(kStandardInput))
    return std::nullopt;
  return readConsoleKey();
}

// DOSBox's line input from the console neither takes Backspace nor ends at Ctrl-C, so the
// line is edited here, the same on DOS and in every emulator.
std::optional<std::string> readTerminalLine() {
  if (!isConsole(kStandardInput))
    return std::nullopt;
  std::string line;
  for (;;) {
    const int key = readConsoleKey();
    if (key == kEnter) {
      consoleWrite("\n");
      return line;
    }
    if (key == kBackspace) {
      if (!line.empty()) {
        line.pop_back();
        consoleWrite("\b \b");
      }
    } else if (key >= kFirstPrintable && line.size() < kLongestLine) {
      line += static_cast<char>(key);
      consoleWrite(std::string_view(&line.back(), 1));
    }
  }
}

bool outputIsTerminal() {
  return isConsole(kStandardOutput);
}

// The window of the whole screen is scrolled clear, and the cursor put at its top left.
void clearScreen() {
  if (!isConsole(kStandardOutput))
    return;
  InterruptRegisters r;
  r.eax = 0x0F00;
  callBiosVideo(&r);
  const std::uint8_t columns = static_cast<std::uint8_t>(r.eax >> 8);
  const std::uint8_t page = static_cast<std::uint8_t>(r.ebx >> 8);
  const std::uint8_t lastRow = peekFar(kBiosDataSegment, kLastRowOffset);
  const std::uint8_t rows = lastRow != 0 ? static_cast<std::uint8_t>(lastRow + 1) : kRowsBeforeEga;

  r = InterruptRegisters{};
  r.eax = 0x0600;
  r.ebx = static_cast<std::uint32_t>(kNormalAttribute) << 8;
  r.ecx = 0;
  r.edx = static_cast<std::uint32_t>(rows - 1) << 8 | static_cast<std::uint8_t>(columns - 1);
  callBiosVideo(&r);

  r = InterruptRegisters{};
  r.eax = 0x0200;
  r.ebx = static_cast<std::uint32_t>(page) << 8;
  r.edx = 0;
  callBiosVideo(&r);
}

// DOS gives the program's whole path in its environment block, which is argument 0.
std::string ownProgramPath(const char* argv0) {
  return argv0 != nullptr && *argv0 != '\0' ? std::string(argv0) : std::string(dosProgramPath());
}

}  // namespace harvex

// The DOS side of DOS names: the names are DOS's own, drive letters and letter case
// included, and DOS cuts a long name to 8.3 itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "dosrt/runtime-dos.h"
#include "platform/dosnames.h"
#include "platform/hostpath.h"

namespace harvex {

// Memory is short: a block this size is read at a time.
const std::size_t kReadBlockSize = 2048;
// The capture file's search scans each block with two string instructions (for a Ctrl-Z,
// for a byte of the marker), and the work around them is per block: blocks of 32 KB, as
// DOS programs read large files, scan a large file several times faster than blocks of
// 2 KB. Run mode holds little else meanwhile (its heap peaks at about 35 KB).
const std::size_t kScanBlockSize = std::size_t{32} << 10;

namespace {

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char upperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A drive that DOS does not have, or that is not ready (its critical error answered
// "Fail"), gives no free space: function 36h returns FFFFh.
bool driveIsReady(char letter) {
  InterruptRegisters r;
  r.eax = 0x3600;
  r.edx = static_cast<std::uint32_t>(upperAscii(letter) - 'A' + 1);
  dos(r);
  return static_cast<std::uint16_t>(r.eax) != 0xFFFF;
}

}  // namespace

std::optional<UnreachableDrive> driveOutOfReach(const std::string& dosPath) {
  if (dosPath.size() < 2 || !isAsciiLetter(dosPath[0]) || dosPath[1] != ':' ||
      driveIsReady(dosPath[0]))
    return std::nullopt;
  UnreachableDrive drive;
  drive.letter = upperAscii(dosPath[0]);
  drive.ownDrive = true;
  return drive;
}

// Every drive here is the machine's own, and needs no word on where it leads.
std::optional<DriveInUse> mappedDriveOf(const std::string&) {
  return std::nullopt;
}

std::FILE* openDosFile(const std::string& dosPath, OpenMode mode) {
  if (dosPath.find('\0') != std::string::npos || driveOutOfReach(dosPath))
    return nullptr;
  const bool reading = mode == OpenMode::kRead;
  const DosResult opened = dosOpen(dosPath.c_str(), reading ? DosAccess::kRead : DosAccess::kWrite);
  if (opened.failed)
    return nullptr;
  const std::uint16_t handle = opened.ax;
  // Only a file is read: a device (CON, AUX) would wait for input, or never end.
  if (reading && isDevice(handle)) {
    dosClose(handle);
    return nullptr;
  }
  if (!reading && dosSeek(handle, 0, 2).failed) {
    dosClose(handle);
    return nullptr;
  }
  return streamOfHandle(handle);
}

}  // namespace harvex

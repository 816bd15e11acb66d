// The DOS calls that the DOS side makes, one function each.
#include <cstdint>

#include "dosrt/runtime-dos.h"

namespace harvex {

namespace {

constexpr std::uint32_t kCarryFlag = 1;

// DOS takes a near pointer as an offset in DS: the whole data segment is below 64 KB.
std::uint32_t offsetOf(const void* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

std::uint32_t function(std::uint8_t number, std::uint8_t al = 0) {
  return static_cast<std::uint32_t>(number) << 8 | al;
}

}  // namespace

DosResult dos(InterruptRegisters& registers) {
  callDos(&registers);
  return {static_cast<std::uint16_t>(registers.eax), (registers.flags & kCarryFlag) != 0};
}

DosResult dosOpen(const char* path, DosAccess access) {
  InterruptRegisters r;
  r.eax = function(0x3D, static_cast<std::uint8_t>(access));
  r.edx = offsetOf(path);
  return dos(r);
}

// Function 5Bh (DOS 3.0) fails on a name that exists, where 3Ch would empty the file.
DosResult dosCreateNew(const char* path) {
  InterruptRegisters r;
  r.eax = function(0x5B);
  r.edx = offsetOf(path);
  return dos(r);
}

DosResult dosClose(std::uint16_t handle) {
  InterruptRegisters r;
  r.eax = function(0x3E);
  r.ebx = handle;
  return dos(r);
}

DosResult dosRead(std::uint16_t handle, void* buffer, std::uint16_t size) {
  InterruptRegisters r;
  r.eax = function(0x3F);
  r.ebx = handle;
  r.ecx = size;
  r.edx = offsetOf(buffer);
  return dos(r);
}

// A write of no bytes sets the file's length to where its pointer stands.
DosResult dosWrite(std::uint16_t handle, const void* bytes, std::uint16_t size) {
  InterruptRegisters r;
  r.eax = function(0x40);
  r.ebx = handle;
  r.ecx = size;
  r.edx = offsetOf(bytes);
  return dos(r);
}

DosResult dosSeek(std::uint16_t handle, std::uint32_t offset, std::uint8_t from) {
  InterruptRegisters r;
  r.eax = function(0x42, from);
  r.ebx = handle;
  r.ecx = offset >> 16;
  r.edx = offset & 0xFFFF;
  return dos(r);
}

DosResult dosDelete(const char* path) {
  InterruptRegisters r;
  r.eax = function(0x41);
  r.edx = offsetOf(path);
  return dos(r);
}

// DOS renames only to a name that is free; ES is DS already.
DosResult dosRename(const char* from, const char* to) {
  InterruptRegisters r;
  r.eax = function(0x56);
  r.edx = offsetOf(from);
  r.edi = offsetOf(to);
  return dos(r);
}

// The attributes come back in CX; AX is the error code when the call fails.
DosResult dosAttributes(const char* path) {
  InterruptRegisters r;
  r.eax = function(0x43, 0);
  r.edx = offsetOf(path);
  DosResult result = dos(r);
  if (!result.failed)
    result.ax = static_cast<std::uint16_t>(r.ecx);
  return result;
}

namespace {

constexpr std::uint16_t kDeviceBit = 0x80;
constexpr std::uint16_t kConsoleBits = 0x03;  // the console's input and output

std::uint16_t deviceInformation(std::uint16_t handle) {
  InterruptRegisters r;
  r.eax = function(0x44, 0x00);
  r.ebx = handle;
  const DosResult result = dos(r);
  return result.failed ? 0 : static_cast<std::uint16_t>(r.edx);
}

}  // namespace

bool isDevice(std::uint16_t handle) {
  return (deviceInformation(handle) & kDeviceBit) != 0;
}

bool isConsole(std::uint16_t handle) {
  const std::uint16_t information = deviceInformation(handle);
  return (information & kDeviceBit) != 0 && (information & kConsoleBits) != 0;
}

}  // namespace harvex

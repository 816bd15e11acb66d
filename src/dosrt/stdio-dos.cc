// The C streams that the program uses, over DOS handles: unbuffered, every read and write
// one DOS call or a few. Standard output and error are text, as every DOS program writes
// it: a line feed goes out as carriage return and line feed.
#include <stdio.h>

#include <cstddef>
#include <cstdint>

#include "dosrt/runtime-dos.h"

namespace harvex {

namespace {

struct DosStream {
  std::uint16_t handle = 0;
  bool open = false;
  bool error = false;
  bool text = false;  // line feeds become CR LF
  char last = 0;      // the last byte written, so that a CR LF given is not doubled
};

// DOS gives a program 20 handles; it keeps a few files open at once.
constexpr std::size_t kStreams = 8;
constexpr std::uint16_t kStandardInput = 0;
constexpr std::uint16_t kStandardOutput = 1;
constexpr std::uint16_t kStandardError = 2;

DosStream streams[kStreams] = {
    {kStandardInput, true, false, false, 0},
    {kStandardOutput, true, false, true, 0},
    {kStandardError, true, false, true, 0},
};

DosStream* streamOf(FILE* file) {
  return reinterpret_cast<DosStream*>(file);
}

FILE* fileOf(DosStream* stream) {
  return reinterpret_cast<FILE*>(stream);
}

// DOS moves at most 64 KB less one byte in a call.
constexpr std::size_t kLargestCall = 0xFFFF;

// Writes the bytes as they are; returns how many went out.
std::size_t writeBytes(DosStream& stream, const char* bytes, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    const std::size_t part = size - written < kLargestCall ? size - written : kLargestCall;
    const DosResult result =
        dosWrite(stream.handle, bytes + written, static_cast<std::uint16_t>(part));
    if (result.failed || result.ax == 0) {
      stream.error = true;
      break;
    }
    written += result.ax;
    if (result.ax < part) {
      stream.error = true;
      break;
    }
  }
  if (written > 0)
    stream.last = bytes[written - 1];
  return written;
}

// Writes text, each line feed not already after a carriage return put after one; returns
// how many of the caller's bytes went out.
std::size_t writeText(DosStream& stream, const char* bytes, std::size_t size) {
  constexpr std::size_t kChunk = 128;
  char chunk[kChunk];
  std::size_t done = 0;
  while (done < size) {
    std::size_t used = 0;
    std::size_t taken = 0;
    char last = stream.last;
    while (done + taken < size && used + 2 <= kChunk) {
      const char c = bytes[done + taken];
      if (c == '\n' && last != '\r')
        chunk[used++] = '\r';
      chunk[used++] = c;
      last = c;
      ++taken;
    }
    if (writeBytes(stream, chunk, used) < used)
      return done;
    done += taken;
  }
  return done;
}

}  // namespace

FILE* streamOfHandle(std::uint16_t handle) {
  for (DosStream& stream : streams) {
    if (!stream.open) {
      stream = DosStream{handle, true, false, false, 0};
      return fileOf(&stream);
    }
  }
  dosClose(handle);
  return nullptr;
}

}  // namespace harvex

using harvex::DosStream;

FILE* stdin = reinterpret_cast<FILE*>(&harvex::streams[0]);
FILE* stdout = reinterpret_cast<FILE*>(&harvex::streams[1]);
FILE* stderr = reinterpret_cast<FILE*>(&harvex::streams[2]);

extern "C" {

size_t fread(void* buffer, size_t size, size_t count, FILE* file) {
  DosStream& stream = *harvex::streamOf(file);
  const size_t wanted = size * count;
  size_t done = 0;
  char* bytes = static_cast<char*>(buffer);
  while (done < wanted) {
    const size_t part = wanted - done < harvex::kLargestCall ? wanted - done : harvex::kLargestCall;
    const harvex::DosResult result =
        harvex::dosRead(stream.handle, bytes + done, static_cast<uint16_t>(part));
    if (result.failed)
      stream.error = true;
    if (result.failed || result.ax == 0)
      break;
    done += result.ax;
  }
  return size == 0 ? 0 : done / size;
}

size_t fwrite(const void* buffer, size_t size, size_t count, FILE* file) {
  DosStream& stream = *harvex::streamOf(file);
  const char* bytes = static_cast<const char*>(buffer);
  const size_t wanted = size * count;
  const size_t done = stream.text ? harvex::writeText(stream, bytes, wanted)
                                  : harvex::writeBytes(stream, bytes, wanted);
  return size == 0 ? 0 : done / size;
}

int fflush(FILE* file) {
  return file != nullptr && harvex::streamOf(file)->error ? EOF : 0;
}

int ferror(FILE* file) noexcept {
  return harvex::streamOf(file)->error ? 1 : 0;
}

int fclose(FILE* file) {
  DosStream& stream = *harvex::streamOf(file);
  const bool failed = harvex::dosClose(stream.handle).failed;
  stream.open = false;
  return failed ? EOF : 0;
}

// Every stream is unbuffered already.
int setvbuf(FILE*, char*, int, size_t) noexcept {
  return 0;
}

int getchar() {
  DosStream& stream = *harvex::streamOf(stdin);
  unsigned char byte = 0;
  const harvex::DosResult result = harvex::dosRead(stream.handle, &byte, 1);
  if (result.failed)
    stream.error = true;
  return result.failed || result.ax == 0 ? EOF : byte;
}

}  // extern "C"

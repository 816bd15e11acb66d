// Streams that were written, closed the same way on every host.
#include <cstdio>

#include "platform/platform.h"

namespace harvex {

// A failed write may leave nothing behind in the stream's buffer (an unbuffered stream, or
// one whose buffer went out in the failing write), so the flush at the close can succeed;
// the stream's error still tells that something was lost.
bool closeWrittenFile(std::FILE* file) {
  const bool ok = std::fflush(file) == 0 && std::ferror(file) == 0;
  return std::fclose(file) == 0 && ok;
}

}  // namespace harvex

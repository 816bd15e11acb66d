// Files written whole or updated in place: what is the same on every host.
#include "platform/files.h"

#include <cstdio>

namespace harvex {

// A failed write may leave nothing behind in the stream's buffer (an unbuffered stream, or
// one whose buffer went out in the failing write), so the flush at the close can succeed;
// the stream's error still tells that something was lost.
bool closeWrittenFile(std::FILE* file) {
  const bool ok = std::fflush(file) == 0 && std::ferror(file) == 0;
  return std::fclose(file) == 0 && ok;
}

}  // namespace harvex

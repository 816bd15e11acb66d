// Files written whole or updated in place: what is the same on every host.
#include "platform/files.h"

#include <cstdio>

#include "platform/files-host.h"

namespace harvex {

// A failed write may leave nothing behind in the stream's buffer (an unbuffered stream, or
// one whose buffer went out in the failing write), so the flush at the close can succeed;
// the stream's error still tells that something was lost.
bool closeWrittenFile(std::FILE* file) {
  const bool ok = std::fflush(file) == 0 && std::ferror(file) == 0;
  return std::fclose(file) == 0 && ok;
}

WriteFault replaceDosFile(const std::string& dosPath, std::string_view tempName,
                          std::string_view bytes) {
  WriteFault fault = beginDosFileReplace(dosPath, tempName);
  if (fault == WriteFault::kNone)
    fault = writeDosFileReplace(bytes);
  return fault == WriteFault::kNone ? finishDosFileReplace() : fault;
}

bool finishPendingDosFile(PendingDosFile& pending, bool& nameTaken) {
  nameTaken = false;
  if (pending.file == nullptr)
    return false;
  giveNewFileMode(pending.file);
  bool ok = closeWrittenFile(pending.file);
  pending.file = nullptr;
  if (ok) {
    const Naming naming = nameIfFree(pending);
    nameTaken = naming == Naming::kTaken;
    ok = naming == Naming::kNamed;
  }
  if (!ok) {
    discardPendingDosFile(pending);
    return false;
  }
  pending.tempPath.clear();
  releaseFolder(pending);
  return true;
}

void discardPendingDosFile(PendingDosFile& pending) {
  if (pending.file != nullptr)
    std::fclose(pending.file);
  pending.file = nullptr;
  if (!pending.tempPath.empty())
    removeTemporary(pending);
  pending.tempPath.clear();
  releaseFolder(pending);
}

}  // namespace harvex

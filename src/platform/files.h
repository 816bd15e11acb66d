// Files that Harvex writes: replaced whole, made new under a temporary name, or updated in
// place with one write.
#ifndef HARVEX_PLATFORM_FILES_H_
#define HARVEX_PLATFORM_FILES_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace harvex {

/// Closes a stream that was written; returns false when any write, the flush or the close
/// failed. A write that failed with nothing left in the stream's buffer still counts.
bool closeWrittenFile(std::FILE* file);

// A file that another program runs or that setup refuses to replace must never be seen
// half written, whenever Harvex dies: it is written complete under a temporary name (an
// 8.3 name of Harvex's own, in the folder where the file is to be) and only then renamed
// to its own name. A temporary file left by a run that was killed is replaced by the next.

/// Replaces the file named by a DOS path with one that holds exactly these bytes, written
/// as the temporary file `tempName` and renamed over it, so that the file is at every
/// instant either as it was or whole. The file replaced is the spelling that exists (else
/// the name as written); a symbolic link stays one and its target is replaced; the
/// permission bits stay those of the file replaced. Returns false when any step fails; the
/// file is then as it was and the temporary file is gone.
bool replaceDosFile(const std::string& dosPath, std::string_view tempName, std::string_view bytes);

/// A new file being written under a temporary name, to be given its own name once whole.
struct PendingDosFile {
  std::FILE* file = nullptr;  // the temporary file, open for writing
  std::string tempPath;       // the temporary file and the file, as the host names them
  std::string finalPath;
};

/// Opens the temporary file `tempName` for writing in the folder of a new file named by a
/// DOS path. Returns false, creating nothing, when a file of that name exists in any letter
/// case or the temporary file cannot be created.
bool createPendingDosFile(PendingDosFile& pending, const std::string& dosPath,
                          std::string_view tempName);

/// Closes the temporary file and gives it the file's name, only if no file of that name
/// exists in any letter case. Returns false when a write, the flush, the close or the
/// naming failed, and then removes the temporary file; `nameTaken` is set when the name
/// was found taken.
bool finishPendingDosFile(PendingDosFile& pending, bool& nameTaken);

/// Closes and removes the temporary file of a new file that is not to be finished; does
/// nothing when none is pending.
void discardPendingDosFile(PendingDosFile& pending);

/// Cuts the file named by a DOS path back to the given length in bytes; returns false when
/// that fails.
bool truncateDosFile(const std::string& dosPath, std::uint64_t length);

// An update in place of a file that is the user's own (POSTMAIL.BAT): it is read whole and
// then written into with one write of the host, so that a run that dies leaves the file
// either as it was or with the whole of the new bytes, and never replaced by another file.

/// Reads the whole of an existing file named by a DOS path, which must open for reading
/// and writing at once; it is never created. Returns false when the open or a read fails
/// (a directory, a file without read or write permission), and bytes is then empty.
bool readDosFileToUpdate(const std::string& dosPath, std::string& bytes);

/// Writes the bytes into the existing file named by a DOS path from the given offset on,
/// over what stands there and past its end, with one write of the host; the file is never
/// created nor cut. Returns false when the open, the write (a short one too) or the close
/// fails; the file may then hold part of the bytes.
bool writeDosFileAt(const std::string& dosPath, std::uint64_t offset, std::string_view bytes);

}  // namespace harvex

#endif  // HARVEX_PLATFORM_FILES_H_

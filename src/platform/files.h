// Files that Harvex writes: replaced whole, made new under a temporary name, or updated in
// place with one write.
#ifndef HARVEX_PLATFORM_FILES_H_
#define HARVEX_PLATFORM_FILES_H_

#include <cstddef>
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
// to its own name. A temporary file left by a run that was killed is replaced by the next;
// one in another letter case is removed too, but only when it is a plain file: a link, a
// folder or anything else at that name is left alone. The temporary file is made new,
// never through a link, and only its owner may open it until it is complete.

/// Why a file that Harvex writes whole could not be written: what the user can mend.
enum class WriteFault {
  kNone,
  kNoFolder,      // its folder does not exist (or the path names none)
  kNotPermitted,  // the user may not write it or its folder: bits, attribute, read-only disk
  kNotPlainFile,  // no plain file stands there, a link may not be followed, or a loop
  kIncomplete,    // a write, the close or the rename failed: a full disk, an I/O error
  kPathTooLong,   // on Windows, a full path longer than any call of the host can take
};

/// Replaces the file named by a DOS path with one that holds exactly these bytes: the
/// replace below, begun, written and finished at once.
WriteFault replaceDosFile(const std::string& dosPath, std::string_view tempName,
                          std::string_view bytes);

// A file too large to hold in memory on every host (the script) is written in pieces: a
// replace is begun, given its bytes in as many writes as it takes, and then finished or
// abandoned. One replace is under way at a time.

/// Begins replacing the file named by a DOS path with the bytes written next, so that the file is
/// at every instant either as it was or whole. The file replaced is the spelling that exists (else
/// the name as written). A symbolic link is followed only where the host would follow it
/// for the user running Harvex (in a folder that everyone may write and only owners may
/// delete from, a link of that user's or the folder owner's), through 40 links at most; it
/// stays a link and its target is replaced. Only a plain file, or none, is replaced, and
/// only one that the user may write. The new file keeps the owner, the group and the
/// permission bits of the file replaced where the host allows it, never set-user-ID or
/// set-group-ID; a new file gets the bits any new file gets. Where no temporary file can be
/// made beside the file (a folder that may not be written, a name held by something that
/// may not be removed), the file is written over in place. Returns why a step failed, or
/// kNone; after a failure the file is as it was (after a failed write in place, possibly
/// partial) and the temporary file is gone. The steps below return why one failed, or
/// kNone; a failed step ends the replace as abandonDosFileReplace does.
WriteFault beginDosFileReplace(const std::string& dosPath, std::string_view tempName);

/// Writes the next bytes of the file being replaced.
WriteFault writeDosFileReplace(std::string_view bytes);

/// Puts the file written in place of the old one: the temporary file is given its name, or
/// a file written over in place is cut to the length written.
WriteFault finishDosFileReplace();

/// Ends a replace that is not to be finished: the temporary file is removed and the file is
/// as it was, but a file being written over in place is left as it stands (possibly
/// partial). Does nothing when no replace is under way.
void abandonDosFileReplace();

/// A new file being written under a temporary name, to be given its own name once whole.
struct PendingDosFile {
  std::FILE* file = nullptr;  // the temporary file, open for writing
  std::string tempPath;       // the temporary file and the file, as the host names them
  std::string finalPath;
  std::string takenBy;  // the entry's own name, where a file of the name is already there
  // The folder that takes the file, held open from its check until the file is named, so
  // that it cannot be swapped meanwhile: the host's own token for it (a descriptor, or what
  // holds the folder's handles), which releaseFolder lets go of; -1 where none is held.
  std::intptr_t folder = -1;
};

/// Why a folder cannot take a new file of a name.
enum class CreateRefusal {
  kNone,
  kNameTaken,          // a file of that name exists, in some letter case (see takenBy)
  kNoFolder,           // the folder does not exist
  kFolderNotWritable,  // the user may not write in the folder
  kEmptyName,          // the path ends before a name
  kNameTooLong,        // the name, or the whole path, is longer than the host holds
  kDroppedEnd,         // the name ends in a dot or a space, which DOS and Windows drop
  kHostName,           // on Windows, a device name or a character the host refuses
  kTemporaryHeld,      // the temporary name is held by what Harvex may not remove
  kIncomplete,         // the temporary file could not be made: a full disk, an I/O error
};

/// Opens the temporary file `tempName` for writing in the folder of a new file named by a
/// DOS path. Returns why not, creating nothing, when the folder cannot take the name: a
/// file of that name exists in any letter case; the folder does not exist or may not be
/// written; the name is empty, longer than the folder's file system allows, or ends in a
/// dot or a space (DOS drops them, so that it would be another name); the whole path is
/// longer than the host takes; on Windows, a device name or a character the host refuses.
/// Also when the temporary file cannot be created. Returns kNone when it is open.
CreateRefusal createPendingDosFile(PendingDosFile& pending, const std::string& dosPath,
                                   std::string_view tempName);

/// Closes the temporary file and gives it the file's name, only if no file of that name
/// exists in any letter case. Returns false when a write, the flush, the close or the
/// naming failed, and then removes the temporary file; `nameTaken` is set when the name
/// was found taken.
bool finishPendingDosFile(PendingDosFile& pending, bool& nameTaken);

/// Closes and removes the temporary file of a new file that is not to be finished; does
/// nothing when none is pending.
void discardPendingDosFile(PendingDosFile& pending);

// An update in place of a file that is the user's own (POSTMAIL.BAT): it is read in blocks
// and then written into with one write of the host, through the one handle that read it,
// so that a run that dies leaves the file either as it was or with the whole of the new
// bytes, and never replaced by another file.

/// An existing file open for reading and writing; `handle` is the host's, or -1.
struct DosFileUpdate {
  std::intptr_t handle = -1;
};

/// The bytes that one read of a file being updated asks for; the host's to choose.
extern const std::size_t kUpdateBlockSize;

/// The most bytes of a file being replaced in pieces that are gathered before they are
/// written; the host's to choose.
extern const std::size_t kWriteBlockSize;

/// The most bytes after a file's first Ctrl-Z that an update holds, to put them back after
/// what goes in there; a file with more counts as one that cannot be opened. Memory is the
/// host's to spare, and differs by host.
extern const std::size_t kMaxHeldTail;

/// Opens an existing plain file named by a DOS path for reading and writing at once; it is
/// never created. Returns false, with nothing open, when that fails: a folder, a device, a
/// pipe or anything else that is no plain file (also through a link), a file without read
/// or write permission.
bool openDosFileToUpdate(DosFileUpdate& update, const std::string& dosPath);

/// Reads the next bytes of the file into the buffer, at most `size`; returns how many (0 at
/// its end), or -1 when the read fails.
std::int64_t readDosFileToUpdate(DosFileUpdate& update, char* buffer, std::size_t size);

/// Moves the point that the next read starts from to the given offset; returns false when
/// that fails.
bool seekDosFileToUpdate(DosFileUpdate& update, std::uint64_t offset);

/// Writes the bytes into the file from the given offset on, over what stands there and past
/// its end, with one write of the host. Returns false when the write fails or is short; the
/// file may then hold part of the bytes.
bool writeDosFileAt(DosFileUpdate& update, std::uint64_t offset, std::string_view bytes);

/// Cuts the file back to the given length in bytes; returns false when that fails.
bool truncateDosFile(DosFileUpdate& update, std::uint64_t length);

/// Closes the file; returns false when the close reports that written bytes were lost.
/// Does nothing, and returns true, when none is open.
bool closeDosFileToUpdate(DosFileUpdate& update);

}  // namespace harvex

#endif  // HARVEX_PLATFORM_FILES_H_

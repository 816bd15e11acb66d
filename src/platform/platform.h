// Host services: DOS paths, files opened by DOS path, the console, the program's own path.
#ifndef HARVEX_PLATFORM_PLATFORM_H_
#define HARVEX_PLATFORM_PLATFORM_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace harvex {

/// The four parts of a DOS path; joined in this order they give the path back.
struct DosPath {
  std::string drive;  // a letter and a colon, or empty
  std::string dir;    // up to and including the last "\" or "/", or empty
  std::string name;   // the final component before its last dot
  std::string ext;    // from the last dot of the final component, or empty
};

/// Splits a DOS path into drive, directory, name and extension; both "\" and "/" separate.
/// A final component "." or ".." belongs to the directory. Never fails.
DosPath splitDosPath(std::string_view path);

/// Joins drive, directory, name and extension; a "\" is put between a directory that does
/// not end in a separator and a name or extension that follows it.
std::string joinDosPath(const DosPath& parts);

/// How a file is opened. Every mode is binary: line ends are written by the caller.
enum class OpenMode {
  kRead,            // an existing file, for reading
  kAppendExisting,  // an existing file, for appending; never created
};

// Every file is named by a DOS path, as Icom's files give it, and found by DOS rules on
// every host. A drive letter whose HARVEX_DRIVE_<letter> setting names a folder is the
// root of that folder (C:\ICOM\SCR, c:\icom\scr and C:ICOM\SCR all lead into it); a letter
// without one is the host's: its own drive on Windows, a part of the name on POSIX. A
// name is the same file in any letter case: Windows matches so itself, and on POSIX a path
// that does not exist as written is looked up again component by component without regard
// to case, the exact spelling first and else the first spelling in byte order. Every mode
// below opens that one file; a new file keeps the name as written. A path that holds a
// NUL byte names no file.

/// Opens the file named by a DOS path in the given mode; returns null when that fails.
std::FILE* openDosFile(const std::string& dosPath, OpenMode mode);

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

/// Writes text to standard output and flushes it, so that a prompt shows before a key read.
void consoleWrite(std::string_view text);

/// Writes text to standard error.
void consoleWriteError(std::string_view text);

/// Reads one key without waiting for Enter and echoes it on standard output. From a
/// terminal the key is read with line editing and echo off, and the terminal is put back
/// at once, and while the program is stopped (Ctrl-Z); from a pipe or file one byte is
/// read. Returns the key, or -1 at end of input.
int readKey();

/// Reads one word from standard input: leading blanks and line breaks are skipped, the
/// word ends at the next blank or line break. End of input gives what was read so far.
std::string readWord();

/// Clears the screen when standard output is a terminal; writes nothing otherwise.
void clearScreen();

/// The program's own path as a DOS-style path whose drive and directory are those of the
/// running executable. Uses argument 0 when it names a directory, else asks the host.
std::string ownProgramPath(const char* argv0);

}  // namespace harvex

#endif  // HARVEX_PLATFORM_PLATFORM_H_

// Reading and writing DOS text files: CR LF line ends, Ctrl-Z as the end of the file.
#ifndef HARVEX_CONFIG_TEXTFILE_H_
#define HARVEX_CONFIG_TEXTFILE_H_

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace harvex {

/// The character that ends a DOS text file wherever it stands.
inline constexpr char kCtrlZ = '\x1a';

/// The longest piece of a line that one read stores.
inline constexpr std::size_t kMaxLineLength = 99;

/// A DOS text file open for reading, with its one read position and its end state.
struct TextFile {
  std::FILE* file = nullptr;
  bool atEnd = false;              // the end of the file (or a Ctrl-Z) has been met
  std::string line;                // the line that the last read stored
  std::unique_ptr<char[]> buffer;  // allocated by the first read
  std::size_t bufferPos = 0;
  std::size_t bufferLen = 0;
  std::string foundKey;    // the key of the last search that found its line
  std::string missingKey;  // the key of the first search that found none
  std::string path;        // the DOS path it was opened by
};

/// Opens the file named by a DOS path for reading; returns false when it cannot be opened.
bool openTextFile(TextFile& text, const std::string& dosPath);

/// Closes the file if it is open.
void closeTextFile(TextFile& text);

/// Reads the next line into text.line: carriage returns are dropped, the line feed is
/// consumed and not stored, and at most 99 characters are stored; the rest of a longer
/// line comes back as the next line. Meeting the end of the file or a Ctrl-Z puts the file
/// in its end state for good.
void readTextLine(TextFile& text);

/// Reads forwards to the next line that begins with the key (exactly, from column 1; what
/// follows the key is not looked at). Returns false, reading nothing, once the file is in
/// its end state. The found line is left in text.line.
bool findKeyLine(TextFile& text, std::string_view key);

/// The text that tells why a file's key searches ended at its end: "Harvex found no <key>
/// line after the <previous key> line." for the first key not found (after "the first
/// line" when it was the first key searched), followed by a line break and "The <key> line
/// must come after the <previous key> line." when that key's line stands earlier in the
/// file; or, when every key was found, "The <key> line, the last, needs a line end."
std::string keySearchFault(const TextFile& text);

/// The value of a key="value" line: the text after the first double quote (and any double
/// quotes directly behind it) up to the next double quote or the end of the line.
std::string quotedValue(std::string_view line);

/// DOS text read block by block as DOS reads a batch file: up to its first Ctrl-Z, line
/// feeds ending the lines, carriage returns dropped. Of each line the first `keep`
/// characters are kept, and `cut` tells that it had more, so that a file of any size is
/// read in little memory.
struct DosLineReader {
  std::size_t keep = std::string::npos;
  std::string line;      // the characters kept of the line being read
  bool cut = false;      // the line being read has more than those
  bool stopped = false;  // the first Ctrl-Z has been met, and nothing more is text
};

/// Reads the next bytes as text; for every line they end, calls onLine(line, cut). Returns
/// how many of them are text: all, or those before the first Ctrl-Z.
template <typename OnLine>
std::size_t readDosLines(DosLineReader& reader, std::string_view bytes, OnLine&& onLine) {
  if (reader.stopped)
    return 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const char c = bytes[at];
    if (c == kCtrlZ) {
      reader.stopped = true;
      return at;
    }
    if (c == '\n') {
      onLine(std::string_view(reader.line), reader.cut);
      reader.line.clear();
      reader.cut = false;
    } else if (c != '\r') {
      if (reader.line.size() < reader.keep)
        reader.line += c;
      else
        reader.cut = true;
    }
  }
  return bytes.size();
}

/// Ends the text: a last line without a line feed is a line when it holds anything.
template <typename OnLine>
void endDosLines(DosLineReader& reader, OnLine&& onLine) {
  if (!reader.line.empty())
    onLine(std::string_view(reader.line), reader.cut);
  reader.line.clear();
  reader.cut = false;
  reader.stopped = true;
}

/// The lines of a whole DOS text file as DOS reads it (readDosLines), each line whole. A
/// last line without a line feed counts; nothing after the last line feed is no line.
std::vector<std::string> dosTextLines(std::string_view bytes);

/// Writes the text followed by CR LF into the stream's buffer; returns false on a write
/// error met now. An error met when the buffer is written out is left to the close
/// (closeWrittenFile, or the end of a pending file, in the platform layer).
bool writeTextLine(std::FILE* out, std::string_view text);

}  // namespace harvex

#endif  // HARVEX_CONFIG_TEXTFILE_H_

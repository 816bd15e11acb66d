// Fuzz target: the DOS line reader, the whole-line reader, the key search and the value rule
// on any bytes.
#include <string>
#include <string_view>
#include <vector>

#include "config/textfile.h"
#include "fuzz_input.h"
#include "platform/dosnames.h"

using harvex::fuzz::require;

namespace {

constexpr char kCtrlZ = '\x1a';
// The reader fills its buffer a block at a time; the front can be padded with carriage
// returns, which no piece stores, so that the end of the first fill falls among the input's
// own bytes.

// The pieces that reads until the end state give, worked out byte by byte: a piece ends at a
// line feed or once it holds the longest piece, carriage returns are dropped, and the end of
// the bytes or a Ctrl-Z ends the last piece, which may be empty.
std::vector<std::string> expectedPieces(std::string_view bytes) {
  std::vector<std::string> pieces;
  std::string piece;
  for (const char c : bytes) {
    if (c == kCtrlZ)
      break;
    if (c == '\n') {
      pieces.push_back(piece);
      piece.clear();
    } else if (c != '\r') {
      piece += c;
      if (piece.size() == harvex::kMaxLineLength) {
        pieces.push_back(piece);
        piece.clear();
      }
    }
  }
  pieces.push_back(piece);
  return pieces;
}

// The value rule's properties: no double quote in it, and it is the text that follows the
// first run of double quotes, up to the next one or the end.
void checkQuotedValue(std::string_view line) {
  const std::string value = harvex::quotedValue(line);
  const std::size_t open = line.find('"');
  if (open == std::string_view::npos) {
    require(value.empty());
    return;
  }
  std::size_t begin = open;
  while (begin < line.size() && line[begin] == '"')
    ++begin;
  const std::string_view rest = line.substr(begin);
  require(value == rest.substr(0, rest.find('"')));
  require(value.find('"') == std::string::npos);
}

// Whole lines, as POSTMAIL.BAT is read: joined again with line feeds they give the bytes
// before the first Ctrl-Z without their carriage returns, but for the line feed that a last
// line without one gains.
void checkWholeLines(std::string_view bytes) {
  std::string text(bytes.substr(0, bytes.find(kCtrlZ)));
  std::erase(text, '\r');
  std::string joined;
  for (const std::string& line : harvex::dosTextLines(bytes)) {
    require(line.find('\n') == std::string::npos);
    joined += line + '\n';
  }
  require(joined == text || (!text.empty() && text.back() != '\n' && joined == text + '\n'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  // Bytes 0 and 1: 0xff and a number of bytes by which the end of the first fill moves away
  // from the padding (only then is there padding, as it is slow to read); then the key, a
  // NUL, and the file.
  const bool padded = data[0] == 0xff;
  const std::size_t shift = data[1];
  const auto parts = harvex::fuzz::partsOf(harvex::fuzz::bytesOf(data + 2, size - 2), 2);
  const std::string_view key = parts[0];
  std::string bytes;
  if (padded)
    bytes.assign(harvex::kReadBlockSize - shift, '\r');
  bytes += parts[1];
  const std::vector<std::string> expected = expectedPieces(bytes);

  harvex::TextFile text;
  text.file = harvex::fuzz::memoryFile(bytes);
  std::size_t read = 0;
  while (!text.atEnd) {
    harvex::readTextLine(text);
    require(read < expected.size() && text.line == expected[read]);
    ++read;
  }
  require(read == expected.size());
  harvex::readTextLine(text);
  require(text.atEnd && text.line.empty());  // the end state holds for good
  harvex::closeTextFile(text);

  // The key search stops at each piece that begins with the key, and at no other.
  harvex::TextFile keyed;
  keyed.file = harvex::fuzz::memoryFile(bytes);
  std::size_t next = 0;
  while (harvex::findKeyLine(keyed, key)) {
    while (next < expected.size() && !expected[next].starts_with(key))
      ++next;
    require(next < expected.size() && keyed.line == expected[next]);
    ++next;
  }
  for (; next < expected.size(); ++next)
    require(!expected[next].starts_with(key));
  harvex::closeTextFile(keyed);

  checkWholeLines(bytes);
  checkQuotedValue(parts[1]);
  for (const std::string& piece : expected)
    checkQuotedValue(piece);
  return 0;
}

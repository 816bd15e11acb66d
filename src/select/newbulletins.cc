// Finding the new-bulletin line in the capture file of Icom's last call.
#include "select/newbulletins.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "base/fault.h"
#include "config/config.h"
#include "platform/dosnames.h"

namespace harvex {

std::optional<std::string> newBulletinList;

namespace {

constexpr char kCtrlZ = '\x1a';
constexpr std::string_view kLineBreakers("\r\n\x1a", 3);

enum class Verdict { kNoMatch, kMaybe };

// The reading state of the block search. A piece (of a line, as readTextLine stores it)
// is what the search ever compares, so the state between two blocks is the stored part
// of the current piece, never more than 98 characters.
struct BlockSearch {
  std::FILE* file;
  std::string_view marker;
  std::size_t anchor;             // the marker position of the byte that memchr looks for
  std::unique_ptr<char[]> block;  // not cleared: a short file touches only what it fills
  std::size_t size;               // the block's capacity
  std::size_t end = 0;            // bytes in the block
  bool stopped = false;           // no byte follows the block: end of file, Ctrl-Z or read error
  std::string piece;              // stored characters of the current piece before the read position
};

// Reads the next block, cut at a Ctrl-Z; returns false when there is no byte left.
bool readBlock(BlockSearch& s) {
  s.end = 0;
  if (s.stopped)
    return false;
  s.end = std::fread(s.block.get(), 1, s.size, s.file);
  if (s.end == 0)
    s.stopped = true;
  if (const void* z = std::memchr(s.block.get(), kCtrlZ, s.end)) {
    s.end = static_cast<std::size_t>(static_cast<const char*>(z) - s.block.get());
    s.stopped = true;
  }
  return s.end > 0;
}

// Looks at the bytes around an anchor byte at c: kNoMatch when no occurrence of the marker
// can hold this byte as its anchor, kMaybe when one can or when the bytes needed to tell
// lie outside [from, end).
Verdict lookAround(const BlockSearch& s, std::size_t from, std::size_t c) {
  const char* b = s.block.get();
  std::size_t i = c;
  for (std::size_t k = s.anchor; k > 0;) {
    if (i == from)
      return Verdict::kMaybe;
    const char byte = b[--i];
    if (byte == '\r')
      continue;
    if (byte != s.marker[--k])
      return Verdict::kNoMatch;
  }
  i = c + 1;
  for (std::size_t k = s.anchor + 1; k < s.marker.size();) {
    if (i == s.end)
      return s.stopped ? Verdict::kNoMatch : Verdict::kMaybe;
    const char byte = b[i++];
    if (byte == '\r')
      continue;
    if (byte != s.marker[k++])
      return Verdict::kNoMatch;
  }
  return Verdict::kMaybe;
}

// Moves the state from block position from to position to without searching: the piece
// becomes the characters that readTextLine would have stored of it by then. Only the bytes
// after the last line feed count; of the characters stored since the piece began, those
// that filled whole pieces of 99 are dropped and the rest kept.
void skipTo(BlockSearch& s, std::size_t from, std::size_t to) {
  std::string_view passed(s.block.get() + from, to - from);
  const std::size_t lineFeed = passed.rfind('\n');
  if (lineFeed != std::string_view::npos) {
    passed.remove_prefix(lineFeed + 1);
    s.piece.clear();
  }
  const std::size_t stored =
      passed.size() - static_cast<std::size_t>(std::count(passed.begin(), passed.end(), '\r'));
  const std::size_t keep = (s.piece.size() + stored) % kMaxLineLength;
  if (keep < s.piece.size() + stored) {
    // Whole pieces were completed: the piece held so far was among them.
    s.piece.clear();
    for (std::size_t drop = stored - keep; drop > 0; passed.remove_prefix(1)) {
      if (passed.front() != '\r')
        --drop;
    }
  }
  // The characters are appended a run between carriage returns at a time.
  for (std::size_t cr; (cr = passed.find('\r')) != std::string_view::npos;
       passed.remove_prefix(cr + 1))
    s.piece.append(passed.substr(0, cr));
  s.piece.append(passed);
}

// What a piece that has just been completed gives: the text after the marker, or none.
std::optional<std::string> textAfterMarker(std::string_view piece, std::string_view marker) {
  const std::size_t at = piece.find(marker);
  if (at == std::string_view::npos)
    return std::nullopt;
  return std::string(piece.substr(at + marker.size()));
}

enum class Outcome { kFound, kEnded, kGoOn };

// Handles bytes one at a time, exactly as readTextLine does, from position pos until the
// piece that holds position c is complete. Leaves pos behind that piece.
Outcome readPieces(BlockSearch& s, std::size_t& pos, std::size_t c,
                   std::optional<std::string>& found) {
  bool pastC = false;
  while (true) {
    if (pos == s.end) {
      if (!readBlock(s)) {
        found = textAfterMarker(s.piece, s.marker);
        return found ? Outcome::kFound : Outcome::kEnded;
      }
      pos = 0;
      pastC = true;
    }
    const char byte = s.block[pos++];
    bool complete = byte == '\n';
    if (!complete && byte != '\r') {
      s.piece += byte;
      complete = s.piece.size() == kMaxLineLength;
    }
    if (!complete)
      continue;
    found = textAfterMarker(s.piece, s.marker);
    if (found)
      return Outcome::kFound;
    s.piece.clear();
    if (pastC || pos > c)
      return Outcome::kGoOn;
  }
}

}  // namespace

std::optional<std::string> searchLinesForMarker(TextFile& text, std::string_view marker) {
  while (!text.atEnd) {
    readTextLine(text);
    if (auto found = textAfterMarker(text.line, marker))
      return found;
  }
  return std::nullopt;
}

std::optional<std::string> searchFileForMarker(std::FILE* file, std::string_view marker,
                                               std::size_t blockSize) {
  // A marker read from the configuration never holds these bytes; the line rule is kept
  // for one that does, as for the empty marker, which every piece holds.
  if (marker.empty() || marker.find_first_of(kLineBreakers) != std::string_view::npos) {
    TextFile text;
    text.file = file;
    return searchLinesForMarker(text, marker);
  }
  const std::size_t size = std::max<std::size_t>(blockSize, 1);
  BlockSearch s{file, marker, 0, std::make_unique_for_overwrite<char[]>(size), size, 0, false, {}};
  if (!readBlock(s))
    return std::nullopt;
  // The marker is looked for through the byte of it that is rarest in the file's first
  // bytes, so that few places need a closer look.
  constexpr std::size_t kSample = 4096;
  std::array<std::size_t, 256> seen{};
  for (std::size_t i = 0; i < std::min(s.end, kSample); ++i)
    ++seen[static_cast<unsigned char>(s.block[i])];
  for (std::size_t i = 1; i < marker.size(); ++i) {
    if (seen[static_cast<unsigned char>(marker[i])] <
        seen[static_cast<unsigned char>(marker[s.anchor])])
      s.anchor = i;
  }
  const char anchorByte = marker[s.anchor];

  // Every occurrence of the marker in a piece holds its anchor byte as it stands in the
  // file (carriage returns may sit between its other bytes), so blocks are passed over
  // whole unless the bytes around an anchor byte could spell the marker. Those places are
  // read piece by piece, from the start of their line.
  std::size_t pos = 0;
  std::optional<std::string> found;
  while (true) {
    if (pos == s.end) {
      if (!readBlock(s))
        return textAfterMarker(s.piece, marker);
      pos = 0;
    }
    std::size_t c = pos;
    bool maybe = false;
    while (const void* hit = std::memchr(s.block.get() + c, anchorByte, s.end - c)) {
      c = static_cast<std::size_t>(static_cast<const char*>(hit) - s.block.get());
      if (lookAround(s, pos, c) == Verdict::kMaybe) {
        maybe = true;
        break;
      }
      ++c;
    }
    if (!maybe) {
      skipTo(s, pos, s.end);
      pos = s.end;
      continue;
    }
    const std::size_t lineFeed = std::string_view(s.block.get() + pos, c - pos).rfind('\n');
    const std::size_t lineStart = lineFeed == std::string_view::npos ? pos : pos + lineFeed + 1;
    skipTo(s, pos, lineStart);
    pos = lineStart;
    switch (readPieces(s, pos, c, found)) {
      case Outcome::kFound:
        return found;
      case Outcome::kEnded:
        return std::nullopt;
      case Outcome::kGoOn:
        break;
    }
  }
}

void findNewBulletins() {
  newBulletinList.reset();
  if (captureConfig.srch.empty())
    return;
  // A capture file on a drive out of reach is no call without news: the user is told.
  requireReachableDrive(captureConfig.capfile);
  std::FILE* file = openDosFile(captureConfig.capfile, OpenMode::kRead);
  if (file == nullptr) {
    // Missing before Icom's first call, so no fault; but a capfile typed wrong would
    // otherwise pass unseen call after call.
    tellUser({"Harvex found no capture file " + captureConfig.capfile + ", so no bulletin is new.",
              driveLine(captureConfig.capfile)});
    return;
  }
  newBulletinList = searchFileForMarker(file, captureConfig.srch);
  std::fclose(file);
}

}  // namespace harvex

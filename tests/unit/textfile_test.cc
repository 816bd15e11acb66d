// Unit tables for the DOS text reader, the key search and the value rule.
#include "config/textfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"

namespace harvex {
namespace {

// Opens a TextFile over the given bytes, through a temporary file.
TextFile openBytes(const std::string& bytes) {
  TextFile text;
  text.file = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), text.file);
  std::rewind(text.file);
  return text;
}

struct Read {
  std::string line;
  bool atEnd;
  bool operator==(const Read&) const = default;
};

void PrintTo(const Read& r, std::ostream* os) {
  *os << testing::PrintToString(r.line) << (r.atEnd ? " (end)" : "");
}

// Reads until the end state, noting each line and the state after it.
std::vector<Read> readAll(const std::string& bytes) {
  TextFile text = openBytes(bytes);
  std::vector<Read> reads;
  while (!text.atEnd && reads.size() < 20) {
    readTextLine(text);
    reads.push_back({text.line, text.atEnd});
  }
  closeTextFile(text);
  return reads;
}

TEST(ReadTextLine, Table) {
  const std::string k99(99, 'x');
  const struct {
    std::string input;
    std::vector<Read> reads;
  } kCases[] = {
      {"", {{"", true}}},  // empty file: one empty read ends it
      {"a\r\nb\r\n", {{"a", false}, {"b", false}, {"", true}}},  // line ends leave it open
      {"a\r\nb", {{"a", false}, {"b", true}}},                   // last line without a line end
      {"a\x1a"
       "b\r\n",
       {{"a", true}}},  // Ctrl-Z ends the file
      {"a\r\n\x1a"
       "b",
       {{"a", false}, {"", true}}},                               // Ctrl-Z at the start of a line
      {"a\rb\r\r\n", {{"ab", false}, {"", true}}},                // every CR is dropped
      {"\n\n", {{"", false}, {"", false}, {"", true}}},           // empty lines are lines
      {k99 + "yz\n", {{k99, false}, {"yz", false}, {"", true}}},  // cut after 99 characters
      {k99 + "\r\n", {{k99, false}, {"", false}, {"", true}}},    // exactly 99: empty rest
      {k99, {{k99, false}, {"", true}}},  // 99 at the end: the end is met by the next read
      // A CR is not counted: the 99th stored character is the z, and the line feed is left.
      {std::string(98, 'x') + "\rz\n",
       {{std::string(98, 'x') + "z", false}, {"", false}, {"", true}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(c.reads, readAll(c.input));
  }
}

TEST(ReadTextLine, LongFileAcrossBuffers) {
  std::string bytes;
  for (int i = 0; i < 20000; ++i)
    bytes += "line " + std::to_string(i) + "\r\n";
  TextFile text = openBytes(bytes);
  int count = 0;
  std::string last;
  while (!text.atEnd) {
    readTextLine(text);
    if (!text.atEnd)
      last = text.line;
    ++count;
  }
  closeTextFile(text);
  EXPECT_EQ(20001, count);
  EXPECT_EQ("line 19999", last);
}

TEST(FindKeyLine, SharedPositionAndPrefixes) {
  const struct {
    std::string input;
    std::vector<std::string> keys;
    std::vector<std::string> found;  // the found line, or "-" for not found
  } kCases[] = {
      // Keys in file order are found one after the other; lines between are passed over.
      {"a=1\r\nnoise\r\nb=2\r\n", {"a", "b"}, {"a=1", "b=2"}},
      // A key that stands before the previous one is not found, and then nothing is.
      {"b=2\r\na=1\r\n", {"a", "b"}, {"a=1", "-"}},
      // A longer word that begins with the key matches it.
      {"description=\"x\"\r\n", {"desc"}, {"description=\"x\""}},
      // Leading blanks and another letter case do not match.
      {" desc=1\r\nDESC=2\r\n", {"desc"}, {"-"}},
      // A key on the last line without a line end is still found.
      {"a=1\r\nb=2", {"a", "b"}, {"a=1", "b=2"}},
      // The rest of a long line is a line of its own and may match a key.
      {std::string(99, 'x') + "b=2\r\n", {"b"}, {"b=2"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    TextFile text = openBytes(c.input);
    std::vector<std::string> found;
    for (const auto& key : c.keys)
      found.push_back(findKeyLine(text, key) ? text.line : "-");
    closeTextFile(text);
    EXPECT_EQ(c.found, found);
  }
}

TEST(FindKeyLine, EndStateAfterLastLineWithoutLineEnd) {
  TextFile text = openBytes("timeout=\"600\"");
  EXPECT_TRUE(findKeyLine(text, "timeout"));
  EXPECT_TRUE(text.atEnd);
  closeTextFile(text);
  text = openBytes("timeout=\"600\"\r\n");
  EXPECT_TRUE(findKeyLine(text, "timeout"));
  EXPECT_FALSE(text.atEnd);
  closeTextFile(text);
}

TEST(KeySearchFault, NamesTheKeyMissedAndTheOneBefore) {
  const struct {
    std::string input;
    std::vector<std::string> keys;
    std::string fault;
  } kCases[] = {
      // The first key searched is missing: it comes after the first line, the tag.
      {"b=2\r\n", {"a", "b"}, "Harvex found no a line after the first line."},
      // A key missing in the middle is named with the one found before it.
      {"a=1\r\nc=3\r\n", {"a", "b", "c"}, "Harvex found no b line after the a line."},
      // A key before the previous one: the later searches find nothing, the first is named,
      // and the file read again from its start shows where its line stands.
      {"b=2\r\na=1\r\nc=3\r\n",
       {"a", "b", "c"},
       "Harvex found no b line after the a line.\nThe b line must come after the a line."},
      // A line after a Ctrl-Z is no line of the file, there as on the first reading.
      {"a=1\r\n\x1a"
       "b=2\r\n",
       {"a", "b"},
       "Harvex found no b line after the a line."},
      // Every key found, the last one ending the file without a line end.
      {"a=1\r\nb=2", {"a", "b"}, "The b line, the last, needs a line end."},
  };
  const std::string path = testing::TempDir() + "keysearch.txt";
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(c.input.data(), 1, c.input.size(), out);
    std::fclose(out);
    TextFile text;
    ASSERT_TRUE(openTextFile(text, path));
    for (const auto& key : c.keys)
      findKeyLine(text, key);
    closeTextFile(text);
    EXPECT_EQ(c.fault, keySearchFault(text));
  }
  std::remove(path.c_str());
}

TEST(QuotedValue, Table) {
  const struct {
    const char* line;
    const char* value;
  } kCases[] = {
      {"key=\"value\"", "value"},    // the ordinary form
      {"key=\"\"", ""},              // empty value
      {"key=value", ""},             // no double quote at all
      {"key=\"", ""},                // nothing after the quote
      {"key=\"open", "open"},        // no closing quote: up to the end of the line
      {"key=\"\"\"x\"y\"", "x"},     // quotes right after the first are skipped
      {"key = \"a b\" # c", "a b"},  // spacing around = is no matter
      {"key=\"a\"b\"", "a"},         // a value ends before the next quote
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.value, quotedValue(c.line));
  }
}

TEST(DosTextLines, WholeLinesUpToTheFirstCtrlZ) {
  using Lines = std::vector<std::string>;
  const std::string kLong(150, 'x');
  const struct {
    std::string bytes;
    Lines lines;
  } kCases[] = {
      {"", {}},                                              // an empty file has no line
      {"a\r\nb\r\n", {"a", "b"}},                            // CR LF line ends
      {"a\nb", {"a", "b"}},                                  // LF alone; last line without a break
      {"a\r\n\r\nb", {"a", "", "b"}},                        // an empty line in between
      {"a\rb\r\r\n", {"ab"}},                                // every CR is dropped
      {"\r", {}},                                            // a lone CR is no line
      {kLong + "\r\n:X", {kLong, ":X"}},                     // no line is cut at 99 characters
      {"a\r\n\x1a:X\r\n", {"a"}},                            // the Ctrl-Z ends the file
      {"a\x1a", {"a"}},                                      // also in the middle of a line
      {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},  // a NUL byte is a byte
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(c.lines, dosTextLines(c.bytes));
  }
}

TEST(ReadDosLines, BlockByBlockWithLinesCut) {
  const struct {
    std::vector<std::string> blocks;
    std::size_t keep;
    std::vector<std::string> lines;  // each kept line, with "+" after it when it was cut
    std::size_t text;                // bytes that are text, before the first Ctrl-Z
  } kCases[] = {
      {{"ab", "c\r\nd"}, 10, {"abc", "d"}, 6},            // a line across two blocks
      {{"abcdef\n", "gh"}, 3, {"abc+", "gh"}, 9},         // more than kept, then a short one
      {{"a\r", "\nb\x1a", "c\nd\n"}, 10, {"a", "b"}, 4},  // Ctrl-Z: nothing after is text
      {{"", "\x1a"}, 10, {}, 0},                          // an empty block reads nothing
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.blocks));
    DosLineReader reader;
    reader.keep = c.keep;
    std::vector<std::string> lines;
    const auto take = [&lines](std::string_view line, bool cut) {
      lines.push_back(std::string(line) + (cut ? "+" : ""));
    };
    std::size_t text = 0;
    for (const std::string& block : c.blocks)
      text += readDosLines(reader, block, take);
    endDosLines(reader, take);
    EXPECT_EQ(c.lines, lines);
    EXPECT_EQ(c.text, text);
  }
}

TEST(WriteTextLine, WritesCrLfAndReportsWriteErrors) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(nullptr, out);
  EXPECT_TRUE(writeTextLine(out, "exit 0"));
  EXPECT_TRUE(writeTextLine(out, ""));
  std::rewind(out);
  char bytes[16] = {};
  EXPECT_EQ(10u, std::fread(bytes, 1, sizeof bytes, out));
  EXPECT_EQ(std::string("exit 0\r\n\r\n"), std::string(bytes, 10));
  EXPECT_TRUE(closeWrittenFile(out));

  // A device that is always full stands for a full disk. A short line may wait in the
  // buffer and a long one goes out at once; either way closing the file reports the error.
  const std::string kLines[] = {"exit 0", std::string(1 << 20, 'x')};
  for (const std::string& line : kLines) {
    SCOPED_TRACE(line.size());
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr)
      GTEST_SKIP() << "no /dev/full on this host";
    writeTextLine(full, line);
    EXPECT_FALSE(closeWrittenFile(full));
  }

  // Without a buffer every failed write is over at once and the flush at the close finds
  // nothing to write; the stream's error must still make the close fail.
  std::FILE* unbuffered = std::fopen("/dev/full", "wb");
  ASSERT_NE(nullptr, unbuffered);
  std::setvbuf(unbuffered, nullptr, _IONBF, 0);
  EXPECT_FALSE(writeTextLine(unbuffered, std::string(1 << 20, 'x')));
  EXPECT_FALSE(closeWrittenFile(unbuffered));
}

}  // namespace
}  // namespace harvex

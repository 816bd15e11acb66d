// Unit tables for the capture-file search: the line rule, and the block search against it.
#include "select/newbulletins.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>

#include "config/config.h"

namespace harvex {
namespace {

constexpr const char* kMarker = "New Bulletin(s):";

std::FILE* fileOf(const std::string& bytes) {
  std::FILE* file = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  return file;
}

std::optional<std::string> byLines(const std::string& bytes, const std::string& marker) {
  TextFile text;
  text.file = fileOf(bytes);
  auto found = searchLinesForMarker(text, marker);
  closeTextFile(text);
  return found;
}

std::optional<std::string> byBlocks(const std::string& bytes, const std::string& marker,
                                    std::size_t blockSize) {
  std::FILE* file = fileOf(bytes);
  auto found = searchFileForMarker(file, marker, blockSize);
  std::fclose(file);
  return found;
}

const std::optional<std::string> kNone;

TEST(SearchForMarker, TrickyInputs) {
  const std::string k90(90, 'x');
  const std::string k99(99, 'x');
  std::string crs182;  // 182 stored characters, a carriage return after each
  for (int i = 0; i < 182; ++i)
    crs182 += "x\r";
  const struct {
    std::string input;
    std::optional<std::string> found;
  } kCases[] = {
      {"hello\r\nNew Bulletin(s): 3 5 7\r\nmore\r\n", " 3 5 7"},  // the leading space stays
      {"Board says New Bulletin(s):12 4\r\n", "12 4"},            // text before it is ignored
      {"New Bulletin(s):\r\n", ""},                               // empty, not none
      {"new bulletin(s): 3\r\n", kNone},                          // letter case counts
      {"New Bulletin(s): 1\r\nNew Bulletin(s): 2\r\n", " 1"},     // the first line wins
      {"New Bulletin(s): 1 2", " 1 2"},                           // last line without line end
      {"New Bul\rletin(s):\r 3\r\r 4\r\n", " 3 4"},               // CRs are dropped first
      {"New Bul\r\r\rletin(s): 9\n", " 9"},                       // a run of CRs inside
      {"New Bul\nletin(s): 9\n", kNone},                          // a line feed breaks it
      {"\x1aNew Bulletin(s): 3\r\n", kNone},                      // Ctrl-Z before the marker
      {"New Bull\x1a"
       "etin(s): 3\r\n",
       kNone},                                                    // Ctrl-Z inside it
      {"New Bulletin(s): 3\x1a 4\r\n", " 3"},                     // Ctrl-Z cuts the list
      {"", kNone},                                                // empty file
      {k90 + "New Bulletin(s): 3\r\n", kNone},                    // straddles the 99th character
      {k90 + "\r\r\r\rNew Bulletin(s): 3\r\n", kNone},            // CRs do not count
      {std::string(81, 'x') + "New Bulletin(s): 3 4\r\n", " 3"},  // list cut at the 99th
      {k99 + "New Bulletin(s): 3\r\n", " 3"},  // the rest of a long line is a line of its own
      {k99 + std::string(84, 'y') + "New Bulletin(s):1\r\n", kNone},  // second cut straddled
      {k99 + std::string(83, 'y') + "New Bulletin(s):1\r\n", ""},     // ends the second piece
      {std::string(98, 'x') + "\r\nNew Bulletin(s): 5\r\n", " 5"},    // CR LF after 98
      {k99 + "\r\nNew Bulletin(s): 5\r\n", " 5"},     // a cut just before the line end
      {"(((((New Bulletin(s)(s)):: 8\r\n", kNone},    // anchor bytes all around, no match
      {"New Bulletin(New Bulletin(s): 6\r\n", " 6"},  // a false start right before
      {crs182 + "New Bulletin(s):1\r\n", ""},         // ends the second piece, counted without CRs
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(c.found, byLines(c.input, kMarker));
    for (std::size_t blockSize : {1, 2, 3, 7, 16, 17, 64, 65536})
      EXPECT_EQ(c.found, byBlocks(c.input, kMarker, blockSize)) << "blocks of " << blockSize;
  }
}

TEST(SearchForMarker, MarkersOfOtherShapes) {
  const struct {
    std::string input;
    std::string marker;
  } kCases[] = {
      {"ab\rc abc d\r\n", "c"},                 // one byte: no CR can sit inside it
      {"a:\r:b ::c\r\n", "::"},                 // a repeated byte
      {"xx\x80\xff\r\xfe yy\r\n", "\xff\xfe"},  // bytes above 127
      {"key \r\n", ""},                         // the empty marker is held by the first piece
      {"a\rb\r\nab\r\n", "a\rb"},               // a marker with a CR never matches a stored piece
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.input) + " / " + testing::PrintToString(c.marker));
    for (std::size_t blockSize : {1, 3, 65536})
      EXPECT_EQ(byLines(c.input, c.marker), byBlocks(c.input, c.marker, blockSize));
  }
}

TEST(SearchForMarker, LongFileAcrossBlocks) {
  std::string bytes;
  while (bytes.size() < 3 * kReadBlockSize)
    bytes += "Message (12:30) from the sysop: New Bulletins: none\r\n";
  const std::string tail = "New Bulletin(s): 3 7\r\n";
  for (std::size_t shift = 0; shift < 24; ++shift) {
    // Puts the marker across the boundary between two blocks, one byte further each time.
    std::string input = bytes.substr(0, 2 * kReadBlockSize - shift) + "\r\n" + tail;
    SCOPED_TRACE(shift);
    EXPECT_EQ(" 3 7", byBlocks(input, kMarker, kReadBlockSize));
  }
  EXPECT_EQ(kNone, byBlocks(bytes, kMarker, kReadBlockSize));
}

TEST(SearchForMarker, RandomInputsAgreeWithTheLineRule) {
  std::mt19937 random(20240501);
  const std::string alphabet = "ab(:\r\r\n\x1a";
  const std::string markers[] = {"a(:", "(", "ab", "a:b(a"};
  int found = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string input;
    const std::size_t length = random() % 400;
    for (std::size_t i = 0; i < length; ++i) {
      // Mostly letters, so that long lines and 99-character cuts come up often.
      input += random() % 4 == 0 ? alphabet[random() % alphabet.size()] : 'a' + random() % 2;
    }
    const std::string& marker = markers[round % 4];
    const std::size_t blockSize = 1 + random() % 70;
    SCOPED_TRACE(testing::PrintToString(input) + " / " + marker);
    const auto expected = byLines(input, marker);
    ASSERT_EQ(expected, byBlocks(input, marker, blockSize));
    found += expected.has_value();
  }
  // The inputs must find the marker often enough for the comparison to mean something.
  EXPECT_GT(found, 1000);
}

TEST(FindNewBulletins, EveryWayOfNotFindingGivesNone) {
  const CaptureConfig saved = captureConfig;
  const std::string path = testing::TempDir() + "harvex-unit-capture.cap";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fputs("Hello\r\nNew Bulletin(s): 3 7\r\n", file);
  std::fclose(file);
  const struct {
    std::string srch;
    std::string capfile;
    std::optional<std::string> list;
  } kCases[] = {
      {"New Bulletin(s):", path, " 3 7"},              // found
      {"", path, kNone},                               // an empty marker is never looked for
      {"New Bulletin(s):", path + ".missing", kNone},  // no capture file
      {"Old Bulletin(s):", path, kNone},               // no such line
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.srch + " in " + c.capfile);
    captureConfig.srch = c.srch;
    captureConfig.capfile = c.capfile;
    newBulletinList = "left over";
    findNewBulletins();
    EXPECT_EQ(c.list, newBulletinList);
  }
  std::remove(path.c_str());
  captureConfig = saved;
  newBulletinList.reset();
}

}  // namespace
}  // namespace harvex

// Unit tables for the script lines: layout, templates, the capture file's name, and blocks.
#include "script/script.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/files.h"
#include "select/bulletinset.h"

namespace harvex {
namespace {

TEST(AlignedLine, Table) {
  const std::string c77(77, 'c'), c76(76, 'c'), c78(78, 'c');
  const struct {
    std::string command;
    std::string comment;
    std::string line;
  } kCases[] = {
      // The comment ends in column 80.
      {"capclose", std::string(25, 'k'), "capclose" + std::string(47, ' ') + std::string(25, 'k')},
      // An empty command: the comment alone, right-aligned.
      {"", "; Log the successful capture ", std::string(51, ' ') + "; Log the successful capture "},
      // Exactly fitting: three spaces.
      {std::string(40, 'c'), std::string(37, 'k'),
       std::string(40, 'c') + "   " + std::string(37, 'k')},
      // One too long: the comment loses its last character.
      {std::string(40, 'c'), "; " + std::string(35, 'k') + " ",
       std::string(40, 'c') + "   ; " + std::string(35, 'k')},
      {c77, "; comment ", c77 + "   "},   // 77: no room, the gap stays
      {c76, "; comment ", c76 + "   ;"},  // 76: one character of the comment
      {c78, "; comment ", c78 + "   "},   // longer: written whole, then the gap
      {std::string(100, 'c'), "", std::string(100, 'c') + "   "},  // never cut
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command + " / " + c.comment);
    EXPECT_EQ(c.line, alignedLine(c.command, c.comment, kLineWidth, kCommentGap));
  }
}

TEST(AlignedLine, LongCapturePathInTheCloseComment) {
  const std::string path61 = "C:\\" + std::string(52, 'D') + "\\X.CAP";
  ASSERT_EQ(61u, path61.size());
  const std::string line = alignedLine("capclose", "; Close " + path61 + " ", 80, 3);
  EXPECT_EQ("capclose   ; Close " + path61, line);  // only the trailing space goes
  // A longer path loses its own last characters as well.
  const std::string longer = alignedLine("capclose", "; Close " + path61 + "ZZ ", 80, 3);
  EXPECT_EQ(line, longer);
  EXPECT_EQ(80u, longer.size());
}

TEST(CaptureCommand, Table) {
  const struct {
    const char* lcmd;
    const char* bulletin;
    const char* command;
  } kCases[] = {
      {"% NS", "5", "5 NS"},       {"R %", "5", "R 5"}, {"R % NS", "5", "R 5 NS"},
      {"R %% NS", "5", "R 5 NS"},  {"R", "5", "R5"},    {"%a%b", "5", "5ab"},
      {"x%a%b", "5", "x5a"},       {"%", "5", "5"},     {"", "5", "5"},
      {"R % NS", "12", "R 12 NS"}, {"%%%", "7", "7"},   {"R%%", "3", "R3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lcmd);
    EXPECT_EQ(c.command, captureCommand(c.lcmd, c.bulletin));
  }
}

TEST(ConferenceCommand, Table) {
  const struct {
    const char* facc;
    const char* conference;
    const char* command;
  } kCases[] = {
      {"J %", "3", "J 3"},    {"%", "3", "3"},         {"J % Q", "3", "J 3 Q"},
      {"J %%Q", "3", "J 3Q"}, {"J %1%2", "3", "J 31"}, {"J", "3", "J"},
      {"%", "", ""},          {"", "3", ""},           {"%a%b", "3", "3a"},
      {"J %", "12", "J 12"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.facc);
    EXPECT_EQ(c.command, conferenceCommand(c.facc, c.conference));
  }
}

TEST(CaptureFileNamePart, Table) {
  const struct {
    std::string capfile;
    std::string part;
  } kCases[] = {
      {"C:\\ICOM\\BBS1.CAP", "BBS1.CAP"},            // drive and directory dropped
      {"BBS1.CAP", "BBS1.CAP"},                      // no directory
      {"C:\\ICOM\\CAPTURE", "CAPTURE"},              // no dot: no extension
      {"C:\\ICOM\\", ""},                            // ends in a backslash
      {"D:BBS1.CAP", "BBS1.CAP"},                    // a drive without a separator
      {"icom/logs/a.b.cap", "a.b.cap"},              // the last dot, either separator
      {"C:\\LONGERNAME.CAPT", "LONGERNA.CAP"},       // cut to 8 and to 3 after the dot
      {"   C:\\X\\Y.Z", "Y.Z"},                      // leading spaces skipped
      {"C:\\ICOM\\..", ""},                          // a directory
      {std::string(76, 'd') + "\\NAME.CAP", "NAM"},  // only the first 80 characters count
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.capfile);
    EXPECT_EQ(c.part, captureFileNamePart(c.capfile));
  }
}

// Splits a script into its lines (without CR LF); every line must end in CR LF.
std::vector<std::string> linesOf(const std::string& all) {
  std::vector<std::string> result;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find("\r\n", at);
    EXPECT_NE(std::string::npos, end) << "every line ends in CR LF";
    if (end == std::string::npos)
      break;
    result.push_back(all.substr(at, end - at));
    at = end + 2;
  }
  return result;
}

// Puts sections together after a header, as a run does, with a scratch file as the script
// file; lines() gives the lines that the sections under test added to the composed script.
class ScriptSections : public testing::Test {
 protected:
  void SetUp() override {
    // A folder of its own, since the script's temporary file is made beside it.
    folder_ = std::filesystem::temp_directory_path() /
              ("harvex-unit-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    path_ = folder_ / "harvex.scr";
    saved_ = captureConfig;
    captureConfig = CaptureConfig{};
    captureConfig.scriptPath = path_.string();
    conferenceCaptureCount = 0;
    bulletinSet = BulletinSet{};
    std::ofstream(path_, std::ios::binary).flush();
    writeScriptHeader();
    start_ = written().size();
  }
  void TearDown() override {
    captureConfig = saved_;
    conferenceCaptureCount = 0;
    bulletinSet = BulletinSet{};
    std::filesystem::remove_all(folder_);
  }
  // What the sections wrote so far: the script's temporary file and what is yet to go.
  std::string written() { return bytesOf(folder_ / kScriptTempName) + composedScript(); }
  std::vector<std::string> lines() { return linesOf(written().substr(start_)); }
  std::string fileBytes() { return bytesOf(path_); }
  static std::string bytesOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  std::filesystem::path folder_;
  std::filesystem::path path_;
  CaptureConfig saved_;
  std::size_t start_ = 0;
};

TEST_F(ScriptSections, ConferenceEntriesWithOddParts) {
  captureConfig.facc = "%";
  captureConfig.lcmd = "R %";
  writeConferenceCaptures("  3:5:1 7 :5  ");
  const auto got = lines();
  EXPECT_EQ(2, conferenceCaptureCount);
  // Without scap and paup both optional prompt lines go; an empty conference part with
  // facc "%" leaves out the change line too.
  const std::size_t kFirstBlock = 44 - 2, kSecondBlock = 44 - 3;
  ASSERT_EQ(kFirstBlock + kSecondBlock, got.size());
  EXPECT_EQ("when \"\" \"3\"", got[2].substr(0, 11));
  EXPECT_EQ("when \"\" CAPTURE_3_5:1", got[3].substr(0, 21));
  EXPECT_EQ("capture \"BLT-3.5:1\"", got[15].substr(0, 19));
  EXPECT_EQ("; Capture bulletin #5:1 ", got[15].substr(80 - 24));
  EXPECT_EQ("send \"R 5:1\"", got[16].substr(0, 12));
  EXPECT_EQ("FINISH_3_5:1:", got[40]);
  EXPECT_EQ("when \"\" CAPTURE__5", got[kFirstBlock + 2].substr(0, 18));
  EXPECT_EQ("capture \"BLT-.5\"", got[kFirstBlock + 14].substr(0, 16));
  EXPECT_EQ("FINISH__5:", got[kFirstBlock + 39]);
}

TEST_F(ScriptSections, NoColonNoBlockAndRepeatsCount) {
  writeConferenceCaptures("5 7");
  EXPECT_EQ(0, conferenceCaptureCount);
  EXPECT_TRUE(lines().empty());
  captureConfig.scap = "Scan?";
  captureConfig.facc = "J %";
  writeConferenceCaptures("1:2 1:2");
  EXPECT_EQ(2, conferenceCaptureCount);
  const auto got = lines();
  ASSERT_EQ(2u * 43, got.size());
  EXPECT_EQ("when \"Scan?\" \"\"", got[3].substr(0, 15));
  EXPECT_EQ(got[5], got[43 + 5]);
}

TEST_F(ScriptSections, TrailerCountsSetAndConferenceBlocks) {
  captureConfig.capfile = "C:\\ICOM\\";
  for (const char* b : {"1", "2", "3"})
    addBulletin(bulletinSet, b);
  conferenceCaptureCount = 2;
  writeScriptTrailer();
  // The trailer puts the whole script into the file: header and trailer.
  const auto got = linesOf(fileBytes());
  ASSERT_EQ(19u + 10u, got.size());
  EXPECT_EQ("capture \"\"" + std::string(59, ' ') + "; Re-open  ", got[19]);
  EXPECT_EQ("stamp \"Harvex V 1.5 by Tarnwick captured 5 bulletin(s).\"", got[22]);
}

TEST_F(ScriptSections, HeaderWithoutPromptsAndOverALongerFile) {
  std::ofstream(path_, std::ios::binary) << std::string(5000, 'x');
  captureConfig.mnbp = "";
  writeConferenceCaptures("1:2");
  // The header begins a new script: the block added before it is gone.
  writeScriptHeader();
  const auto got = linesOf(written());
  ASSERT_EQ(19u, got.size());
  EXPECT_EQ("when", got[8]);
  EXPECT_EQ("", got[9]);
  EXPECT_EQ("START_KLUDGE_LOOP:", got[10].substr(0, 18));
  // Nothing goes into the file before the trailer; then the script replaces all of it.
  EXPECT_EQ(std::string(5000, 'x'), fileBytes());
  writeScriptTrailer();
  const auto all = linesOf(fileBytes());
  ASSERT_EQ(19u + 10u, all.size());
  EXPECT_EQ(got, std::vector<std::string>(all.begin(), all.begin() + 19));
}

// A script longer than the blocks in which it goes out: the blocks wait under the
// temporary name, the file stays as it was, and the trailer puts the whole in place.
TEST_F(ScriptSections, LongScriptGoesOutInBlocks) {
  std::ofstream(path_, std::ios::binary) << "old";
  for (int b = 1; b <= 300; ++b)
    writeBulletinCapture(std::to_string(b));
  const std::string before = written();
  EXPECT_GT(bytesOf(folder_ / kScriptTempName).size(), kWriteBlockSize);
  EXPECT_LT(composedScript().size(), kWriteBlockSize + kLineWidth + 2);
  EXPECT_EQ("old", fileBytes());
  writeScriptTrailer();
  EXPECT_FALSE(std::filesystem::exists(folder_ / kScriptTempName));
  const std::string all = fileBytes();
  EXPECT_EQ(before, all.substr(0, before.size()));
  EXPECT_EQ(19u + 300u * 17u + 10u, linesOf(all).size());
}

TEST_F(ScriptSections, NoNewsScriptAloneReplacesTheFile) {
  writeBulletinCapture("3");
  writeNoNewsScript();
  const auto got = linesOf(fileBytes());
  ASSERT_EQ(6u, got.size());
  EXPECT_EQ("exit 0", got[5]);
  EXPECT_EQ(composedScript(), fileBytes());
}

}  // namespace
}  // namespace harvex

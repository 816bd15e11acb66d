// Unit tables for the values setup derives from Icom's files (capture pattern, packet label)
// and for the labels it looks for in POSTMAIL.BAT.
#include "setup/setup.h"

#include <gtest/gtest.h>

namespace harvex {
namespace {

TEST(CapturePattern, KeepsDriveAndDirectoryOfTheCaptureFile) {
  const struct {
    const char* capfile;
    const char* pattern;
  } kCases[] = {
      {"C:\\ICOM\\CAPTURE.CAP", "C:\\ICOM\\BLT-*.*"},  // drive and directory
      {"CAPTURE.CAP", "BLT-*.*"},                      // a plain name
      {"", "BLT-*.*"},                                 // no quoted value at all
      {"C:CAPTURE.CAP", "C:BLT-*.*"},                  // drive without directory
      {"C:\\CAPTURE", "C:\\BLT-*.*"},                  // root directory, no extension
      {"icom/logs/cap.txt", "icom/logs/BLT-*.*"},      // forward slashes are kept
      {"D:\\A.B\\C", "D:\\A.B\\BLT-*.*"},              // a dot in the directory
      {"\\ICOM\\..", "\\ICOM\\..\\BLT-*.*"},           // ends in a directory name
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.capfile);
    EXPECT_EQ(c.pattern, capturePattern(c.capfile));
  }
}

TEST(PacketLabel, EndsBeforeTheFirstDot) {
  const struct {
    const char* name;
    const char* label;
  } kCases[] = {
      {"EXAMPLE.QWK", "EXAMPLE"},  // the usual packet name
      {"EXAMPLE", "EXAMPLE"},      // no dot: the whole name
      {"A.B.C", "A"},              // cut at the first of two dots
      {"", ""},                    // no packet name
      {".QWK", ""},                // a dot first
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.label, packetLabel(c.name));
  }
}

TEST(DefinedLabel, AColonFirstAndTheNameUpToABlank) {
  const struct {
    const char* line;
    const char* label;
  } kCases[] = {
      {":TEST", "TEST"},             // the usual label line
      {"  \t:End", "End"},           // blanks before the colon
      {":END rest of line", "END"},  // the label ends at a space
      {":END\tcomment", "END"},      // or at a tab
      {": END", ""},                 // a blank right after the colon: no name
      {"::REM", ":REM"},             // a second colon belongs to the name
      {":", ""},                     // a colon alone
      {"rem :END", ""},              // a colon later in the line
      {"goto END", ""},              // no colon at all
      {"", ""},                      // an empty line
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.label, definedLabel(c.line));
  }
}

TEST(SameBatchLabel, FirstEightCharactersLetterCaseAside) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } kCases[] = {
      {"TEST", "TEST", true},              // the same label
      {"TEST", "test", true},              // letter case aside
      {"TEST", "TESTS", false},            // a longer label is another one
      {"MAILPACKET", "MAILPACK", true},    // only the first 8 characters count
      {"MAILPACKET", "mailpackXY", true},  // in any case
      {"MAILPACX", "MAILPACK", false},     // the 8th character differs
      {"", "", true},                      // two empty labels
      {"", "TEST", false},                 // an empty label is no other
      {"\xc4X", "\xe4X", false},           // only ASCII letters have a case
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(c.same, sameBatchLabel(c.a, c.b));
  }
}

}  // namespace
}  // namespace harvex

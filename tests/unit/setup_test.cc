// Unit tables for the values setup derives from Icom's files: capture pattern, packet label.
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

}  // namespace
}  // namespace harvex

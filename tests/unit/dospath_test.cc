// Unit tables for splitting and joining DOS paths.
#include <gtest/gtest.h>

#include <string>

#include "platform/dosnames.h"

namespace harvex {
namespace {

struct Parts {
  std::string drive, dir, name, ext;
  bool operator==(const Parts&) const = default;
};

void PrintTo(const Parts& p, std::ostream* os) {
  *os << "{" << testing::PrintToString(p.drive) << ", " << testing::PrintToString(p.dir) << ", "
      << testing::PrintToString(p.name) << ", " << testing::PrintToString(p.ext) << "}";
}

Parts split(const std::string& path) {
  const DosPath p = splitDosPath(path);
  return {p.drive, p.dir, p.name, p.ext};
}

TEST(SplitDosPath, Table) {
  const struct {
    const char* path;
    Parts parts;
  } kCases[] = {
      {"", {"", "", "", ""}},                                          // nothing at all
      {"C:\\ICOM\\HARVEX.EXE", {"C:", "\\ICOM\\", "HARVEX", ".EXE"}},  // every part
      {"c:/icom/harvex.exe", {"c:", "/icom/", "harvex", ".exe"}},      // forward slashes
      {"C:\\ICOM/SCR\\a.b", {"C:", "\\ICOM/SCR\\", "a", ".b"}},        // both separators
      {"harvex.ini", {"", "", "harvex", ".ini"}},                      // no separator
      {"harvex", {"", "", "harvex", ""}},                              // no extension
      {"a.b.c", {"", "", "a.b", ".c"}},                                // the last dot counts
      {"OLD.DIR\\NAME", {"", "OLD.DIR\\", "NAME", ""}},                // dots in directories
      {"v1.2/x.y/file.txt", {"", "v1.2/x.y/", "file", ".txt"}},        // several dotted dirs
      {"SCR\\", {"", "SCR\\", "", ""}},                                // trailing separator
      {"C:", {"C:", "", "", ""}},                                      // drive alone
      {"C:harvex.ini", {"C:", "", "harvex", ".ini"}},                  // drive, no directory
      {"C:\\", {"C:", "\\", "", ""}},                                  // root of a drive
      {"/usr/bin/harvex", {"", "/usr/bin/", "harvex", ""}},            // a POSIX path
      {".", {"", ".", "", ""}},                                        // "." is a directory
      {"..", {"", "..", "", ""}},                                      // and so is ".."
      {"C:\\ICOM\\..", {"C:", "\\ICOM\\..", "", ""}},                  // ".." at the end
      {"..\\harvex.ini", {"", "..\\", "harvex", ".ini"}},              // ".." before a name
      {".profile", {"", "", "", ".profile"}},                          // a leading dot
      {"name.", {"", "", "name", "."}},                                // a trailing dot
      {"1:x", {"", "", "1:x", ""}},                                    // no letter, no drive
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.parts, split(c.path));
    EXPECT_EQ(c.path, joinDosPath(splitDosPath(c.path)));
  }
}

TEST(JoinDosPath, Table) {
  const struct {
    DosPath parts;
    const char* path;
  } kCases[] = {
      {{"C:", "\\ICOM\\", "harvex.ini", ""}, "C:\\ICOM\\harvex.ini"},  // the second place
      {{"", "/usr/bin/", "harvex.ini", ""}, "/usr/bin/harvex.ini"},    // a POSIX directory
      {{"", "", "harvex.ini", ""}, "harvex.ini"},                      // no directory at all
      {{"C:", "", "harvex.ini", ""}, "C:harvex.ini"},                  // drive alone
      {{"", "", "CAPTURE", ".CAP"}, "CAPTURE.CAP"},                    // name and extension
      {{"", "SCR\\", "", ""}, "SCR\\"},                                // directory alone
      {{"", "", "cfg\\my.ini", ""}, "cfg\\my.ini"},                    // a name holding a path
      // A directory that does not end in a separator ("." or "..") gets one before a name.
      {{"", "..", "harvex.ini", ""}, "..\\harvex.ini"},
      {{"C:", "\\ICOM\\.", "harvex", ".ini"}, "C:\\ICOM\\.\\harvex.ini"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.path, joinDosPath(c.parts));
  }
}

}  // namespace
}  // namespace harvex

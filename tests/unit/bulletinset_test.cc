// Unit tables for the bulletin set: order, repeats, include, exclude and unsafe entries.
#include "select/bulletinset.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace harvex {
namespace {

std::vector<std::string> membersOf(const BulletinSet& set) {
  return {set.members.begin(), set.members.end()};
}

TEST(BulletinSet, FillTable) {
  const std::optional<std::string> kNone;
  const struct {
    std::optional<std::string> newList;
    const char* include;
    const char* exclude;
    std::vector<std::string> members;
    bool fullScript;
  } kCases[] = {
      {" 3 5 7", "5", "2 4", {"3", "5", "7"}, true},   // new, included once, excluded absent
      {" 1 10 2 10", "", "", {"1", "10", "2"}, true},  // text order, 10 once
      {kNone, "5", "5", {}, true},                     // all excluded: still the full script
      {kNone, "", "1 2", {}, false},                   // nothing at all: the no-news script
      {"", "", "", {}, false},                         // an empty list is like none
      {kNone, "7:3 12:1", "", {}, true},               // conference entries stay out
      {kNone, "   ", "", {}, true},                    // include of spaces only
      {" 5 a", "", "05 A", {"5", "a"}, true},          // exclude compares exact bytes
      {" 3\t4  5 ", "", "", {"3\t4", "5"}, true},      // a tab joins, runs of spaces split
      {" 7:3 8", "", "7:3", {"8"}, true},              // exclude matches a new 7:3 exactly
      {kNone, "1:2", "1:2", {}, true},                 // but never a conference include
      {" \xe9 b B \x80", "", "", {"B", "b", "\x80", "\xe9"}, true},  // unsigned byte order
      {" 2 1", "3 1", "2", {"1", "3"}, true},                        // remove-then-add keeps one 1
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.newList) + " / " + c.include + " / " + c.exclude);
    BulletinSet set;
    EXPECT_EQ(c.fullScript, fillBulletinSet(set, c.newList, c.include, c.exclude));
    EXPECT_EQ(c.members, membersOf(set));
  }
}

TEST(BulletinSet, BoardEntriesThatCouldBreakTheScript) {
  // Each unsafe entry is passed over; the safe ones beside it still count.
  const std::string newList = std::string(" 1 a\"b 2 ..\\x ../3 4/ c\x01 d\x7f 5\te \x1b[0m 6 ") +
                              std::string("z\0", 2) + " 7";
  BulletinSet set;
  EXPECT_TRUE(fillBulletinSet(set, newList, "", ""));
  EXPECT_EQ((std::vector<std::string>{"1", "2", "5\te", "6", "7"}), membersOf(set));

  // The user's own include list is taken as it stands.
  BulletinSet own;
  fillBulletinSet(own, std::nullopt, "../3 a\\b", "");
  EXPECT_EQ((std::vector<std::string>{"../3", "a\\b"}), membersOf(own));
}

TEST(BulletinSet, ManyMembers) {
  std::string newList;
  for (int i = 0; i < 300; ++i) {
    newList += ' ';
    newList += std::to_string(i % 150);
  }
  BulletinSet set;
  fillBulletinSet(set, newList, "", "");
  ASSERT_EQ(150u, set.members.size());
  EXPECT_EQ("0", *set.members.begin());
  EXPECT_EQ("99", *set.members.rbegin());
}

TEST(SplitEntries, Table) {
  const struct {
    const char* list;
    std::vector<std::string_view> entries;
  } kCases[] = {
      {"", {}},
      {"    ", {}},
      {"  a  b ", {"a", "b"}},
      {"a,b\tc", {"a,b\tc"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(c.entries, splitEntries(c.list));
  }
}

}  // namespace
}  // namespace harvex

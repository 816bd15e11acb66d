// Unit tests of the files written under a temporary name: a new file takes its name only
// when no file of that name exists in any letter case, also one made while it was written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/files.h"

namespace harvex {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTemp = "HRVXTEST.$$$";

// Each test works in a folder of its own, named from the run's seed and the test's name, so no
// test sees another's files; teardown removes it with whatever is left inside.
class PendingFile : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("harvex-unit-" + std::to_string(testing::UnitTest::GetInstance()->random_seed()) +
               "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string dosPath(const std::string& name) { return (folder_ / name).string(); }
  std::string bytesOf(const std::string& name) {
    std::ifstream in(folder_ / name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // Joins the names with spaces in whatever order the directory yields them, so the tests compare
  // it only with one name or none. A leftover temporary file would show up as an extra name.
  std::string names() {
    std::string all;
    for (const auto& entry : fs::directory_iterator(folder_))
      all += (all.empty() ? "" : " ") + entry.path().filename().string();
    return all;
  }
  fs::path folder_;
};

TEST_F(PendingFile, TakesItsNameWhenComplete) {
  PendingDosFile pending;
  ASSERT_EQ(CreateRefusal::kNone, createPendingDosFile(pending, dosPath("harvex.ini"), kTemp));
  std::fputs("HARVEX1\r\n", pending.file);
  EXPECT_EQ(kTemp, names());
  // Starts at the opposite of the expected value, so the check below proves that the call sets it.
  bool nameTaken = true;
  EXPECT_TRUE(finishPendingDosFile(pending, nameTaken));
  EXPECT_FALSE(nameTaken);
  EXPECT_EQ("harvex.ini", names());
  EXPECT_EQ("HARVEX1\r\n", bytesOf("harvex.ini"));
}

TEST_F(PendingFile, NameMadeMeanwhileInAnyCaseIsLeftAlone) {
  // On a host whose file names are case-sensitive, HARVEX.INI is a different file from harvex.ini,
  // so the second round passes only if the letter case is ignored.
  for (const char* other : {"harvex.ini", "HARVEX.INI"}) {
    SCOPED_TRACE(other);
    PendingDosFile pending;
    ASSERT_EQ(CreateRefusal::kNone, createPendingDosFile(pending, dosPath("harvex.ini"), kTemp));
    std::fputs("HARVEX1\r\n", pending.file);
    // Made after the create succeeded, so only the finish can notice it. The stream closes at the
    // end of this statement, which puts the bytes in the file before the finish runs.
    std::ofstream(folder_ / other, std::ios::binary) << "mine\r\n";
    bool nameTaken = false;
    EXPECT_FALSE(finishPendingDosFile(pending, nameTaken));
    EXPECT_TRUE(nameTaken);
    // The single name also shows that the refused finish removed its temporary file.
    EXPECT_EQ(other, names());
    EXPECT_EQ("mine\r\n", bytesOf(other));
    // And with the name there, nothing is even begun, and the name there is told.
    EXPECT_EQ(CreateRefusal::kNameTaken,
              createPendingDosFile(pending, dosPath("Harvex.Ini"), kTemp));
    // The spelling found in the folder is told, not the one asked for: Harvex.Ini is asked,
    // HARVEX.INI is told.
    EXPECT_EQ(other, pending.takenBy);
    EXPECT_EQ(other, names());
    fs::remove(folder_ / other);
  }
}

TEST_F(PendingFile, DiscardedOrLeftByAKill) {
  // A leftover temporary file must not block a new one; it is taken over and emptied.
  std::ofstream(folder_ / kTemp, std::ios::binary) << "left by a killed run";
  PendingDosFile pending;
  ASSERT_EQ(CreateRefusal::kNone, createPendingDosFile(pending, dosPath("harvex.ini"), kTemp));
  EXPECT_EQ("", bytesOf(kTemp));
  discardPendingDosFile(pending);
  // A second discard is allowed and changes nothing.
  discardPendingDosFile(pending);
  EXPECT_EQ("", names());
}

TEST_F(PendingFile, ReplaceInAFolderThatIsNotThere) {
  EXPECT_EQ(WriteFault::kNoFolder, replaceDosFile(dosPath("SCR/harvex.scr"), kTemp, "exit 0\r\n"));
  EXPECT_EQ(WriteFault::kNone, replaceDosFile(dosPath("harvex.scr"), kTemp, "exit 0\r\n"));
  // Neither the failed call nor the successful one leaves the temporary name behind.
  EXPECT_EQ("harvex.scr", names());
}

}  // namespace
}  // namespace harvex

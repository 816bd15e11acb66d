// Unit tests of the walk that holds each folder of a path open: which folder it ends in,
// with which name, through which links, and where it stops.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/walk-posix.h"

namespace harvex {
namespace {

namespace fs = std::filesystem;

// Another user, who owns the links planted in shared folders (root only can give them).
constexpr uid_t kOtherUser = 64010;

class WalkTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ =
        fs::temp_directory_path() / ("harvex-walk-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_ / "a" / "b");
    std::ofstream(root_ / "a" / "b" / "f") << "x";
    std::ofstream(root_ / "file") << "x";
    fs::create_directory_symlink("a", root_ / "la");
    fs::create_directory_symlink(root_ / "a", root_ / "abs");
    fs::create_symlink("f", root_ / "a" / "b" / "lf");
    fs::create_symlink("a/missing", root_ / "dangling");
    fs::create_symlink("missing/x", root_ / "nowhere");
    fs::create_symlink("loop2", root_ / "loop1");
    fs::create_symlink("loop1", root_ / "loop2");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string at(const std::string& relative) const { return (root_ / relative).string(); }

  fs::path root_;
};

// Whether the descriptor is open on the folder that the path names.
bool sameFolder(int fd, const fs::path& folder) {
  struct stat held;
  struct stat named;
  return ::fstat(fd, &held) == 0 && ::stat(folder.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

TEST_F(WalkTest, EndsInTheFolderThatHoldsTheLastName) {
  const struct {
    const char* path;    // below the test's folder
    const char* folder;  // the folder walked to, below the test's folder
    const char* name;    // the last name there
    bool found;
  } kCases[] = {
      {"a/b/f", "a/b", "f", true},           // no link: the folder in one step
      {"a/b/new", "a/b", "new", false},      // a name not there yet
      {"la/b/f", "a/b", "f", true},          // a relative link to a folder
      {"abs/b/f", "a/b", "f", true},         // an absolute link to a folder
      {"a/b/lf", "a/b", "f", true},          // a link at the last name
      {"dangling", "a", "missing", false},   // a link to a name not there yet
      {"a/../a/b/f", "a/b", "f", true},      // ".." back to the folder walked through
      {"la/../a/b/f", "a/b", "f", true},     // ".." after a link: its target's parent
      {"a/b/../../file", "", "file", true},  // climbing twice
      {"a//./b/f", "a/b", "f", true},        // empty and "." components are no step
      {"a/b/", "a", "b", true},              // a folder as the last name
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    WalkedPath walked;
    ASSERT_EQ(Walk::kWalked, walkPath(at(c.path), walked));
    EXPECT_TRUE(sameFolder(walked.folder, root_ / c.folder));
    EXPECT_TRUE(sameFolder(walked.folder, walked.folderPath));
    EXPECT_EQ(c.name, walked.name);
    EXPECT_EQ(c.found, walked.found);
    closeWalked(walked);
    EXPECT_EQ(-1, walked.folder);
  }
}

TEST_F(WalkTest, StopsWhereAFolderCannotBeReachedOrALinkGoesRound) {
  const struct {
    const char* path;
    Walk walk;
    int error;  // errno for kNoFolder
  } kCases[] = {
      {"missing/f", Walk::kNoFolder, ENOENT},  // a folder not there
      {"file/f", Walk::kNoFolder, ENOTDIR},    // a file where a folder should be
      {"nowhere", Walk::kNoFolder, ENOENT},    // a link into a folder not there
      {"loop1", Walk::kRefused, 0},            // a loop of links
      {"loop1/f", Walk::kRefused, 0},          // a loop of links as a folder
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    WalkedPath walked;
    errno = 0;
    EXPECT_EQ(c.walk, walkPath(at(c.path), walked));
    const int error = errno;
    if (c.walk == Walk::kNoFolder) {
      EXPECT_EQ(c.error, error) << std::strerror(error);
    }
    EXPECT_EQ(-1, walked.folder);
  }
}

TEST_F(WalkTest, FollowsAnothersLinkOnlyWhereOnlyTheOwnerMayWrite) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "only root can give a link to another user";
  const struct {
    mode_t mode;  // of the folder that holds the link
    Walk walk;
  } kCases[] = {
      {0755, Walk::kWalked},    // only its owner may write
      {01755, Walk::kWalked},   // sticky, but only its owner may write
      {0775, Walk::kRefused},   // its group may write
      {02775, Walk::kRefused},  // a group's folder
      {0777, Walk::kRefused},   // everyone may write, not sticky
      {01777, Walk::kRefused},  // everyone may write, sticky
  };
  fs::create_directory(root_ / "shared");
  fs::create_symlink("../a/b/f", root_ / "shared" / "link");
  fs::create_directory_symlink("../a/b", root_ / "shared" / "folder");
  for (const char* link : {"link", "folder"})
    ASSERT_EQ(0, ::lchown((root_ / "shared" / link).c_str(), kOtherUser, kOtherUser));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(0, ::chmod((root_ / "shared").c_str(), c.mode));
    WalkedPath walked;
    EXPECT_EQ(c.walk, walkPath(at("shared/link"), walked));
    closeWalked(walked);
    // A folder link in such a folder is judged the same way.
    EXPECT_EQ(c.walk, walkPath(at("shared/folder/f"), walked));
    closeWalked(walked);
  }
}

}  // namespace
}  // namespace harvex

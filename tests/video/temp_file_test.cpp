/*
 * Checks against the real file system how a recording's temp file is made: new, empty, open to its
 * user alone and directly in the folder TMPDIR names. Tests that create files first make a
 * PrivateTmpdir, whose folder and contents go when it dies. TMPDIR and the umask belong to the
 * whole process, so these tests must not run on parallel threads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "video/temp_file.h"

namespace {

namespace fs = std::filesystem;
using zarn::linux_video::create_private_temp_file;
using zarn::linux_video::temp_folder;

// Points TMPDIR at a fresh folder for the test and puts the old value back.
class PrivateTmpdir {
 public:
  PrivateTmpdir() {
    // The parent folder is looked up before TMPDIR changes, as temp_directory_path reads that
    // variable too. mkdtemp then writes the unique name over the X's in place.
    std::string pattern = (fs::temp_directory_path() / "zarn-video-tmp-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    // Copied into a string, since setenv may invalidate the pointer getenv gave.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", folder_.c_str(), 1);
  }
  ~PrivateTmpdir() {
    if (old_) setenv("TMPDIR", old_->c_str(), 1);
    else unsetenv("TMPDIR");
    fs::remove_all(folder_);
  }
  const fs::path& folder() const { return folder_; }

 private:
  fs::path folder_;
  std::optional<std::string> old_;
};

TEST(TempFile, IsMadeEmptyInTmpdirForThisUserOnly) {
  PrivateTmpdir tmp;
  const mode_t old_mask = umask(0);  // the mode must not depend on a lenient umask
  const auto path = create_private_temp_file("screen-zarn-test.mp4");
  umask(old_mask);
  ASSERT_TRUE(path) << path.error().detail;
  EXPECT_EQ(*path, tmp.folder() / "screen-zarn-test.mp4");
  struct stat info {};
  // lstat does not follow links, so a symbolic link under this name would fail the regular-file
  // check.
  ASSERT_EQ(lstat(path->c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(info.st_uid, getuid());
}

TEST(TempFile, AnExistingFileOrLinkOfThatNameIsRefusedAndLeftAlone) {
  PrivateTmpdir tmp;
  {
    std::ofstream(tmp.folder() / "taken.mp4") << "someone else's";
  }
  // A link that leads nowhere still takes the name. Creating without O_EXCL would follow it and
  // make the target, which the last check looks for.
  fs::create_symlink(tmp.folder() / "target-that-does-not-exist", tmp.folder() / "dangling.mp4");
  fs::create_symlink(tmp.folder() / "taken.mp4", tmp.folder() / "link.mp4");
  for (const char* name : {"taken.mp4", "dangling.mp4", "link.mp4"}) {
    SCOPED_TRACE(name);
    const auto path = create_private_temp_file(name);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().detail, "File exists");
  }
  std::ifstream in(tmp.folder() / "taken.mp4");
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "someone else's");
  EXPECT_FALSE(fs::exists(tmp.folder() / "target-that-does-not-exist"));
}

TEST(TempFile, NamesWithAFolderInThemAreRefused) {
  PrivateTmpdir tmp;
  for (const char* name : {"../escape.mp4", "sub/file.mp4", "/etc/file.mp4", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(create_private_temp_file(name));
  }
  EXPECT_TRUE(fs::is_empty(tmp.folder()));
}

TEST(TempFile, FolderIsTmpdirElseSlashTmp) {
  const char* old = std::getenv("TMPDIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("TMPDIR", "/var/tmp/zarn-elsewhere", 1);
  EXPECT_EQ(temp_folder(), "/var/tmp/zarn-elsewhere");
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(temp_folder(), "/tmp");
  unsetenv("TMPDIR");
  EXPECT_EQ(temp_folder(), "/tmp");
  // If the variable was unset before, the unsetenv above has already restored that.
  if (saved) setenv("TMPDIR", saved->c_str(), 1);
}

}  // namespace

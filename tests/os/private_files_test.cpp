/*
 * Drives the owner-only file helpers against real files in a temporary folder and compares the
 * permission bits they leave. The fixture sets the umask and makes the folder before each test,
 * then undoes both. Tests give items a known starting mode, call one helper, and read the mode
 * back without following links. Missing items, symbolic links and leftovers are the edge cases.
 */
#include "os/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "without_root_power.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;

// A scratch folder under an umask that leaves new files open to others, as on many machines.
class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The umask belongs to the whole process, so the old value is kept for TearDown to put back.
    old_umask_ = ::umask(022);
    // mkdtemp writes the finished name into its argument, so this has to be a writable array.
    char tmpl[] = "/tmp/tolvar-private-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    ::umask(old_umask_);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  static unsigned mode_of(const std::string& p) {
    struct stat st {};
    // This value lies outside the 07777 mask, so a failed lstat can't be mistaken for a real mode,
    // not even 0.
    if (::lstat(p.c_str(), &st) != 0) return 01000000;
    return st.st_mode & 07777;
  }
  static void make_file(const std::string& p, unsigned mode) {
    // The temporary stream closes at the end of this statement. The mode then comes from chmod,
    // which ignores the umask; creation alone would give 0644 under 022, never 0660.
    std::ofstream(p) << "x";
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  }

  std::string dir_;
  mode_t old_umask_ = 022;
};

TEST_F(Scratch, TightenTakesAwayOthersAccessAndNeverLoosens) {
  // Each expected mode is the old one with the group and other bits cleared: 0660 becomes 0600,
  // and 0444 becomes 0400 without gaining owner write.
  struct Case {
    const char* name;
    bool folder;
    unsigned before;
    unsigned after;
  } cases[] = {
      {"open-folder", true, 0755, 0700},
      {"shared-folder", true, 0777, 0700},
      {"open-file", false, 0644, 0600},
      {"group-file", false, 0660, 0600},
      {"read-only-file", false, 0444, 0400},
      {"closed-file", false, 0600, 0600},
      {"owner-read-only", false, 0400, 0400},
  };
  for (const auto& c : cases) {
    const std::string p = path(c.name);
    if (c.folder) {
      ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
      // mkdir's mode is cut by the umask (0777 would end as 0755), so chmod sets the starting
      // mode.
      ASSERT_EQ(::chmod(p.c_str(), c.before), 0);
    } else {
      make_file(p, c.before);
    }
    EXPECT_TRUE(tighten_private(p)) << c.name;
    EXPECT_EQ(mode_of(p), c.after) << c.name;
  }
}

TEST_F(Scratch, TightenLeavesMissingItemsAndLinksAlone) {
  EXPECT_TRUE(tighten_private(path("missing")));
  const std::string target = path("target");
  make_file(target, 0644);
  ASSERT_EQ(::symlink(target.c_str(), path("link").c_str()), 0);
  EXPECT_TRUE(tighten_private(path("link")));
  EXPECT_EQ(mode_of(target), 0644u) << "a link is not followed";
}

TEST_F(Scratch, MakePrivateDirsCreatesClosedFoldersAndTightensAnOpenOne) {
  const std::string deep = path("a/b/c");
  ASSERT_TRUE(make_private_dirs(deep));
  // The parents made on the way must be closed too, not just the last folder.
  for (const char* p : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(path(p)), 0700u) << p;
  ASSERT_EQ(::chmod(deep.c_str(), 0755), 0);
  ASSERT_TRUE(make_private_dirs(deep));
  EXPECT_EQ(mode_of(deep), 0700u);
}

TEST_F(Scratch, PrivateWriteIsClosedEvenOverALeftOverSibling) {
  const std::string target = path("record.dat");
  make_file(path("~record.dat.tmp"), 0644);  // left by a crash
  make_file(target, 0644);                   // written by an earlier version
  ASSERT_TRUE(write_private_atomic(target, "secret"));
  EXPECT_EQ(mode_of(target), 0600u);
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "secret");
  EXPECT_EQ(mode_of(path("~record.dat.tmp")), 01000000u) << "the sibling is gone";
}

// SQLite's side files made while the database was read-only by its mode stay so after it is
// writable again; they are the program's own and are made writable (0600), nothing else is.
TEST_F(Scratch, MakeWritablePrivateOpensOnlyOwnFilesThatCannotBeWritten) {
  // Root may write a file whatever its mode, which would make the 0444 cases meaningless.
  WithoutRootsPower plain;
  make_file(path("tolvar.db-shm"), 0444);
  make_file(path("tolvar.db-wal"), 0640);
  EXPECT_TRUE(make_writable_private(path("tolvar.db-shm")));
  EXPECT_EQ(mode_of(path("tolvar.db-shm")), 0600u);
  EXPECT_TRUE(make_writable_private(path("tolvar.db-wal")));
  EXPECT_EQ(mode_of(path("tolvar.db-wal")), 0640u) << "a file that can be written is left as it is";
  EXPECT_TRUE(make_writable_private(path("missing")));
  make_file(path("target"), 0444);
  ASSERT_EQ(::symlink(path("target").c_str(), path("link").c_str()), 0);
  // A link is a failure here, whereas tighten_private reports success for one.
  EXPECT_FALSE(make_writable_private(path("link")));
  EXPECT_EQ(mode_of(path("target")), 0444u) << "a link is not followed";
}

TEST_F(Scratch, CreatePrivateFileMakesOnlyWhatIsMissing) {
  const std::string p = path("backup.db");
  EXPECT_TRUE(create_private_file(p));
  EXPECT_EQ(mode_of(p), 0600u);
  EXPECT_EQ(fs::file_size(p), 0u);
  // An existing file is refused, and a missing parent folder is not created.
  EXPECT_FALSE(create_private_file(p));
  EXPECT_FALSE(create_private_file(path("no-such-folder/backup.db")));
}

}  // namespace
}  // namespace tolvar

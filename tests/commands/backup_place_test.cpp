/*
 * Checks how the backup place is picked, remembered, loaded and forgotten, with a temporary HOME
 * and a marker file as the state shared between the calls. The picker is passed in as a function,
 * so no dialog opens: the tests supply a path, a cancel or a failure and compare the answer with
 * the marker and the allow-list. A pick writes the marker, loading reads and checks it again, and
 * forgetting deletes it. SetUp must redirect the environment first, or these calls would work on
 * the user's real configuration.
 */
#include "commands/backup_place.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "core/app.h"
#include "core/args.h"
#include "core/paths.h"

namespace tolvar {
namespace {

constexpr const char* kRefused =
    "Choose a drive or a folder of its own for the backup, for example a USB drive or a folder on "
    "your NAS.";

class BackupPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
      if (const char* old = std::getenv(v)) saved_[v] = old;
    // mkdtemp replaces the X characters in this array, so home_ can be copied from it once the
    // call has succeeded.
    char tmpl[] = "/tmp/tolvar-backup-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    marker_ = home_ + "/.config/app.tolvar.desktop/backup-folder.txt";
  }
  void TearDown() override {
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      // A variable missing from saved_ had no value before the test, so it is unset again rather
      // than set to an empty string.
      auto it = saved_.find(v);
      if (it == saved_.end())
        unsetenv(v);
      else
        setenv(v, it->second.c_str(), 1);
    }
    ASSERT_EQ(std::system(("rm -rf '" + home_ + "'").c_str()), 0);
  }
  // Can be called once per case: an existing folder counts as success, and opening the stream
  // truncates the previous marker.
  void write_marker(const std::string& text) {
    ASSERT_EQ(g_mkdir_with_parents((home_ + "/.config/app.tolvar.desktop").c_str(), 0700), 0);
    std::ofstream(marker_, std::ios::binary) << text;
  }
  // Gives an empty string for a missing marker as well as for an empty one, so use
  // load_backup_place to check for absence.
  std::string marker_text() {
    std::ifstream in(marker_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Stands in for the folder dialog and ignores the title. nullopt means the user cancelled. The
  // path is captured by value, so the picker stays valid after this call returns.
  static PickFolder picks(std::optional<std::string> chosen) {
    return [chosen](const std::string&) { return Result<std::optional<std::string>>(chosen); };
  }

  std::string home_, marker_;
  std::map<std::string, std::string> saved_;
};

TEST_F(BackupPlace, PickNamesThePlaceRemembersAndAllowsIt) {
  // "/media/u/USB" becomes "/media/u/USB/Tolvar Backup", with or without a trailing slash. A
  // folder whose last part already has that name in any letter case is kept as it is, so "tolvar
  // BACKUP" gets no second level. Home is accepted because the place becomes a folder below it,
  // while the root and folders under .config or .local/share are refused. The last case holds a
  // byte that is not valid UTF-8.
  struct Case {
    std::string chosen;
    std::string place;  // empty: refused
  } cases[] = {
      {"/media/u/USB", "/media/u/USB/Tolvar Backup"},
      {"/media/u/USB/", "/media/u/USB/Tolvar Backup"},
      {"/mnt/nas/tolvar BACKUP", "/mnt/nas/tolvar BACKUP"},
      {home_, home_ + "/Tolvar Backup"},
      {home_ + "/Tolvar Backup", home_ + "/Tolvar Backup"},
      {"/", ""},
      {home_ + "/.local/share/backups", ""},
      {home_ + "/.config", ""},
      {home_ + "/.config/app.tolvar.desktop", ""},
      {"/media/caf\xe9", ""},  // could not be read back as the place
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    // Each case starts with an old marker and an empty allow-list, so a refusal must show the old
    // text untouched and a success cannot lean on an earlier grant.
    write_marker("/media/old/Tolvar Backup");
    Allowed allowed;
    auto answer = pick_backup_place(allowed, "Choose", picks(c.chosen));
    if (c.place.empty()) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), kRefused);
      EXPECT_EQ(marker_text(), "/media/old/Tolvar Backup");
      EXPECT_TRUE(allowed.folders.empty());
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, Json(c.place));
      EXPECT_EQ(marker_text(), c.place);
      EXPECT_EQ(load_backup_place(), c.place);
      EXPECT_TRUE(check_allowed(allowed, c.place + "/tolvar.db"));
    }
  }
}

TEST_F(BackupPlace, CancelGivesNullAndADialogFailureItsText) {
  Allowed allowed;
  auto cancelled = pick_backup_place(allowed, "t", picks(std::nullopt));
  ASSERT_TRUE(cancelled);
  // Cancelling is a successful answer with JSON null, which lets the page tell it apart from a
  // failure.
  EXPECT_EQ(*cancelled, Json(nullptr));
  auto failed = pick_backup_place(allowed, "t", [](const std::string&) {
    return Result<std::optional<std::string>>::fail("The dialog broke.");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "The dialog broke.");
  // Neither the cancel nor the failure wrote a marker; the fixture starts without one.
  EXPECT_FALSE(load_backup_place());
}

TEST_F(BackupPlace, PickMakesThePrivateConfigFolderAndSaysWhyAWriteFailed) {
  Allowed allowed;
  ASSERT_TRUE(pick_backup_place(allowed, "t", picks("/media/u/A")));
  EXPECT_EQ(load_backup_place(), "/media/u/A/Tolvar Backup");
  // A folder where the temporary file goes makes the write fail; the old marker stays.
  ASSERT_EQ(g_mkdir_with_parents(
                (home_ + "/.config/app.tolvar.desktop/~backup-folder.txt.tmp").c_str(), 0700),
            0);
  // A fresh list is needed here, because the first one already holds the grant for drive A and
  // could not show that the failed pick for B added nothing.
  Allowed other;
  auto failed = pick_backup_place(other, "t", picks("/media/u/B"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not remember the folder: Is a directory (os error 21)");
  EXPECT_EQ(load_backup_place(), "/media/u/A/Tolvar Backup");
  EXPECT_TRUE(other.folders.empty());
}

TEST_F(BackupPlace, RemembersOnlyAnAbsoluteAllowedPlace) {
  // The marker is checked again on every load, since it can be edited outside the app. Surrounding
  // whitespace is trimmed, but a relative path, a place directly under the root, one below .cache,
  // or invalid UTF-8 gives no place. The drive may be unplugged, so existence is not required.
  struct Case {
    std::string marker;
    std::optional<std::string> place;
  } cases[] = {
      {"/media/u/USB/Tolvar Backup", "/media/u/USB/Tolvar Backup"},
      {"  /media/u/USB/Tolvar Backup \r\n", "/media/u/USB/Tolvar Backup"},   // edited by hand
      {"/media/unplugged/Tolvar Backup", "/media/unplugged/Tolvar Backup"},  // need not exist
      {"media/u/USB/Tolvar Backup", std::nullopt},
      {home_ + "/.cache/Tolvar Backup", std::nullopt},
      {"/Tolvar Backup", std::nullopt},
      {"", std::nullopt},
      {" \n", std::nullopt},
      {"/media/caf\xe9/Tolvar Backup", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    write_marker(c.marker);
    EXPECT_EQ(load_backup_place(), c.place);
    AppState app;
    Call call;
    // The command has no keys, so an empty list reads successfully even from a call without
    // arguments.
    auto args = Args::read(call, {});
    ASSERT_TRUE(args);
    auto answer = backup_place_command(app, args.value(), call);
    ASSERT_TRUE(answer);
    // The command must agree with the direct load above; a missing or refused place reaches the
    // page as null, not as an error.
    EXPECT_EQ(*answer, c.place ? Json(*c.place) : Json(nullptr));
  }
}

TEST_F(BackupPlace, ForgetDeletesTheMarkerAndAMissingOneIsFine) {
  write_marker("/media/u/USB/Tolvar Backup");
  auto forgotten = forget_backup_place();
  ASSERT_TRUE(forgotten) << forgotten.error();
  EXPECT_EQ(*forgotten, Json(nullptr));
  EXPECT_FALSE(load_backup_place());
  EXPECT_TRUE(forget_backup_place());  // nothing to delete

  // A folder under the marker's name makes the deletion fail for a reason other than absence,
  // which is the one failure that counts as success. The system's text comes back without a
  // prefix.
  ASSERT_EQ(g_mkdir_with_parents(marker_.c_str(), 0700), 0);
  auto failed = forget_backup_place();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace tolvar

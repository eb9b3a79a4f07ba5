/*
 * Drives the export folder command with scripted dialogs inside a throwaway home directory. Most
 * tests set the next dialog answer in the script, call run, and then check three things together:
 * the answer text, the marker file under the configuration folder, and the app's allow-list. The
 * environment has to be redirected and the script installed before a command runs, because the
 * marker's path follows from HOME. The last test leaves the dialog out and feeds marker contents
 * straight to the function that reads the folder back.
 */
#include "commands/automation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_harness.h"
#include "commands/commands.h"
#include "os/file_dialog.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using harness::slurp;
using harness::spit;

// Reads the title through the command's own table row before calling the body, so the row must
// exist and its key must be "title". A chosen path comes back as JSON, which is why the expected
// texts carry quotes around it.
std::string run(AppState& app, const std::string& title = "Export folder") {
  Call call;
  call.name = "pick_export_folder";
  call.args = Json{{"title", title}}.dump();
  auto read = Args::read(call, find_command(call.name)->args);
  if (!read) return read.error();
  auto answer = pick_export_folder_command(app, read.value(), call);
  return answer ? "ok: " + answer.value().dump() : answer.error();
}

class ExportFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvar-export-XXXXXX";
    home = mkdtemp(tmpl);
    // A set XDG variable would move the configuration path away from HOME, so all four are
    // cleared. Those that had a value are kept for TearDown.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      unsetenv(name);
    }
    setenv("HOME", home.c_str(), 1);
    config = home + "/.config/app.tolvar.desktop";
    marker = config + "/export-folder.txt";
    // The command's dialogs now go to a member of this fixture, so TearDown must take the pointer
    // back before the member is destroyed.
    set_file_dialogs(&script);
  }
  void TearDown() override {
    set_file_dialogs(nullptr);
    // Clearing HOME first leaves it unset if it had no value before the test; the loop then
    // restores what was saved.
    unsetenv("HOME");
    for (const auto& [n, v] : saved_) setenv(n.c_str(), v.c_str(), 1);
    fs::remove_all(home);
  }
  bool nothing_allowed() {
    return app.allowed.folders.empty() && app.allowed.files.empty();
  }

  std::string home, config, marker;
  AppState app;
  ScriptedFileDialogs script;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(ExportFolder, RemembersTheChoiceExactly) {
  const std::string folder = home + "/Dropbox/Tolvar exports";
  script.choose(folder);
  EXPECT_EQ(export_folder_file(), marker);
  EXPECT_EQ(run(app), "ok: \"" + folder + "\"");
  EXPECT_EQ(slurp(marker), folder);  // no line break, nothing else
  EXPECT_EQ(fs::status(config).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(marker).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // The file does not exist and its folder was never created, so the grant goes by path and covers
  // files written later.
  EXPECT_TRUE(check_allowed(app.allowed, folder + "/2024-05.csv"));
  const DialogRequest r = script.requests().back();
  EXPECT_EQ(r.kind, DialogRequest::Kind::choose_folder);
  EXPECT_EQ(r.title, "Export folder");

  // A later, shorter choice replaces the whole content.
  script.choose(home + "/Out");
  EXPECT_EQ(run(app), "ok: \"" + home + "/Out\"");
  // A write that did not truncate would leave the tail of the longer first path here.
  EXPECT_EQ(slurp(marker), home + "/Out");
  EXPECT_EQ(remembered_export_folder(), home + "/Out");
}

TEST_F(ExportFolder, RefusesPlacesThatAreNotAFolderOfTheirOwn) {
  const std::vector<std::string> refused = {
      "/", "/home", "/media", home, home + "/.config", home + "/.config/app.tolvar.desktop",
      home + "/.local/share", home + "/.cache/x", home + "/.local/share/app.tolvar.desktop/sub",
  };
  for (const std::string& folder : refused) {
    script.choose(folder);
    EXPECT_EQ(run(app), kExportFolderRefused) << folder;
  }
  EXPECT_TRUE(nothing_allowed());
  // A refusal comes before the configuration folder is made, so not even an empty one is left
  // behind.
  EXPECT_FALSE(fs::exists(config));
}

TEST_F(ExportFolder, CancelChangesNothing) {
  fs::create_directories(config);
  spit(marker, home + "/Old");
  script.cancel();
  EXPECT_EQ(run(app), "ok: null");
  EXPECT_EQ(slurp(marker), home + "/Old");
  EXPECT_TRUE(nothing_allowed());
}

TEST_F(ExportFolder, FailuresLeaveTheAllowListAlone) {
  // The configuration folder cannot be made: a file holds its name.
  fs::create_directories(home + "/.config");
  // This error arrives without the "Could not remember the folder" prefix that a failed marker
  // write gets below. The empty allow-list in both cases shows that the folder is granted after it
  // has been remembered, not before.
  spit(config, "not a folder");
  script.choose(home + "/Exports");
  EXPECT_EQ(run(app), "Not a directory (os error 20)");
  EXPECT_TRUE(nothing_allowed());

  // The marker cannot be written: a folder holds its name.
  fs::remove(config);
  fs::create_directories(marker);
  script.choose(home + "/Exports");
  EXPECT_EQ(run(app), "Could not remember the folder: Is a directory (os error 21)");
  EXPECT_TRUE(nothing_allowed());
}

TEST_F(ExportFolder, StartOfRunReadsTheMarkerBack) {
  EXPECT_EQ(remembered_export_folder(), std::nullopt);  // no file yet
  fs::create_directories(config);
  const std::string folder = home + "/Sync/Exports";
  // Whitespace around the path is trimmed, then the rest must pass as an export folder: absolute,
  // not home or the root, not the app's configuration folder, and without a ".." part. Anything
  // else reads as no folder rather than as an error.
  struct {
    std::string content;
    std::optional<std::string> folder;
  } cases[] = {
      {folder, folder},
      {folder + "\n", folder},
      {folder + "\r\n", folder},
      {"  \t" + folder + "  \n\n", folder},
      {"", std::nullopt},
      {"   \n", std::nullopt},
      {"Sync/Exports", std::nullopt},
      {"/", std::nullopt},
      {home, std::nullopt},
      {home + "/.config/app.tolvar.desktop", std::nullopt},
      {"/srv/../etc/exports", std::nullopt},
  };
  for (const auto& c : cases) {
    spit(marker, c.content);
    EXPECT_EQ(remembered_export_folder(), c.folder) << "content: " << c.content;
  }
}

}  // namespace
}  // namespace tolvar

/*
 * Runs the save, pick-file and pick-folder commands against scripted dialog answers. Each test
 * queues an answer on the script, runs a command through the harness, then looks at the last
 * recorded request, the returned text or the allow list in app. The harness reports a success as
 * "ok: " plus the answer in JSON and a failure as the bare error text, so one string comparison
 * covers both. The last tests pin down when the allow list must stay empty and when it must hold
 * different bytes from the answer.
 */
#include "commands/dialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_harness.h"
#include "commands/commands.h"
#include "os/file_dialog.h"

namespace tolvar {
namespace {

using harness::run;

bool allowed(const AppState& app, const std::string& path) {
  return check_allowed(app.allowed, path).ok();
}

class Dialogs : public ::testing::Test {
 protected:
  // The dialog layer is given a plain pointer to a fixture member, so TearDown has to put null
  // back before the fixture is destroyed, or the pointer would dangle into the next test.
  void SetUp() override { set_file_dialogs(&script); }
  void TearDown() override { set_file_dialogs(nullptr); }
  AppState app;
  ScriptedFileDialogs script;
};

TEST_F(Dialogs, SaveDialogNamesItsFilterAfterTheExtension) {
  // The filter's name is the upper-cased extension, while its pattern keeps the caller's spelling:
  // "Pdf" gives the name "PDF" with the pattern "Pdf". An empty extension gives no filter at all.
  struct {
    std::string extension;
    std::vector<FileFilter> filters;
  } cases[] = {
      {"csv", {{"CSV", {"csv"}}}},
      {"Pdf", {{"PDF", {"Pdf"}}}},
      {"straße", {{"STRASSE", {"straße"}}}},  // full upper-casing, the extension itself unchanged
      {"", {}},
  };
  for (const auto& c : cases) {
    script.cancel();
    EXPECT_EQ(run(app, save_dialog_command, "save_dialog",
                  {{"defaultName", "Invoice 12"}, {"extension", c.extension}}),
              "ok: null");
    const DialogRequest r = script.requests().back();
    EXPECT_EQ(r.kind, DialogRequest::Kind::save_file);
    EXPECT_EQ(r.title, std::nullopt);
    EXPECT_EQ(r.file_name, "Invoice 12");
    // ASSERT rather than EXPECT, because the loop below indexes r.filters by the expected count
    // and a shorter list would be read past its end.
    ASSERT_EQ(r.filters.size(), c.filters.size()) << c.extension;
    for (size_t i = 0; i < c.filters.size(); ++i) {
      EXPECT_EQ(r.filters[i].name, c.filters[i].name);
      EXPECT_EQ(r.filters[i].extensions, c.filters[i].extensions);
    }
  }
  script.cancel();
  EXPECT_EQ(run(app, save_dialog_command, "save_dialog", {{"defaultName", ""}, {"extension", "pdf"}}),
            "ok: null");
  EXPECT_EQ(script.requests().back().file_name, "");  // an empty name box, not the system's guess
}

TEST_F(Dialogs, PickFileAlwaysHasOneFilterNamedFiles) {
  // Unlike the save dialog, an empty extension list still gives one filter, with an empty pattern
  // list.
  for (const std::vector<std::string>& extensions :
       {std::vector<std::string>{"png", "JPG", "pdf"}, std::vector<std::string>{}}) {
    script.cancel();
    EXPECT_EQ(run(app, pick_file_command, "pick_file",
                  {{"title", "Attach a receipt"}, {"extensions", extensions}}),
              "ok: null");
    const DialogRequest r = script.requests().back();
    EXPECT_EQ(r.kind, DialogRequest::Kind::open_file);
    EXPECT_EQ(r.title, "Attach a receipt");
    EXPECT_EQ(r.file_name, std::nullopt);
    ASSERT_EQ(r.filters.size(), 1u);
    EXPECT_EQ(r.filters[0].name, "Files");
    EXPECT_EQ(r.filters[0].extensions, extensions);
  }
}

TEST_F(Dialogs, ChosenFilesJoinTheAllowList) {
  script.choose("/home/me/Desktop/Invoice.pdf");
  EXPECT_EQ(run(app, save_dialog_command, "save_dialog", {{"defaultName", "Invoice"}, {"extension", "pdf"}}),
            "ok: \"/home/me/Desktop/Invoice.pdf\"");
  EXPECT_TRUE(check_write_target(app.allowed, "/home/me/Desktop/Invoice.pdf"));
  // Choosing a file allows that one path and not the folder around it.
  EXPECT_FALSE(allowed(app, "/home/me/Desktop/Other.pdf"));

  script.choose("/media/usb/receipt.png");
  EXPECT_EQ(run(app, pick_file_command, "pick_file", {{"title", "t"}, {"extensions", {"png"}}}),
            "ok: \"/media/usb/receipt.png\"");
  EXPECT_TRUE(allowed(app, "/media/usb/receipt.png"));
  EXPECT_FALSE(allowed(app, "/media/usb"));
}

TEST_F(Dialogs, PickFolderAcceptsAnyFolderEvenTheRoot) {
  script.choose("/");
  EXPECT_EQ(run(app, pick_folder_command, "pick_folder", {{"title", "Where?"}}), "ok: \"/\"");
  EXPECT_EQ(script.requests().back().kind, DialogRequest::Kind::choose_folder);
  EXPECT_EQ(script.requests().back().title, "Where?");
  EXPECT_TRUE(script.requests().back().filters.empty());
  // With "/" on the list every absolute path lies below an allowed folder, whether or not it
  // exists.
  EXPECT_TRUE(allowed(app, "/etc/anything"));
}

TEST_F(Dialogs, CancelOrFailureAddsNothing) {
  struct {
    CommandBody body;
    std::string name;
    Json args;
  } commands[] = {
      {save_dialog_command, "save_dialog", {{"defaultName", "a"}, {"extension", "csv"}}},
      {pick_file_command, "pick_file", {{"title", "t"}, {"extensions", {"csv"}}}},
      {pick_folder_command, "pick_folder", {{"title", "t"}}},
  };
  for (const auto& c : commands) {
    script.cancel();
    EXPECT_EQ(run(app, c.body, c.name, c.args), "ok: null") << c.name;
    // A dialog failure reaches the caller word for word, without the "ok: " prefix, which keeps it
    // apart from a cancel's null.
    script.answer(DialogAnswer::fail("The chosen place sftp://host/a is not a file or folder on this computer."));
    EXPECT_EQ(run(app, c.body, c.name, c.args),
              "The chosen place sftp://host/a is not a file or folder on this computer.")
        << c.name;
  }
  // Checked after all six runs, so an entry added by any one of them shows up here.
  EXPECT_TRUE(app.allowed.folders.empty());
  EXPECT_TRUE(app.allowed.files.empty());
}

TEST_F(Dialogs, AnswerIsValidTextButTheAllowListKeepsTheBytes) {
  // The lone byte E9 is not valid UTF-8. The answer carries U+FFFD (EF BF BD) in its place, while
  // the allow list must match the real name on disk.
  const std::string raw = "/home/me/Caf\xe9/bill.pdf";  // a Latin-1 name on disk
  script.choose(raw);
  EXPECT_EQ(run(app, pick_file_command, "pick_file", {{"title", "t"}, {"extensions", {"pdf"}}}),
            "ok: \"/home/me/Caf\xef\xbf\xbd/bill.pdf\"");
  EXPECT_TRUE(allowed(app, raw));
}

}  // namespace
}  // namespace tolvar

/*
 * Checks how a sync folder is found, chosen and remembered, and how the sync, team and account
 * records are kept sealed on disk. The tests run in a throwaway HOME, so discovery and storage see
 * just what a test puts there. A folder gets in either by matching a discovered place or through
 * the folder dialog, and both routes add it to the picked list and the allowed list. Saving the
 * sync record then accepts a picked folder or the one already saved. The record tests also need a
 * working Secret Service and are skipped when sealing a probe text fails.
 */
#include "commands/sync_store.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "commands/sync_commands.h"
#include "core/app.h"
#include "core/args.h"
#include "core/paths.h"
#include "os/file_dialog.h"
#include "os/secret.h"

namespace tolvar {
namespace {

// These texts are compared word for word with the errors returned, so a change of wording in the
// store has to be made here too. This one means the location is forbidden, while the next means
// the folder matches no discovered place.
constexpr const char* kCantSync =
    "Tolvar can't sync through that folder. Choose your OneDrive, Dropbox or Google Drive folder.";
constexpr const char* kNotCloud =
    "That isn't a OneDrive, Dropbox or Google Drive folder on this PC.";
constexpr const char* kPickFirst = "Pick the sync folder with the folder dialog first.";
constexpr const char* kDamaged = "The saved sync key is damaged.";

// Every variable the fixture changes must be listed here, because SetUp saves and TearDown
// restores only these names.
const char* const kVars[] = {"HOME",
                             "XDG_CONFIG_HOME",
                             "XDG_DATA_HOME",
                             "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR",
                             "OneDriveConsumer",
                             "OneDriveCommercial",
                             "OneDrive"};

// A temporary HOME with the XDG folders inside it, and none of the cloud-drive variables set.
class TempHome : public ::testing::Test {
 protected:
  // Saves the caller's variables before changing any, then builds the temporary tree and points
  // the variables into it. It can run again after TearDown, since the original values are back in
  // place by then and get saved afresh.
  void SetUp() override {
    for (const char* v : kVars)
      if (const char* old = std::getenv(v)) saved_[v] = old;
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tolvar-sync-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // HOME lies two levels below the root, which leaves room for folders that are inside the
    // temporary tree but outside HOME, such as a work drive or the runtime folder.
    home_ = root_ + "/home/u";
    mkdirs(home_);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ + "/.cache").c_str(), 1);
    // The runtime folder is only named here, not created; a case that wants GVfs mounts makes the
    // folders itself.
    setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    for (const char* v : {"OneDriveConsumer", "OneDriveCommercial", "OneDrive"}) unsetenv(v);
  }
  // A variable missing from saved_ was not set before the test, so it is unset again and not left
  // as an empty string.
  void TearDown() override {
    for (const char* v : kVars) {
      auto it = saved_.find(v);
      if (it == saved_.end())
        unsetenv(v);
      else
        setenv(v, it->second.c_str(), 1);
    }
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // A folder that already exists counts as success. The ASSERT leaves only this helper on failure,
  // so the calling test is marked as failed but keeps running.
  static void mkdirs(const std::string& path) {
    ASSERT_EQ(g_mkdir_with_parents(path.c_str(), 0700), 0);
  }
  // Replaces whatever the file held. The parent folder must already exist, as a failed open is not
  // reported here.
  static void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Gives the raw bytes with no newline translation; a file that cannot be opened reads as an
  // empty string.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Follows from the XDG_CONFIG_HOME set in SetUp, so both have to change together.
  std::string config(const std::string& name) const {
    return home_ + "/.config/app.tolvar.desktop/" + name;
  }

  std::string root_, home_;
  // Holds only the variables that were set before the test; absence from the map is what tells
  // TearDown to unset one.
  std::map<std::string, std::string> saved_;
};

// ---- Discovery ------------------------------------------------------------------------------

using Discovery = TempHome;

// Each case lays out folders, variables and Dropbox settings, then compares the whole list, so
// order, duplicates and extra entries all count.
TEST_F(Discovery, FindsEachDriveOnceInOrder) {
  // Folders are relative to the temporary root; "~" stands for HOME.
  struct Case {
    const char* name;
    std::vector<std::string> dirs;
    std::map<std::string, std::string> env;  // values: "~/x" or "@/x" (root)
    std::string dropbox_info;                // $HOME/.dropbox/info.json, when not empty
    // For example "OneDrive|~/OneDrive/Tolvar Sync|0" expects kind OneDrive, the sync folder
    // inside the drive, and no such folder on disk yet.
    std::vector<std::string> want;           // "kind|folder|has_sync"
  } cases[] = {
      {"nothing on this computer", {}, {}, "", {}},
      {"two OneDrives, the third variable a duplicate",
       {"~/OneDrive - Personal", "@/job/OneDrive - Acme"},
       {{"OneDriveConsumer", "~/OneDrive - Personal"},
        {"OneDriveCommercial", "@/job/OneDrive - Acme"},
        {"OneDrive", "~/OneDrive - Personal/"}},
       "",
       {"OneDrive|~/OneDrive - Personal/Tolvar Sync|0",
        "OneDrive|@/job/OneDrive - Acme/Tolvar Sync|0"}},
      {"blank or missing variables count as unset",
       {"~/OneDrive"},
       {{"OneDriveConsumer", "  "}, {"OneDriveCommercial", "@/gone"}, {"OneDrive", ""}},
       "",
       {"OneDrive|~/OneDrive/Tolvar Sync|0"}},
      {"Dropbox named by its settings and by the home folder is listed once",
       {"~/Dropbox", "@/biz/Dropbox (Acme)"},
       {},
       R"j({"personal": {"path": "~/Dropbox"}, "business": {"path": "@/biz/Dropbox (Acme)"}})j",
       {"Dropbox|~/Dropbox/Tolvar Sync|0", "Dropbox|@/biz/Dropbox (Acme)/Tolvar Sync|0"}},
      {"malformed Dropbox settings add nothing",
       {"~/Dropbox", "@/elsewhere"},
       {},
       R"({"personal": {"path": "@/elsewhere")",
       {"Dropbox|~/Dropbox/Tolvar Sync|0"}},
      {"Dropbox settings with a path that is no string",
       {"~/Dropbox"},
       {},
       R"({"personal": {"path": 5}, "business": "x"})",
       {"Dropbox|~/Dropbox/Tolvar Sync|0"}},
      {"Google Drive folders in the home folder and a GVfs mount",
       {"~/Google Drive/My Drive", "@/run/gvfs/google-drive:host=gmail.com,user=u",
        "@/run/gvfs/smb-share:server=nas"},
       {},
       "",
       {"Google Drive|@/run/gvfs/google-drive:host=gmail.com,user=u/Tolvar Sync|0",
        "Google Drive|~/Google Drive/My Drive/Tolvar Sync|0",
        "Google Drive|~/Google Drive/Tolvar Sync|0"}},
      {"a drive that holds the sync folder comes first",
       {"~/OneDrive", "~/Dropbox", "~/My Drive/Tolvar Sync"},
       {},
       "",
       {"Google Drive|~/My Drive/Tolvar Sync|1", "OneDrive|~/OneDrive/Tolvar Sync|0",
        "Dropbox|~/Dropbox/Tolvar Sync|0"}},
      {"the first finder decides the kind",
       {"~/Dropbox"},
       {{"OneDrive", "~/Dropbox"}},
       "",
       {"OneDrive|~/Dropbox/Tolvar Sync|0"}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a fresh tree and clean variables, so folders from one case cannot show up in
    // the next. The first pass discards the tree the framework just made, and the framework's own
    // TearDown removes the last one.
    TearDown();
    SetUp();
    // Replaces every "~" and then every "@", so "~/Dropbox" becomes the temporary root plus
    // "/home/u/Dropbox". The search restarts from the beginning after each replacement, so it ends
    // only because neither path contains a mark itself.
    auto expand = [&](std::string s) {
      for (auto [mark, with] : {std::pair{"~", home_}, std::pair{"@", root_}})
        for (std::size_t at; (at = s.find(mark)) != std::string::npos;) s.replace(at, 1, with);
      return s;
    };
    for (const std::string& d : c.dirs) mkdirs(expand(d));
    for (const auto& [var, value] : c.env) setenv(var.c_str(), expand(value).c_str(), 1);
    // An empty string leaves the settings file absent, which is a different case from a file with
    // malformed content.
    if (!c.dropbox_info.empty()) {
      mkdirs(home_ + "/.dropbox");
      write(home_ + "/.dropbox/info.json", expand(c.dropbox_info));
    }
    // Flattening each place to one string lets a mismatch print as readable text and makes the
    // comparison depend on order.
    std::vector<std::string> got;
    for (const SyncPlace& p : find_sync_places())
      got.push_back(p.kind + "|" + p.folder + "|" + (p.has_sync ? "1" : "0"));
    std::vector<std::string> want;
    for (const std::string& w : c.want) want.push_back(expand(w));
    EXPECT_EQ(got, want);
  }
}

TEST_F(Discovery, LeavesOutPathsThatAreNotUtf8) {
  // The byte 0xE9 on its own is not valid UTF-8. The folder is really created, so a missing folder
  // cannot be the reason it is left out.
  std::string odd = root_ + "/caf\xe9";
  mkdirs(odd);
  setenv("OneDrive", odd.c_str(), 1);
  EXPECT_TRUE(find_sync_places().empty());
}

TEST_F(Discovery, UseSyncPlaceAcceptsOnlyADiscoveredFolder) {
  mkdirs(home_ + "/OneDrive");
  mkdirs(home_ + "/.local/Hidden Drive");
  // The variable makes this drive discoverable although it lies under ~/.local. Its case therefore
  // expects the forbidden-location error and not the one for an unknown folder.
  setenv("OneDriveCommercial", (home_ + "/.local/Hidden Drive").c_str(), 1);
  // Only the drive folder is created, not the sync folder inside it, so acceptance does not depend
  // on the sync folder existing.
  const std::string folder = home_ + "/OneDrive/Tolvar Sync";

  struct Case {
    std::string folder;
    std::string error;  // empty: accepted
  } cases[] = {
      {folder, ""},
      {folder + "/", ""},  // name by name, so a trailing separator does not matter
      {home_ + "/OneDrive/tolvar sync", kNotCloud},
      {home_ + "/OneDrive", kNotCloud},
      {home_ + "/OneDrive/../OneDrive/Tolvar Sync", kNotCloud},
      {"OneDrive/Tolvar Sync", kNotCloud},
      {home_ + "/.local/Hidden Drive/Tolvar Sync", kCantSync},  // discovered, but forbidden
  };
  // Both lists are new for each case, so what they hold afterwards comes from that one call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    Picked picked;
    Allowed allowed;
    auto answer = use_sync_place(picked, allowed, c.folder);
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << answer.error();
      // The answer and the picked list keep the spelling that was passed in, including a trailing
      // separator.
      EXPECT_EQ(*answer, Json(c.folder));
      EXPECT_EQ(picked.folders, std::vector<std::string>{c.folder});
      // The path is built from the spelling without the separator, so permission has to hold for
      // both accepted spellings.
      EXPECT_TRUE(check_allowed(allowed, folder + "/vault.json"));
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.error);
      // A refusal must leave both lists untouched, otherwise a rejected folder could still be used
      // by a later save.
      EXPECT_TRUE(picked.folders.empty());
      EXPECT_TRUE(allowed.folders.empty());
    }
  }
}

TEST_F(Discovery, FindSyncPlacesCommandAnswersTheRecords) {
  // Creating the sync folder itself, not just the drive, is what makes has_sync true in the
  // expected record.
  mkdirs(home_ + "/Dropbox/Tolvar Sync");
  AppState app;
  Call call;
  auto args = Args::read(call, {});
  ASSERT_TRUE(args);
  auto answer = find_sync_places_command(app, args.value(), call);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer,
            Json::parse(R"([{"folder": ")" + home_ +
                        R"(/Dropbox/Tolvar Sync", "kind": "Dropbox", "has_sync": true}])"));
}

// ---- Picking a folder -----------------------------------------------------------------------

using PickSyncFolder = TempHome;

// "Tolvar Sync" is appended unless the chosen folder already has that name in any letter case. So
// "/media/usb/" gives "/media/usb/Tolvar Sync", while a folder ending in "tolvar SYNC" is kept as
// it is spelled. The location check applies to the resulting path, which is why choosing "/" is
// refused.
TEST_F(PickSyncFolder, NamesTheSyncFolderAndRefusesForbiddenPlaces) {
  struct Case {
    std::string chosen;
    std::string want;  // the answer, or the error
    bool accepted;
  } cases[] = {
      {"/media/usb", "/media/usb/Tolvar Sync", true},
      {"/media/usb/", "/media/usb/Tolvar Sync", true},
      {home_ + "/Stuff/tolvar SYNC", home_ + "/Stuff/tolvar SYNC", true},
      {home_ + "/Stuff/Tolvar Sync/", home_ + "/Stuff/Tolvar Sync", true},
      {home_, home_ + "/Tolvar Sync", true},
      {"/", kCantSync, false},  // "/Tolvar Sync" is one level below the root
      {home_ + "/.config", kCantSync, false},
      {home_ + "/.local/share/x", kCantSync, false},
      {home_ + "/.cache", kCantSync, false},
      {home_ + "/odd\nname", kCantSync, false},  // the sync record ends its folder at a line feed
      {home_ + "/caf\xe9", kCantSync, false},    // could not reach the page unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    Picked picked;
    Allowed allowed;
    std::string asked;
    // The dialog is passed in as a callback, so no window opens. Its result has three outcomes: a
    // path, an empty optional for cancel, or a failure with a text.
    auto answer = pick_sync_folder(picked, allowed, "Choose", [&](const std::string& title) {
      asked = title;
      return Result<std::optional<std::string>>(std::optional<std::string>(c.chosen));
    });
    EXPECT_EQ(asked, "Choose");
    if (c.accepted) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, Json(c.want));
      EXPECT_EQ(picked.folders, std::vector<std::string>{c.want});
      // Permission reaches files inside the sync folder, not just the folder itself.
      EXPECT_TRUE(check_allowed(allowed, c.want + "/x.tol"));
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.want);
      EXPECT_TRUE(picked.folders.empty());
      EXPECT_TRUE(allowed.folders.empty());
    }
  }
}

// Cancelling is a success that carries JSON null, so a caller can tell it from a dialog that
// failed. Neither outcome may add a picked folder.
TEST_F(PickSyncFolder, CancelGivesNullAndADialogFailureItsText) {
  Picked picked;
  Allowed allowed;
  auto cancelled = pick_sync_folder(picked, allowed, "t", [](const std::string&) {
    return Result<std::optional<std::string>>(std::optional<std::string>());
  });
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, Json(nullptr));
  auto failed = pick_sync_folder(picked, allowed, "t", [](const std::string&) {
    return Result<std::optional<std::string>>::fail("The dialog broke.");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "The dialog broke.");
  EXPECT_TRUE(picked.folders.empty());
}

TEST_F(PickSyncFolder, TheCommandAsksTheFolderDialog) {
  ScriptedFileDialogs dialogs;
  set_file_dialogs(&dialogs);
  // The scripted answers are used in the order they are queued: the first command call gets the
  // folder and the second gets the cancel.
  dialogs.choose("/media/u/Drive");
  dialogs.cancel();
  AppState app;
  Call call;
  call.args = R"({"title": "Choose where to sync"})";
  const ArgSpec spec[] = {{"title", ArgType::text}};
  // The same call is run twice, and the expected values follow the order of the scripted answers.
  for (const Json& want : {Json("/media/u/Drive/Tolvar Sync"), Json(nullptr)}) {
    auto args = Args::read(call, spec);
    ASSERT_TRUE(args);
    auto answer = pick_sync_folder_command(app, args.value(), call);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, want);
  }
  set_file_dialogs(nullptr);
  ASSERT_EQ(dialogs.requests().size(), 2u);
  EXPECT_EQ(dialogs.requests()[0].kind, DialogRequest::Kind::choose_folder);
  EXPECT_EQ(dialogs.requests()[0].title, "Choose where to sync");
  EXPECT_TRUE(dialogs.requests()[0].filters.empty());
  // One entry after two calls shows that the cancelled call neither added a folder nor removed the
  // earlier one.
  EXPECT_EQ(app.picked.folders, std::vector<std::string>{"/media/u/Drive/Tolvar Sync"});
  EXPECT_TRUE(check_allowed(app.allowed, "/media/u/Drive/Tolvar Sync/vault.json"));
}

// ---- Protected records ------------------------------------------------------------------------

// Needs a Secret Service; make test runs one in a private D-Bus session.
class Records : public TempHome {
 protected:
  // Sealing a probe first turns a missing Secret Service into a skipped test. Without it, each
  // record test would fail for a reason that has nothing to do with the records.
  void SetUp() override {
    TempHome::SetUp();
    set_key_collection("session");
    auto probe = seal_for_user("probe");
    if (!probe) GTEST_SKIP() << "No Secret Service reachable: " << probe.error();
  }
  // Stands in for an earlier choice by the user, so a save can be tested without running discovery
  // or a dialog.
  static Picked picked_with(const std::string& folder) { return Picked{{}, {folder}}; }
};

// A record that was never saved loads as null and not as an error, and deleting it succeeds, so
// callers need not check for the file first.
TEST_F(Records, MissingRecordsAreNullAndDeletingThemSucceeds) {
  for (auto load : {sync_load, team_load, account_load}) {
    auto answer = load();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
  }
  Picked none;
  EXPECT_TRUE(sync_save(none, std::nullopt, std::nullopt));
  EXPECT_TRUE(team_save(std::nullopt));
  EXPECT_TRUE(account_save(std::nullopt));
  EXPECT_FALSE(saved_sync_folder());
}

TEST_F(Records, SyncRecordRoundTripsSealed) {
  const std::string folder = home_ + "/Dropbox/Tolvar Sync";
  // The record has line feeds and a "folder" value of its own, unlike the real one. This proves
  // that only the first line feed in the file separates folder from record, and that the saved
  // folder is not taken from the JSON.
  const std::string record = "{\"folder\":\"x\",\n\"vault\":\"v\"\n,\"master\":\"k3y-material\"}";
  auto saved = sync_save(picked_with(folder), folder, record);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, Json(nullptr));

  auto loaded = sync_load();
  ASSERT_TRUE(loaded) << loaded.error();
  // The answer is a JSON string holding the exact text, line feeds included, and not a parsed
  // object.
  EXPECT_EQ(*loaded, Json(record));
  EXPECT_EQ(saved_sync_folder(), folder);

  const std::string bytes = read(config("sync.dat"));
  EXPECT_EQ(bytes.find("k3y-material"), std::string::npos) << "the record lies in clear text";
  EXPECT_EQ(bytes.find("Dropbox"), std::string::npos) << "the folder lies in clear text";
  struct stat st {};
  ASSERT_EQ(stat((home_ + "/.config/app.tolvar.desktop").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves just the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(config("sync.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the user may read the record";
  // The record goes through a temporary file that is renamed into place, so nothing may remain
  // under this name after a successful save.
  EXPECT_NE(stat(config("~sync.dat.tmp").c_str(), &st), 0) << "the temporary file stayed";
}

TEST_F(Records, SyncSaveAcceptsOnlyAPickedOrTheSavedFolder) {
  const std::string folder = home_ + "/OneDrive/Tolvar Sync";
  // The number in each record shows which save was the last to take effect.
  ASSERT_TRUE(sync_save(picked_with(folder), folder, "{\"n\":1}"));

  // After a restart nothing is picked: the saved folder (name by name) is still accepted.
  Picked restarted;
  EXPECT_TRUE(sync_save(restarted, folder, "{\"n\":2}"));
  EXPECT_TRUE(sync_save(restarted, folder + "//", "{\"n\":3}"));
  EXPECT_EQ(*sync_load(), Json("{\"n\":3}"));

  // The second folder differs from the saved one only in letter case, so names are compared
  // exactly.
  for (const std::string& other :
       {home_ + "/Dropbox/Tolvar Sync", home_ + "/onedrive/tolvar sync"}) {
    auto refused = sync_save(restarted, other, "{\"n\":4}");
    ASSERT_FALSE(refused) << other;
    EXPECT_EQ(refused.error(), kPickFirst);
  }
  // A picked folder (after a trailing separator) is accepted too.
  const std::string picked = home_ + "/Dropbox/Tolvar Sync";
  EXPECT_TRUE(sync_save(picked_with(picked + "/"), picked, "{\"n\":5}"));
  // Saving with a newly picked folder also replaces the remembered one.
  EXPECT_EQ(saved_sync_folder(), picked);
  EXPECT_EQ(*sync_load(), Json("{\"n\":5}"));
}

// The file stores the folder, a line feed and then the record. With this folder, reading back
// would give a folder ending in "/odd" and a record starting with "name/Tolvar Sync", so the save
// has to be refused.
TEST_F(Records, SyncSaveRefusesAFolderWithALineFeed) {
  // Even if such a folder got into the picked list, the record could not keep it.
  const std::string odd = home_ + "/odd\nname/Tolvar Sync";
  auto refused = sync_save(picked_with(odd), odd, "{}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kCantSync);
  EXPECT_EQ(*sync_load(), Json(nullptr));
}

TEST_F(Records, EitherNullDeletesTheSyncRecord) {
  const std::string folder = home_ + "/OneDrive/Tolvar Sync";
  // The first pass gives a folder without a record, the second a record without a folder. The
  // second also has an empty picked list, so deleting needs no picked folder. Each pass saves
  // first, so there is something to delete.
  for (int which = 0; which < 2; ++which) {
    ASSERT_TRUE(sync_save(picked_with(folder), folder, "{}"));
    auto deleted = which == 0 ? sync_save(picked_with(folder), folder, std::nullopt)
                              : sync_save(Picked{}, std::nullopt, "{}");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(*sync_load(), Json(nullptr));
    EXPECT_FALSE(saved_sync_folder());
  }
}

// team.dat and account.dat are kept the same way; each case names its file and its pair.
struct PlainRecord {
  const char* file;
  Result<Json> (*load)();
  // Takes no picked list, unlike sync_save, because these records are not tied to a folder.
  Result<Json> (*save)(const std::optional<std::string>&);
  // Only the start of the message; the system's error text follows it.
  const char* save_failed;
};
const PlainRecord kPlainRecords[] = {
    {"team.dat", team_load, team_save, "Could not save the team key: "},
    {"account.dat", account_load, account_save, "Could not save the account token: "},
};

TEST_F(Records, TeamAndAccountRecordsRoundTripAndNullDeletes) {
  // The line feed must survive unchanged, as these records have no folder part to split off.
  const std::string record = "{\"team\":\"t\",\n\"token\":\"pr1vate\"}";
  for (const PlainRecord& r : kPlainRecords) {
    SCOPED_TRACE(r.file);
    ASSERT_TRUE(r.save(record));
    EXPECT_EQ(*r.load(), Json(record));
    EXPECT_EQ(read(config(r.file)).find("pr1vate"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(config(r.file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(r.save(std::nullopt));
    EXPECT_EQ(*r.load(), Json(nullptr));
    // A null load alone would not prove deletion on disk, so the file itself is checked too.
    EXPECT_NE(stat(config(r.file).c_str(), &st), 0) << "null leaves the file";
  }
  // Each record keeps its own file.
  ASSERT_TRUE(team_save("{\"t\":1}"));
  ASSERT_TRUE(account_save("{\"a\":1}"));
  EXPECT_EQ(*team_load(), Json("{\"t\":1}"));
  EXPECT_EQ(*account_load(), Json("{\"a\":1}"));
}

TEST_F(Records, ARecordFromAnotherKeyOrChangedIsDamaged) {
  const std::string folder = home_ + "/OneDrive/Tolvar Sync";
  ASSERT_TRUE(sync_save(picked_with(folder), folder, "{}"));
  ASSERT_TRUE(team_save("{}"));
  // Real sealed bytes are kept as the starting point for the changed and shortened cases, so each
  // differs from a valid file only by that damage.
  const std::string good_sync = read(config("sync.dat"));
  const std::string good_team = read(config("team.dat"));
  ASSERT_TRUE(account_save("{}"));
  const std::string good_account = read(config("account.dat"));

  // The data is sealed properly, but with a fixed key of the right length that is not the user's,
  // so only the key can make opening fail.
  auto foreign = [](const std::string& plain) {
    return *seal_with_key(std::string(kSealKeySize, 'o'), plain);
  };
  // Inverts one bit of the middle byte. The argument is a copy, so the good bytes stay intact.
  auto flipped = [](std::string bytes) {
    bytes[bytes.size() / 2] ^= 0x20;
    return bytes;
  };
  struct Case {
    const char* name;
    std::string sync_bytes, team_bytes, account_bytes;
  } cases[] = {
      {"sealed by another user's key", foreign(folder + "\n{}"), foreign("{}"), foreign("{}")},
      {"one byte changed", flipped(good_sync), flipped(good_team), flipped(good_account)},
      {"cut short", good_sync.substr(0, good_sync.size() - 1), good_team.substr(0, 20),
       good_account.substr(0, good_account.size() - 1)},
      {"clear text", folder + "\n{}", "{}", "{}"},
      {"empty", "", "", ""},
  };
  // All three files are overwritten for each case. An existing file with no bytes must be reported
  // as damaged, while a missing file loads as null.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(config("sync.dat"), c.sync_bytes);
    write(config("team.dat"), c.team_bytes);
    write(config("account.dat"), c.account_bytes);
    auto sync = sync_load();
    ASSERT_FALSE(sync);
    EXPECT_EQ(sync.error(), kDamaged);
    auto team = team_load();
    ASSERT_FALSE(team);
    EXPECT_EQ(team.error(), kDamaged);
    auto account = account_load();
    ASSERT_FALSE(account);
    EXPECT_EQ(account.error(), kDamaged);
    // The folder lookup has no error to give, so a damaged record looks the same as having no
    // saved folder.
    EXPECT_FALSE(saved_sync_folder());
  }
}

TEST_F(Records, AnOpenedSyncRecordWithoutALineFeedIsDamaged) {
  TempHome::mkdirs(home_ + "/.config/app.tolvar.desktop");
  // Sealed with the user's own key, so opening succeeds and the damage error can only come from
  // the missing separator.
  write(config("sync.dat"), *seal_for_user("no folder part"));
  auto loaded = sync_load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), kDamaged);
  EXPECT_FALSE(saved_sync_folder());
}

// The files are sealed directly, without sync_save and its folder check, so the lookup has to
// judge the stored folder on its own. A relative path, or one in a forbidden location, is treated
// as no saved folder.
TEST_F(Records, SavedSyncFolderMustBeAbsoluteAndAllowed) {
  TempHome::mkdirs(home_ + "/.config/app.tolvar.desktop");
  struct Case {
    std::string folder;
    bool given;
  } cases[] = {
      {home_ + "/OneDrive/Tolvar Sync", true},
      {"OneDrive/Tolvar Sync", false},
      {home_ + "/.config/Tolvar Sync", false},
      {"/Tolvar Sync", false},
      {home_, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    write(config("sync.dat"), *seal_for_user(c.folder + "\n{}"));
    EXPECT_EQ(saved_sync_folder().has_value(), c.given);
    EXPECT_EQ(*sync_load(), Json("{}"));  // the record itself still loads
  }
}

TEST_F(Records, FailedWritesKeepTheOldRecordAndSayWhy) {
  const std::string folder = home_ + "/OneDrive/Tolvar Sync";
  // This save also creates the config folder and gives the failed save below something to
  // preserve.
  ASSERT_TRUE(sync_save(picked_with(folder), folder, "{\"old\":1}"));
  // A folder in the temporary file's place makes the write fail before the rename.
  TempHome::mkdirs(config("~sync.dat.tmp"));
  TempHome::mkdirs(config("~team.dat.tmp"));
  TempHome::mkdirs(config("~account.dat.tmp"));
  auto sync = sync_save(picked_with(folder), folder, "{\"new\":1}");
  ASSERT_FALSE(sync);
  EXPECT_EQ(sync.error(), "Could not save the sync key: Is a directory (os error 21)");
  // The failure comes before the rename, so the existing sync.dat is not touched and the old
  // record still loads.
  EXPECT_EQ(*sync_load(), Json("{\"old\":1}"));
  for (const PlainRecord& r : kPlainRecords) {
    auto failed = r.save("{}");
    ASSERT_FALSE(failed) << r.file;
    EXPECT_EQ(failed.error(), std::string(r.save_failed) + "Is a directory (os error 21)");
  }
}

TEST_F(Records, UnreadableFilesAnswerTheSystemText) {
  // A folder in place of each file makes reading fail with a system error, which must not be
  // mistaken for a missing or a damaged record.
  TempHome::mkdirs(config("sync.dat"));
  TempHome::mkdirs(config("team.dat"));
  TempHome::mkdirs(config("account.dat"));
  for (auto load : {sync_load, team_load, account_load}) {
    auto answer = load();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Is a directory (os error 21)");
  }
  // Deletion tolerates a missing file but still reports other failures, here without the "Could
  // not save" text that a failed write carries.
  auto removed = team_save(std::nullopt);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace tolvar

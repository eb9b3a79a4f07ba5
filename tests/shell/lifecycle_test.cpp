/*
 * Exercises start-up, window closing and exit in two ways: most tests call the functions inside
 * this process, while the RealProgram tests launch the built program and judge it from outside by
 * its window, exit code and files. TempHome points HOME and the XDG folders at a fresh directory,
 * so it has to be built before any call that looks up a path. The Database fixture adds an open
 * database with pages in its write-ahead log, and its tests read the size of that log to tell
 * whether a checkpoint ran. Tests that need a display or X tools skip without them.
 */
#include "shell/lifecycle.h"

#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib's macro would hide the program's own Status type.
#undef Status

#include <dlfcn.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/backup_place.h"
#include "commands/restore.h"
#include "commands/tray.h"
#include "core/db.h"
#include "os/folders.h"
#include "program_harness.h"



namespace tolvar {
namespace {

namespace fs = std::filesystem;

// An empty DISPLAY counts as no display, the same as an unset one.
bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d != nullptr && *d != '\0';
}

// A private HOME with its XDG folders for one test; the old environment comes back afterwards.
class TempHome {
 public:
  TempHome() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tolvar-lifecycle-XXXXXX";
    home = mkdtemp(tmpl);
    // nullopt marks a variable that was not set at all, so the destructor can unset it again
    // instead of leaving it behind as empty text.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    // The XDG variables are set as well as HOME because an inherited XDG value takes precedence
    // over the default below HOME and would lead a test to the real user's files. Only the home
    // folder itself exists at this point, none of the folders below it.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  }
  ~TempHome() {
    for (auto& [name, value] : saved_)
      value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    fs::remove_all(home);
  }
  fs::path home;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The copy is made before the lock is released, so the caller can compare it without holding the
// mutex.
std::vector<std::string> allowed_folders(const Allowed& allowed) {
  std::lock_guard lock(allowed.folders_mutex);
  return allowed.folders;
}

TEST(RememberedPlaces, WhichAreAllowedAtStart) {
  TempHome user;
  const std::string h = user.home.string();
  using Places = RememberedPlaces;
  using Folders = std::vector<std::string>;
  // Each row gives the raw remembered texts in the order export, backup, sync, and the exact list
  // that must come out in that order. White space is cut from the ends only: "  \t<home>/My
  // Exports \r\n" has to become "<home>/My Exports", with its inner space kept.
  struct {
    const char* what;
    Places places;
    Folders expected;
  } cases[] = {
      {"nothing remembered", {}, {}},
      {"export folder with a line break", {h + "/Exports\n", {}, {}}, {h + "/Exports"}},
      {"export folder in white space", {"  \t" + h + "/My Exports \r\n", {}, {}},
       {h + "/My Exports"}},
      {"relative export folder", {"Exports\n", {}, {}}, {}},
      {"empty export file", {"\n", {}, {}}, {}},
      {"the root", {"/", {}, {}}, {}},
      {"a folder just below the root", {"/tmp\n", {}, {}}, {}},
      {"the home folder", {h, {}, {}}, {}},
      {"below the config folder", {h + "/.config/x", {}, {}}, {}},
      {"backup place and sync folder", {{}, h + "/Backups", h + "/Dropbox/Tolvar"},
       {h + "/Backups", h + "/Dropbox/Tolvar"}},
      {"all three", {h + "/Exports", h + "/Backups", h + "/Sync"},
       {h + "/Exports", h + "/Backups", h + "/Sync"}},
  };
  for (const auto& c : cases) {
    // A fresh list for each row, so a folder allowed by one row cannot show up in the next.
    Allowed allowed;
    allow_remembered_places(allowed, c.places);
    EXPECT_EQ(allowed_folders(allowed), c.expected) << c.what;
  }
}

// Uses lstat, so a symbolic link is judged by itself and not by its target. The value for a
// missing path lies above the 07777 mask and can equal no real mode, which makes a missing file
// fail every comparison. The mask keeps the setuid, setgid and sticky bits, so a stray one fails
// too.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 01000000;  // missing
  return st.st_mode & 07777;
}

// A failed ASSERT returns from this helper only, and the calling test carries on. In the test
// below the chmod of the missing file then stops it.
void write_file(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::FILE* f = std::fopen(p.c_str(), "w");
  ASSERT_NE(f, nullptr) << p;
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

// Folders and files an earlier version left open to everyone are closed at start; the user's own
// documents beside them are not ours to change.
TEST(OwnFiles, OpenOnesLeftByEarlierRunsAreTightenedAtStart) {
  TempHome user;
  const fs::path data = user.home / ".local/share/app.tolvar.desktop";
  const fs::path config = user.home / ".config/app.tolvar.desktop";
  const fs::path docs = user.home / "Documents/Tolvar";
  struct {
    fs::path path;
    bool folder;
    // The mode expected after tightening. Each folder starts at 0755 and each file at 0644, so a
    // row that repeats its starting mode says the path must be left alone.
    unsigned after;
  } cases[] = {
      {data, true, 0700},
      {data / "webview", true, 0700},
      {data / "tolvar.db", false, 0600},
      {data / "tolvar.db-wal", false, 0600},
      {data / "tolvar.db-shm", false, 0600},
      {config, true, 0700},
      {config / "sync.dat", false, 0600},
      {config / "team.dat", false, 0600},
      {config / "account.dat", false, 0600},
      {config / "export-folder.txt", false, 0600},
      {config / "backup-folder.txt", false, 0600},
      {docs / "Backups/tolvar-2026-01-02-0930.db", false, 0600},
      {docs / "Backups/tolvar-2026-01-03-093000-2-manual.db", false, 0600},
      // Not ours: the user's documents keep what the user gave them.
      {docs, true, 0755},
      {docs / "Backups", true, 0755},
      {docs / "Backups/notes.txt", false, 0644},
      {docs / "invoice-0001.pdf", false, 0644},
  };
  for (const auto& c : cases) {
    if (c.folder) fs::create_directories(c.path);
    else write_file(c.path);
  }
  // Modes are set explicitly because creation obeys the umask: under 077 a new folder would
  // already be 0700, and the test would pass with nothing tightened.
  for (const auto& c : cases) ASSERT_EQ(::chmod(c.path.c_str(), c.folder ? 0755 : 0644), 0);
  tighten_own_files();
  for (const auto& c : cases) EXPECT_EQ(mode_of(c.path), c.after) << c.path;
}

// What the host makes is closed to others from the moment it exists, whatever the umask says.
TEST(OwnFiles, WhatTheHostMakesIsPrivateFromTheStart) {
  TempHome user;
  // With this umask a plainly created file gets 0644 and a folder 0755, so the 0600 and 0700
  // expected below can only come from the program. The umask belongs to the whole process, hence
  // the restore further down.
  const mode_t old_umask = ::umask(022);
  const fs::path data = user.home / ".local/share/app.tolvar.desktop";
  const fs::path config = user.home / ".config/app.tolvar.desktop";
  const fs::path backups = user.home / "Documents/Tolvar/Backups";

  make_own_folders();
  DbState db;
  ASSERT_TRUE(db_open(db, *db_file_path()));
  Allowed allowed;
  // Both backup targets below lie under this folder.
  allow_folder(allowed, (user.home / "Documents/Tolvar").string());
  for (const char* t : {"clients", "time_entries", "invoices", "settings"}) {
    auto made = db_run(db, allowed, std::string("CREATE TABLE ") + t + "(id)", Json::array());
    ASSERT_TRUE(made) << made.error();
  }
  // The test makes this folder itself, so its mode is not among those checked.
  fs::create_directories(backups);
  const std::string backup = (backups / "tolvar-2026-01-02-0930.db").string();
  auto written = db_run(db, allowed, "VACUUM INTO ?", Json::array({backup}));
  ASSERT_TRUE(written) << written.error();
  // A backup made while a transaction is open copies the last commit, as private as any other.
  const std::string during = (backups / "tolvar-2026-01-02-0931.db").string();
  ASSERT_TRUE(db_run(db, allowed, "BEGIN", Json::array()));
  // SQLite refuses VACUUM on a connection that has a transaction open, so success here means the
  // copy is made some other way. The ROLLBACK that must succeed next shows the caller's
  // transaction was still open afterwards.
  EXPECT_TRUE(db_run(db, allowed, "VACUUM INTO ?", Json::array({during})));
  ASSERT_TRUE(db_run(db, allowed, "ROLLBACK", Json::array()));
  // A refused backup (its name is taken) leaves nothing beside the two.
  EXPECT_FALSE(db_run(db, allowed, "VACUUM INTO ?", Json::array({during})));
  // Every directory entry counts, so a leftover journal or partial copy would make three.
  EXPECT_EQ(std::distance(fs::directory_iterator(backups), fs::directory_iterator()), 2)
      << "no file is left by a refused backup";
  // The backup is named without its folder. The insert that follows shows the database is open and
  // writable again after the restore, and that the tables came back with it.
  ASSERT_TRUE(db_restore(db, "tolvar-2026-01-02-0930.db"));
  ASSERT_TRUE(db_run(db, allowed, "INSERT INTO clients VALUES (1)", Json::array()));
  // The lambda answers at once with a fixed folder, so no dialog opens. The choice is what puts
  // backup-folder.txt among the files checked below.
  ASSERT_TRUE(pick_backup_place(allowed, "t", [](const std::string&) {
    return Result<std::optional<std::string>>(std::optional<std::string>("/media/u/USB"));
  }));
  ::umask(old_umask);

  struct {
    fs::path path;
    unsigned mode;
  } cases[] = {
      {data, 0700},
      {data / "webview", 0700},
      {data / "tolvar.db", 0600},
      {data / "tolvar.db-wal", 0600},
      {data / "tolvar.db-shm", 0600},
      {backup, 0600},
      {during, 0600},
      {config, 0700},
      {config / "backup-folder.txt", 0600},
  };
  // db is still open here, which matters because SQLite normally deletes the -wal and -shm files
  // when the last connection closes.
  for (const auto& c : cases) EXPECT_EQ(mode_of(c.path), c.mode) << c.path;
}

TEST(Setup, AllowsTheDataFolderAndTheRememberedExportFolderAndCreatesTheTray) {
  if (!have_display()) GTEST_SKIP() << "needs a display";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  struct {
    std::optional<std::string> export_file;  // text of export-folder.txt, none for no file
    bool export_allowed;
  } cases[] = {
      {std::nullopt, false},
      {"{home}/Exports\n", true},
      {"Exports\n", false},
      {"/\n", false},
  };
  for (const auto& c : cases) {
    TempHome user;
    const std::string home = user.home.string();
    if (c.export_file) {
      std::string text = *c.export_file;
      // The home path is known only once TempHome has made it, so the table holds a six-character
      // placeholder that is swapped here.
      if (auto at = text.find("{home}"); at != std::string::npos) text.replace(at, 6, home);
      const fs::path config = user.home / ".config/app.tolvar.desktop";
      fs::create_directories(config);
      std::FILE* f = std::fopen((config / "export-folder.txt").c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs(text.c_str(), f);
      std::fclose(f);
    }
    AppState app;
    ASSERT_TRUE(setup_app(app).ok());
    // The data folder comes first and the export folder second; the comparison depends on that
    // order.
    std::vector<std::string> expected{home + "/Documents/Tolvar"};
    if (c.export_allowed) expected.push_back(home + "/Exports");
    EXPECT_EQ(allowed_folders(app.allowed), expected) << c.export_file.value_or("(no file)");
    EXPECT_FALSE(fs::exists(user.home / "Documents")) << "setup creates no folder";
    EXPECT_NE(tray_icons().find(kTrayId), nullptr);
    // The icon registry is not part of app and outlives it. Without this removal, the next round
    // would find the old icon even if setup made none.
    tray_icons().take(kTrayId);
  }
}

// An open database whose write-ahead log holds a few pages.
class Database : public ::testing::Test {
 protected:
  void SetUp() override {
    auto path = db_path();
    ASSERT_TRUE(path.ok());
    wal = *path + "-wal";
    ASSERT_TRUE(db_open(app.db, *path).ok());
    write_rows();
    // Proves the log has content to begin with; otherwise a later size of zero would say nothing
    // about a checkpoint.
    ASSERT_GT(wal_size(), 0u);
  }

  // Can be called again to refill the log after a checkpoint, since the table is created only if
  // it is absent.
  void write_rows() {
    auto s = app.db.use([](Connection& c) -> Status {
      const char* sql =
          "CREATE TABLE IF NOT EXISTS t(x); "
          "INSERT INTO t VALUES (randomblob(3000)), (randomblob(3000));";
      if (sqlite3_exec(c.handle(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return Status::fail(sqlite3_errmsg(c.handle()));
      return ok_status();
    });
    ASSERT_TRUE(s.ok()) << s.error();
  }

  // A missing log counts as empty. The error has to be tested first, because file_size reports
  // failure as the largest possible value, which would read as a huge log.
  std::uintmax_t wal_size() const {
    std::error_code ec;
    auto size = fs::file_size(wal, ec);
    return ec ? 0 : size;
  }

  // Declared before app on purpose: members are destroyed in reverse order, so the database is
  // closed before its folder is deleted, and the environment is in place before app is built.
  TempHome user;
  AppState app;
  std::string wal;
};

TEST_F(Database, CloseWithTrayStateClearCheckpointsAndLetsTheWindowClose) {
  app.tray = false;
  EXPECT_FALSE(on_close_requested(app, nullptr));
  // A checkpoint that only copies pages back leaves the log file at its old length, so zero means
  // the log was cut down as well.
  EXPECT_EQ(wal_size(), 0u);

  write_rows();
  ASSERT_GT(wal_size(), 0u);
  on_exit(app);
  EXPECT_EQ(wal_size(), 0u) << "the exit checkpoints once more";
}

TEST_F(Database, CloseAndExitDoNotWaitForABusyDatabase) {
  // holding reports that the thread is inside the database call; release lets it leave.
  std::promise<void> holding, release;
  auto released = release.get_future().share();
  std::thread command([&] {
    (void)app.db.use([&](Connection&) -> Status {
      holding.set_value();
      released.wait();
      return ok_status();
    });
  });
  // Without this wait the close request could reach the database first and run its checkpoint, and
  // the test would prove nothing.
  holding.get_future().wait();
  const auto before = wal_size();
  // Were either to wait for the lock, the command above would never be released.
  EXPECT_FALSE(on_close_requested(app, nullptr));
  on_exit(app);
  EXPECT_EQ(wal_size(), before) << "the checkpoint is skipped, not queued";
  release.set_value();
  command.join();

  // With the lock free, the same call does checkpoint, so the earlier skip was due to the busy
  // database alone.
  on_exit(app);
  EXPECT_EQ(wal_size(), 0u);
}

TEST_F(Database, CloseWhileTrayStateIsSetHidesTheWindow) {
  if (!have_display()) GTEST_SKIP() << "needs a display";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(window);
  app.tray = true;
  // True means the request has been dealt with and the window must not be destroyed.
  EXPECT_TRUE(on_close_requested(app, GTK_WINDOW(window)));
  EXPECT_FALSE(gtk_widget_get_visible(window));
  EXPECT_EQ(wal_size(), 0u) << "the checkpoint runs before the window hides";

  // The window was hidden by the first half, so it is shown again to see that the function neither
  // hides nor destroys it when the state is clear.
  app.tray = false;
  gtk_widget_show(window);
  EXPECT_FALSE(on_close_requested(app, GTK_WINDOW(window)));
  EXPECT_TRUE(gtk_widget_get_visible(window)) << "closing is left to the window";
  gtk_widget_destroy(window);
}

// ---- The real program ---------------------------------------------------------------------

// What a window manager sends when the user clicks the close button: WM_DELETE_WINDOW.
void request_close(unsigned long xid) {
  GdkDisplay* display = gdk_display_get_default();
  Display* x = gdk_x11_display_get_xdisplay(display);
  // libX11 comes in with GDK but is not linked to the tests by name.
  using SendEvent = int (*)(Display*, Window, int, long, XEvent*);
  auto send = reinterpret_cast<SendEvent>(dlsym(RTLD_DEFAULT, "XSendEvent"));
  ASSERT_NE(send, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "WM_PROTOCOLS");
  event.xclient.format = 32;
  // Format 32 makes the receiver read the data as longs: the first names the protocol, the second
  // carries the time.
  event.xclient.data.l[0] =
      static_cast<long>(gdk_x11_get_xatom_by_name_for_display(display, "WM_DELETE_WINDOW"));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server delivers the event to the client that created the
  // window, whatever events that client selected.
  send(x, xid, False, NoEventMask, &event);
  // Xlib buffers requests, so without a flush this one could stay in the test process while the
  // caller waits for the program to exit.
  gdk_display_flush(display);
}

TEST(RealProgram, CloseRequestWithTrayStateClearEndsWithExitCodeZero) {
  if (!have_display()) GTEST_SKIP() << "needs a display";
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "needs xdotool";
  // request_close uses GDK's default display, which exists only after this call.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  harness::ProgramUser user("close");
  pid_t pid = user.launch();
  ASSERT_GT(pid, 0);
  const unsigned long xid = harness::wait_for_main_window(pid, std::chrono::seconds(60));
  ASSERT_NE(xid, 0u) << "the window appears";

  request_close(xid);
  const int code = harness::wait_exit(pid, std::chrono::seconds(20));
  // -1 means the program is still running after 20 seconds. It is killed and reaped, but code
  // keeps its -1, so the expectation below still fails.
  if (code == -1) {
    kill(pid, SIGKILL);
    harness::wait_exit(pid, std::chrono::seconds(5));
  }
  EXPECT_EQ(code, 0);
}

// The output of a command line (test tools only).
std::string output_of(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// A first start: the window carries the brand mark as its icon, and what the program made for
// itself is closed to other users.
TEST(RealProgram, FreshStartShowsItsIconAndKeepsItsFoldersPrivate) {
  if (!have_display()) GTEST_SKIP() << "needs a display";
  if (std::system("command -v xdotool >/dev/null && command -v xprop >/dev/null") != 0)
    GTEST_SKIP() << "needs xdotool and xprop";
  harness::ProgramUser user("icon");
  pid_t pid = user.launch();
  ASSERT_GT(pid, 0);
  const unsigned long xid = harness::wait_for_main_window(pid, std::chrono::seconds(60));
  // Not an ASSERT, so that a missing window still leads to the code at the end that stops the
  // program.
  EXPECT_NE(xid, 0u) << "the window appears";

  // The icon is set once it is drawn, after the first frame.
  std::string icon;
  // Tries up to 100 times with 100 ms between, about ten seconds plus the time xprop takes.
  // Without a window the loop is skipped and the icon check fails on empty text.
  for (int i = 0; i < 100 && xid != 0; ++i) {
    icon = output_of("xprop -id " + std::to_string(xid) + " _NET_WM_ICON");
    if (icon.find("Icon (64 x 64)") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(icon.find("Icon (64 x 64)"), std::string::npos) << icon.substr(0, 200);

  const fs::path data = user.home() / ".local/share/app.tolvar.desktop";
  const fs::path icons = user.home() / "run/app.tolvar.desktop/icons/hicolor";
  for (const auto& [path, mode] : std::vector<std::pair<fs::path, unsigned>>{
           {data, 0700},
           {data / "webview", 0700},
           {icons / "scalable/apps/app.tolvar.desktop.svg", 0600},
           {icons / "64x64/apps/app.tolvar.desktop.png", 0600}})
    EXPECT_EQ(mode_of(path), mode) << path;

  // SIGTERM gives the program 20 seconds to end by itself before SIGKILL. Its exit code is not
  // judged here.
  kill(pid, SIGTERM);
  if (harness::wait_exit(pid, std::chrono::seconds(20)) == -1) {
    kill(pid, SIGKILL);
    harness::wait_exit(pid, std::chrono::seconds(5));
  }
}

}  // namespace
}  // namespace tolvar

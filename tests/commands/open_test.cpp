#include "commands/open.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command_harness.h"
#include "commands/commands.h"
#include "core/db.h"
#include "os/launch.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using harness::slurp;
using harness::spit;
using namespace std::chrono_literals;

using harness::run;

// Records what the commands hand over; answers with `failure` when it is set.
struct FakeLauncher : Launcher {
  std::vector<std::string> calls;
  std::string failure;
  Status record(std::string what) {
    calls.push_back(std::move(what));
    return failure.empty() ? ok_status() : Status::fail(failure);
  }
  Status open_path(const std::string& path) override { return record("open " + path); }
  Status open_url(const std::string& url) override { return record("url " + url); }
  Status show_item(const std::string& path) override { return record("show " + path); }
};

// Points HOME and the XDG folders into a fresh folder for one test.
class Env {
 public:
  void set(const char* name, const std::string& value) {
    if (const char* old = std::getenv(name)) saved_.emplace_back(name, std::string(old));
    else unset_.push_back(name);
    setenv(name, value.c_str(), 1);
  }
  ~Env() {
    for (const auto& [n, v] : saved_) setenv(n.c_str(), v.c_str(), 1);
    for (const auto& n : unset_) unsetenv(n.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
  std::vector<std::string> unset_;
};

class Open : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvar-open-XXXXXX";
    root = mkdtemp(tmpl);
    env.set("HOME", root);
    env.set("XDG_DATA_HOME", root + "/.local/share");
    dir = root + "/Documents/Tolvar";
    fs::create_directories(dir);
    allow_folder(app.allowed, dir);
    set_launcher(&fake);
  }
  void TearDown() override {
    set_launcher(nullptr);
    fs::remove_all(root);
  }
  std::string cant_use(const std::string& p) {
    return "Tolvar can't use " + p + ". Pick it with the file dialog first.";
  }

  Env env;
  std::string root;
  std::string dir;
  AppState app;
  FakeLauncher fake;
};

TEST_F(Open, RevealShowsTheDatabaseFileOutsideTheAllowList) {
  const std::string db = root + "/.local/share/app.tolvar.desktop/tolvar.db";
  ASSERT_EQ(db_file_path().value(), db);
  EXPECT_EQ(run(app, reveal_command, "reveal", {{"path", db}}), kNoSuchPath);
  fs::create_directories(fs::path(db).parent_path());
  spit(db, "");
  const std::string spelled = root + "//.local/./share/app.tolvar.desktop/tolvar.db";
  EXPECT_EQ(run(app, reveal_command, "reveal", {{"path", spelled}}), "ok: null");
  // Another folder's letter case is another path, and that one is not allowed.
  const std::string other = root + "/.Local/share/app.tolvar.desktop/tolvar.db";
  EXPECT_EQ(run(app, reveal_command, "reveal", {{"path", other}}), cant_use(other));
  EXPECT_EQ(fake.calls, std::vector<std::string>{"show " + db});
}

TEST_F(Open, RevealNeedsAnAllowedItemThatExists) {
  spit(dir + "/a.pdf", "x");
  EXPECT_EQ(run(app, reveal_command, "reveal", {{"path", dir + "/a.pdf"}}), "ok: null");
  EXPECT_EQ(run(app, reveal_command, "reveal", {{"path", dir}}), "ok: null");
  fs::remove(dir + "/a.pdf");
  EXPECT_EQ(run(app, reveal_command, "reveal", {{"path", dir + "/a.pdf"}}), kNoSuchPath);
  EXPECT_EQ(run(app, reveal_command, "reveal", {{"path", root + "/x"}}), cant_use(root + "/x"));
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"show " + dir + "/a.pdf", "show " + dir}));

  spit(dir + "/b.pdf", "x");
  fake.failure = "The file manager is gone.";
  EXPECT_EQ(run(app, reveal_command, "reveal", {{"path", dir + "/b.pdf"}}), fake.failure);
}

TEST_F(Open, OpenPathOpensOnlyDocumentsAndPictures) {
  struct {
    std::string name;
    bool opens;
  } cases[] = {
      {"Invoice.PDF", true}, {"notes.TXT", true},  {"photo.JPeG", true},  {"a.png", true},
      {"a.jpg", true},       {"a.heic", true},     {"a.gif", true},       {"a.webp", true},
      {"a.csv", true},       {"x.tar.pdf", true},  {"data.xlsx", false},  {"report.pdf.", false},
      {".pdf", false},       {"README", false},    {"a.tar.gz", false},   {"run.sh", false},
      {"a.pdf ", false},     {"a.p df", false},    {"a.exe", false},      {"a.pdf.exe", false},
  };
  for (const auto& c : cases) {
    spit(dir + "/" + c.name, "x");
    fake.calls.clear();
    EXPECT_EQ(run(app, open_path_command, "open_path", {{"path", dir + "/" + c.name}}),
              c.opens ? "ok: null" : kOnlyOpens)
        << c.name;
    EXPECT_EQ(fake.calls.size(), c.opens ? 1u : 0u) << c.name;
  }
}

TEST_F(Open, OpenPathChecksInOrder) {
  // The allow-list comes before the type.
  EXPECT_EQ(run(app, open_path_command, "open_path", {{"path", root + "/data.xlsx"}}),
            cant_use(root + "/data.xlsx"));
  EXPECT_EQ(run(app, open_path_command, "open_path", {{"path", dir + "/gone.pdf"}}),
            "No such file or directory (os error 2)");
  // A folder whose name looks like a picture opens in the file manager, like any folder.
  fs::create_directories(dir + "/holiday.png");
  EXPECT_EQ(run(app, open_path_command, "open_path", {{"path", dir + "/holiday.png"}}), "ok: null");
  EXPECT_EQ(fake.calls, std::vector<std::string>{"open " + dir + "/holiday.png"});

  spit(dir + "/a.pdf", "x");
  fake.failure = "No application is registered as handling this file";
  EXPECT_EQ(run(app, open_path_command, "open_path", {{"path", dir + "/a.pdf"}}), fake.failure);
}

TEST_F(Open, OpenUrlTakesHttpsAndMailtoOnly) {
  struct {
    std::string url;
    bool opens;
  } cases[] = {
      {"https://tolvar.app/help", true}, {"mailto:", true},        {"mailto:a@b.c?subject=Hi", true},
      {"https://", true},                {"HTTPS://x.y", false},   {"http://x.y", false},
      {" https://x.y", false},           {"file:///etc/passwd", false}, {"Mailto:a@b.c", false},
      {"javascript:alert(1)", false},    {"", false},              {"https:/x.y", false},
  };
  for (const auto& c : cases) {
    fake.calls.clear();
    EXPECT_EQ(run(app, open_url_command, "open_url", {{"url", c.url}}),
              c.opens ? "ok: null" : kOnlyLinks)
        << c.url;
    EXPECT_EQ(fake.calls, c.opens ? std::vector<std::string>{"url " + c.url} : std::vector<std::string>{})
        << c.url;
  }
  fake.failure = "No application is registered as handling this file";
  EXPECT_EQ(run(app, open_url_command, "open_url", {{"url", "https://x.y"}}), fake.failure);
}

// A fresh HOME with its XDG folders for the real launcher, and no session bus, so that no file
// manager is asked and reveal falls back to opening the folder.
std::string launcher_home(Env& env) {
  char tmpl[] = "/tmp/tolvar-launch-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  env.set("HOME", root);
  env.set("XDG_DATA_HOME", root + "/data");
  env.set("XDG_CONFIG_HOME", root + "/config");
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/no-bus");
  return root;
}

// The real desktop launcher, against a recording "program" registered as the default for text
// files, links, mail and folders: what arrives is one argument, byte for byte, whatever the path
// holds. Needs no display. Run alone in its process: GIO reads the XDG folders once.
TEST(DesktopLauncher, HandsOverArgumentsWithoutAShell) {
  Env env;
  const std::string root = launcher_home(env);
  env.set("XDG_DATA_DIRS", "/usr/share");
  fs::create_directories(root + "/data/applications");
  fs::create_directories(root + "/config");
  const std::string log = root + "/args.log";
  const std::string script = root + "/record.sh";
  spit(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log + "'; done\n");
  chmod(script.c_str(), 0755);
  spit(root + "/data/applications/tolvar-recorder.desktop",
       "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script +
           " %u\nMimeType=text/plain;x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;\n");
  spit(root + "/config/mimeapps.list",
       "[Default Applications]\ntext/plain=tolvar-recorder.desktop\n"
       "x-scheme-handler/https=tolvar-recorder.desktop\n"
       "x-scheme-handler/mailto=tolvar-recorder.desktop\n"
       "inode/directory=tolvar-recorder.desktop\n");

  const std::string folder = root + "/it's a \"folder\" $(touch pwned); `id`";
  fs::create_directories(folder);
  const std::string file = folder + "/notes & more.txt";
  spit(file, "hello\n");

  DesktopLauncher desktop;
  auto expect_logged = [&](const std::string& what) {
    for (int i = 0; i < 200 && slurp(log).find(what + "\n") == std::string::npos; ++i)
      std::this_thread::sleep_for(25ms);
    EXPECT_NE(slurp(log).find(what + "\n"), std::string::npos) << slurp(log);
  };
  Status opened = desktop.open_path(file);
  ASSERT_TRUE(opened) << opened.error();
  expect_logged(file);  // GIO gives a local file to %u as its path

  const std::string link = "https://example.test/a?b='c'&d=$(id);e";
  ASSERT_TRUE(desktop.open_url(link));
  expect_logged(link);

  ASSERT_TRUE(desktop.show_item(file));
  expect_logged(folder);

  EXPECT_FALSE(fs::exists(root + "/pwned"));
  EXPECT_FALSE(fs::exists("pwned"));

  Status refused = desktop.open_url("tolvar-no-such-scheme:x");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  fs::remove_all(root);
}

// With no program for a type, the real launcher names the type instead of GIO's sentence; a
// folder, whose name may hold a dot, keeps GIO's. Run alone in its process, as above.
TEST(DesktopLauncher, NamesTheTypeThatNoProgramHereOpens) {
  Env env;
  const std::string root = launcher_home(env);
  // The types as this machine knows them, and no program at all.
  fs::create_directories(root + "/share");
  fs::create_directory_symlink("/usr/share/mime", root + "/share/mime");
  env.set("XDG_DATA_DIRS", root + "/share");
  const std::string folder = root + "/Acme.Inc";
  fs::create_directories(folder);
  spit(folder + "/INV-0001 Acme.pdf", "%PDF-1.7\n");
  spit(folder + "/receipt.JPEG", "not really\n");

  DesktopLauncher desktop;
  static const struct {
    const char* name;
    const char* refusal;
  } cases[] = {
      {"INV-0001 Acme.pdf", "No program here opens PDF files."},
      {"receipt.JPEG", "No program here opens JPEG files."},
  };
  for (const auto& c : cases) {
    Status opened = desktop.open_path(folder + "/" + c.name);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), c.refusal) << c.name;
  }
  Status shown = desktop.show_item(folder + "/INV-0001 Acme.pdf");
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().find("No program here"), std::string::npos) << shown.error();
  fs::remove_all(root);
}

}  // namespace
}  // namespace tolvar

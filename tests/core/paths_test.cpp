#include "core/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "os/real_path.h"

namespace tolvar {
namespace {

using namespace std::string_literals;

std::string cant_use(const std::string& path) {
  return "Tolvar can't use " + path + ". Pick it with the file dialog first.";
}

std::string wont_save(const std::string& path) {
  return "Tolvar doesn't save files of this type: " + path;
}

// The answer of a check as one comparable text: "ok" or the refusal.
std::string answer(const Result<std::string>& r, const std::string& sent) {
  if (!r) return r.error();
  EXPECT_EQ(r.value(), sent) << "an accepted path comes back exactly as sent";
  return "ok";
}

TEST(NormalizePath, LexicalForms) {
  struct {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"/", "/"},
      {"//", "/"},
      {"/./.", "/"},
      {"/home/me//Documents/./", "/home/me/Documents"},
      {"/a/b", "/a/b"},
      {"/A/b", "/A/b"},                // case kept
      {"/a\\b/c", "/a\\b/c"},          // "\" is part of a name
      {"/a/\\..\\/c", "/a/\\..\\/c"},  // so "\..\" is a name, not a step up
      {"/a/.../c", "/a/.../c"},        // three dots is a name
      {"/a/..", std::nullopt},
      {"/a/../a", std::nullopt},
      {"/..", std::nullopt},
      {"a/b", std::nullopt},
      {"./a", std::nullopt},
      {"", std::nullopt},
      {"\\a\\b", std::nullopt},
      {"C:\\Data", std::nullopt},
      {"~/Documents", std::nullopt},
      {"/a/b\0c"s, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_path(c.in), c.out) << "path: " << c.in;
}

TEST(CheckAllowed, FolderCases) {
  Allowed allowed;
  allow_folder(allowed, "/data");
  struct {
    std::string path;
    std::string expected;  // "ok", or the refusal
  } cases[] = {
      {"/data/x.csv", "ok"},
      {"/data/sub/y.pdf", "ok"},
      {"/data", "ok"},
      {"/data/", "ok"},
      {"//data//x.csv", "ok"},
      {"/data/./x.csv", "ok"},
      {"/data/Tolvar\\evil.csv", "ok"},  // a file of that name inside /data
      // Letter case is significant on this file system: these are other folders.
      {"/Data/x.csv", cant_use("/Data/x.csv")},
      {"/DATA", cant_use("/DATA")},
      // A sibling whose name begins with the folder's name is not inside it.
      {"/database/x.csv", cant_use("/database/x.csv")},
      {"/data2", cant_use("/data2")},
      {"/dat", cant_use("/dat")},
      // "\" separates nothing, so these names sit beside /data, not inside it.
      {"/data\\x.csv", cant_use("/data\\x.csv")},
      {"/data\\..\\etc/passwd", cant_use("/data\\..\\etc/passwd")},
      // ".." is refused even where it would end inside the folder; the text names the path as
      // typed.
      {"/data/../data/x.csv", cant_use("/data/../data/x.csv")},
      {"/data/sub/../../etc/passwd", cant_use("/data/sub/../../etc/passwd")},
      {"/data/..", cant_use("/data/..")},
      {"x.csv", cant_use("x.csv")},
      {"data/x.csv", cant_use("data/x.csv")},
      {"", cant_use("")},
      {"/", cant_use("/")},
      {"/etc/passwd", cant_use("/etc/passwd")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answer(check_allowed(allowed, c.path), c.path), c.expected) << c.path;
}

// The system would cut the name at the NUL: "/data/a.exe\0.txt" would be checked as a .txt file and
// written as a.exe.
TEST(CheckAllowed, RefusesNulBytes) {
  Allowed allowed;
  allow_folder(allowed, "/data");
  const std::string path = "/data/a.exe\0.txt"s;
  EXPECT_EQ(answer(check_allowed(allowed, path), path), cant_use(path));
  EXPECT_EQ(answer(check_write_target(allowed, path), path), cant_use(path));
  allow_file(allowed, "/data/b\0c"s);
  EXPECT_TRUE(allowed.files.empty());
}

TEST(CheckAllowed, SingleFileCases) {
  Allowed allowed;
  allow_file(allowed, "/home/me/Desktop/Invoice.pdf");
  struct {
    std::string path;
    bool ok;
  } cases[] = {
      {"/home/me/Desktop/Invoice.pdf", true},
      {"/home/me//Desktop/./Invoice.pdf", true},
      {"/home/me/Desktop/invoice.pdf", false},
      {"/home/me/Desktop/INVOICE.PDF", false},
      {"/home/me/Desktop/Other.pdf", false},
      {"/home/me/Desktop", false},  // a file admits nothing but itself
      {"/home/me/Desktop/Invoice.pdf/x", false},
      {"/home/me/Desktop/Invoice.pdf.bak", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_allowed(allowed, c.path).ok(), c.ok) << c.path;
}

TEST(CheckAllowed, RootFolderAdmitsEveryAbsolutePath) {
  Allowed allowed;
  allow_folder(allowed, "/");
  EXPECT_TRUE(check_allowed(allowed, "/etc/passwd").ok());
  EXPECT_TRUE(check_allowed(allowed, "/").ok());
  EXPECT_FALSE(check_allowed(allowed, "etc/passwd").ok());
  EXPECT_FALSE(check_allowed(allowed, "/etc/../etc/passwd").ok());
}

TEST(AllowFolder, AddsOnlyNormalisedAbsolutePaths) {
  Allowed allowed;
  allow_folder(allowed, "/data/");
  allow_folder(allowed, "//data");
  allow_folder(allowed, "data");
  allow_folder(allowed, "/data/../etc");
  EXPECT_EQ(allowed.folders, (std::vector<std::string>{"/data", "/data"}));
  EXPECT_TRUE(check_allowed(allowed, "/data/x").ok());
  EXPECT_FALSE(check_allowed(allowed, "/etc/x").ok());

  allow_file(allowed, "/f/a.pdf");
  allow_file(allowed, "/f//a.pdf/");
  allow_file(allowed, "/f/A.pdf");
  allow_file(allowed, "f/b.pdf");
  EXPECT_EQ(allowed.files, (std::set<std::string>{"/f/A.pdf", "/f/a.pdf"}));
}

TEST(CheckWriteTarget, FileTypes) {
  Allowed allowed;
  allow_folder(allowed, "/data");
  const std::string d = "/data/";
  struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {d + "a.EXE", wont_save(d + "a.EXE")},
      {d + "a.exe. . .", wont_save(d + "a.exe. . .")},
      {d + "a.txt:stream", wont_save(d + "a.txt:stream")},
      {d + "report.Lnk", wont_save(d + "report.Lnk")},
      {d + "run.sh.js", wont_save(d + "run.sh.js")},
      {d + "x.appref-ms", wont_save(d + "x.appref-ms")},
      {d + "x.SettingContent-ms", wont_save(d + "x.SettingContent-ms")},
      {d + "..exe", wont_save(d + "..exe")},
      {d + "sub/a.exe/", wont_save(d + "sub/a.exe/")},  // the last name, trailing "/" or not
      {d + ".exe", "ok"},                               // a hidden name, no extension
      {d + "a.exe.txt", "ok"},
      {d + "archive.tar.gz", "ok"},
      {d + "exe", "ok"},
      {d + "a.", "ok"},
      {d + "a.exe\\b.txt", "ok"},  // one name, with extension txt
      {d + "notes.txt", "ok"},
      {"/data", "ok"},  // the folder itself has no file type to refuse
      // The allow-list decides first.
      {"/other/a.exe", cant_use("/other/a.exe")},
      {"/data/../a.exe", cant_use("/data/../a.exe")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answer(check_write_target(allowed, c.path), c.path), c.expected) << c.path;
}

// Points HOME and the XDG folders at a made-up profile for the forbidden-folder rules.
class ForbiddenFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVars) {
      const char* v = std::getenv(name);
      saved_.emplace_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("HOME", "/home/me", 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    for (std::size_t i = 0; i < std::size(kVars); ++i) {
      if (saved_[i])
        setenv(kVars[i], saved_[i]->c_str(), 1);
      else
        unsetenv(kVars[i]);
    }
  }
  static constexpr const char* kVars[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(ForbiddenFolder, StandardProfile) {
  struct {
    const char* path;
    bool forbidden;
  } cases[] = {
      {"/", true},
      {"/home", true},  // one level below the root; also contains the program's folders
      {"/media", true},
      {"/mnt/", true},
      {"/home/me", true},
      {"/home/me/", true},
      {"/home/me/.config", true},
      {"/home/me/.config/app.tolvar.desktop", true},
      {"/home/me/.local", true},
      {"/home/me/.local/share/Trash", true},
      {"/home/me/.cache", true},
      {"/home/me/.cache/x/y", true},
      {"relative/folder", true},
      {"/home/me/../me/Documents", true},
      {"/home/me/Documents", false},
      {"/home/me/Dropbox/Tolvar Sync", false},
      {"/home/me/.config2", false},  // a name that only begins like .config
      {"/home/me/.Config", false},
      {"/home/other", false},
      {"/media/me/USB", false},
      {"/srv/sync", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_forbidden_folder(c.path), c.forbidden) << c.path;
}

TEST_F(ForbiddenFolder, ProgramFoldersElsewhere) {
  setenv("XDG_DATA_HOME", "/srv/me/data", 1);
  setenv("XDG_CONFIG_HOME", "/srv/me/conf/", 1);
  EXPECT_TRUE(is_forbidden_folder("/srv/me"));  // contains both
  EXPECT_TRUE(is_forbidden_folder("/srv/me/data"));
  EXPECT_TRUE(is_forbidden_folder("/srv/me/data/app.tolvar.desktop"));
  EXPECT_TRUE(is_forbidden_folder("/srv/me/conf"));
  EXPECT_FALSE(is_forbidden_folder("/srv/me/data/other"));
  EXPECT_FALSE(is_forbidden_folder("/srv/me/database"));
  EXPECT_FALSE(is_forbidden_folder("/srv/me/conf2"));
}

TEST_F(ForbiddenFolder, UnknownHomeSkipsItsRules) {
  setenv("HOME", "relative", 1);  // not absolute: the password database's home is used
  setenv("XDG_DATA_HOME", "/x/data", 1);
  setenv("XDG_CONFIG_HOME", "/x/conf", 1);
  EXPECT_TRUE(is_forbidden_folder("/x/data"));
  EXPECT_FALSE(is_forbidden_folder("/x/other"));
}

// Links in a temporary folder of the test's own; every target lies inside it.
class Links : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvar-links-XXXXXX";
    root = mkdtemp(tmpl);
    std::filesystem::create_directories(root + "/a/b");
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  void link(const std::string& target, const std::string& name) {
    std::filesystem::create_symlink(target, root + "/" + name);
  }
  std::string root;
};

TEST_F(Links, ResolveFollowsEveryLinkAsFarAsThePathExists) {
  link(root + "/a/b", "abs");
  link("a/b", "rel");
  link("../..", "a/b/up");       // back to root
  link(root + "/gone/x", "dangling");
  link("chain2", "chain1");
  link("a", "chain2");
  link("self", "self");
  const std::string r = root;
  struct {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {r + "/a/b", r + "/a/b"},
      {r + "/abs/f.txt", r + "/a/b/f.txt"},
      {r + "/rel", r + "/a/b"},
      {r + "/rel/up/a", r + "/a"},
      {r + "/a/b/up/abs/new/deeper", r + "/a/b/new/deeper"},
      {r + "/dangling", r + "/gone/x"},  // where a write would create the file
      {r + "/chain1/b", r + "/a/b"},
      {r + "/missing/abs", r + "/missing/abs"},  // past a missing name nothing is followed
      {r + "/self", std::nullopt},
      {r + "/self/x", std::nullopt},
      {"relative/path", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_links(c.in), c.out) << c.in;
}

TEST_F(Links, LinkIntoTheProgramsOwnFolderIsRefusedEvenInsideAnAllowedOne) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string before = saved ? saved : "";
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  std::filesystem::create_directories(root + "/data/app.tolvar.desktop");
  link(root + "/data/app.tolvar.desktop/tolvar.db", "a/db");
  link(root + "/data", "a/up");
  Allowed allowed;
  allow_folder(allowed, root);  // the whole test folder, own folder included
  EXPECT_EQ(answer(check_allowed(allowed, root + "/a/db"), root + "/a/db"),
            cant_use(root + "/a/db"));
  EXPECT_EQ(answer(check_allowed(allowed, root + "/a/up/app.tolvar.desktop/x"),
                   root + "/a/up/app.tolvar.desktop/x"),
            cant_use(root + "/a/up/app.tolvar.desktop/x"));
  EXPECT_EQ(answer(check_allowed(allowed, root + "/a/up/other"), root + "/a/up/other"), "ok");
  if (saved) setenv("XDG_DATA_HOME", before.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

TEST_F(Links, AnAllowedFileThatIsALinkAdmitsOnlyItself) {
  std::filesystem::create_directories(root + "/other");
  link(root + "/other/real.csv", "picked.csv");
  link(root + "/other", "a/sneak");
  Allowed allowed;
  allow_file(allowed, root + "/picked.csv");
  allow_folder(allowed, root + "/a");
  EXPECT_EQ(answer(check_allowed(allowed, root + "/picked.csv"), root + "/picked.csv"), "ok");
  // The folder of the picked file's target is not allowed for anything else.
  EXPECT_EQ(answer(check_allowed(allowed, root + "/a/sneak/real.csv"), root + "/a/sneak/real.csv"),
            "ok");  // the same file as the picked one
  EXPECT_EQ(answer(check_allowed(allowed, root + "/a/sneak/other.csv"), root + "/a/sneak/other.csv"),
            cant_use(root + "/a/sneak/other.csv"));
}

// Splits a path the way the system resolves it; "\" is an ordinary character here.
std::vector<std::string> resolved_names(const std::string& path) {
  std::vector<std::string> out;
  for (const auto& part : std::filesystem::path(path).lexically_normal().relative_path())
    if (!part.empty()) out.push_back(part.string());
  return out;
}

bool has_dot_dot(const std::string& path) {
  for (const auto& part : std::filesystem::path(path))
    if (part == "..") return true;
  return false;
}

bool starts_with(const std::vector<std::string>& names, const std::vector<std::string>& prefix) {
  return names.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), names.begin());
}

// No accepted path may lie lexically outside every allowed folder and file; and every path that
// lies inside one, written without "..", is accepted.
TEST(CheckAllowed, RandomPathsNeverEscape) {
  const std::vector<std::string> names = {"data",  "Data", "database", "a",    "b",
                                          "x.csv", ".",    "..",       "",     "\\",
                                          "a\\..", "..\\", " ",        "data "};
  std::mt19937 rng(20240611);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  auto random_path = [&] {
    std::string p = pick(8) == 0 ? "" : "/";
    std::size_t count = pick(5);
    for (std::size_t i = 0; i < count; ++i)
      p += names[pick(names.size())] + (i + 1 < count ? "/" : "");
    if (pick(4) == 0) p += "/";
    return p;
  };

  int accepted_count = 0;
  for (int round = 0; round < 200; ++round) {
    Allowed allowed;
    std::vector<std::vector<std::string>> folders, files;
    for (std::size_t i = pick(3); i > 0; --i) {
      std::string f = random_path();
      allow_folder(allowed, f);
      if (f.starts_with("/") && !has_dot_dot(f)) folders.push_back(resolved_names(f));
    }
    for (std::size_t i = pick(3); i > 0; --i) {
      std::string f = random_path();
      allow_file(allowed, f);
      if (f.starts_with("/") && !has_dot_dot(f)) files.push_back(resolved_names(f));
    }
    for (int probe = 0; probe < 200; ++probe) {
      std::string p = random_path();
      bool accepted = check_allowed(allowed, p).ok();
      accepted_count += accepted;
      bool inside = false;
      if (p.starts_with("/") && !has_dot_dot(p)) {
        auto n = resolved_names(p);
        for (const auto& f : folders) inside = inside || starts_with(n, f);
        for (const auto& f : files) inside = inside || n == f;
      }
      ASSERT_EQ(accepted, inside) << "path " << p << " round " << round;
    }
  }
  EXPECT_GT(accepted_count, 1000) << "the generator must reach the accepting side too";
}

}  // namespace
}  // namespace tolvar

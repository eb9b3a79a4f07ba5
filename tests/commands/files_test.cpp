/*
 * Exercises the file commands and the helpers beneath them on real files in a temporary folder
 * made for each test. The fixture allows one subfolder and leaves its neighbour off the list, so a
 * test can place a path on either side of the rule. Most tests run a command through the harness,
 * compare the whole answer or error text, then look at the disk for contents, untouched files and
 * leftover siblings. Others call the write, copy and sweep helpers directly, to reach moments that
 * a whole command would hide. The last fixture also redirects the environment variables that
 * decide where documents go.
 */
#include "commands/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "command_harness.h"
#include "commands/commands.h"
#include "os/atomic_file.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using harness::slurp;
using harness::spit;
using namespace std::string_literals;

using harness::run;

// Leftover temporary siblings anywhere below the folder.
std::vector<std::string> temp_leftovers(const std::string& folder) {
  // A match starts with "~" and ends in ".tmp", so the shortest is "~.tmp" with five characters. A
  // name such as "~a.tmp-journal" is not counted.
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    if (name.size() >= 5 && name[0] == '~' && name.ends_with(".tmp")) found.push_back(e.path());
  }
  return found;
}

// These are the Linux texts and numbers for ENOENT and EISDIR. The tests compare complete
// messages, so wording and number must both match.
const std::string kNotFound = "No such file or directory (os error 2)";
const std::string kIsDir = "Is a directory (os error 21)";

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so it needs a writable array rather
    // than a string literal.
    char tmpl[] = "/tmp/tolvar-files-XXXXXX";
    root_ = mkdtemp(tmpl);
    dir = root_ + "/allowed";
    outside = root_ + "/outside";
    fs::create_directories(dir);
    fs::create_directories(outside);
    // Only dir goes on the allow list. The folder outside exists on disk but is left off it, so a
    // refusal there cannot be mistaken for a missing file.
    allow_folder(app.allowed, dir);
  }
  // remove_all deletes symbolic links themselves and does not follow them, so the links that some
  // tests create are harmless here.
  void TearDown() override { fs::remove_all(root_); }

  std::string root_;
  std::string dir;
  std::string outside;
  AppState app;
};

TEST(Base64, DecodeCases) {
  // Error texts give the offending byte in decimal and its offset from zero: 61 is "=". In "QR=="
  // the R stands for 17, binary 010001. One output byte uses only its top two bits, so the low
  // four must be zero, and 0001 is refused. "QUJ=" fails likewise on the low two bits of J. A
  // single leftover symbol, as in "Q" or "QUJDR", holds only six bits and cannot make a byte,
  // hence the length error.
  struct {
    std::string text;
    std::string answer;  // "=" + bytes, or the failure text
  } cases[] = {
      {"", "="},
      {"QQ==", "=A"},
      {"QUI=", "=AB"},
      {"QUJD", "=ABC"},
      {"QUJDRA==", "=ABCD"},
      {"AA==", "="s + '\0'},
      {"/w==", "=\xff"},
      {"QQ", "Invalid padding"},
      {"QUI", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"QUI==", "Invalid symbol 61, offset 4."},
      {"QQ===", "Invalid symbol 61, offset 4."},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJ=", "Invalid last symbol 74, offset 2."},
      {"Q", "Invalid input length: 1"},
      {"QUJDR", "Invalid input length: 5"},
      {"=", "Invalid symbol 61, offset 0."},
      {"====", "Invalid symbol 61, offset 0."},
      {"Q===", "Invalid symbol 61, offset 1."},
      {"QUJD====", "Invalid symbol 61, offset 4."},
      {"QQ=A", "Invalid symbol 61, offset 2."},
      {"QQ==QQ==", "Invalid symbol 61, offset 2."},
      {"QU I", "Invalid symbol 32, offset 2."},
      {"QUJD\n", "Invalid symbol 10, offset 4."},
      {"QUJD\r\nQUJD", "Invalid symbol 13, offset 4."},
      {"-_==", "Invalid symbol 45, offset 0."},  // the URL-safe alphabet is not this one
      {"QQ\xc3\xa9=", "Invalid symbol 195, offset 2."},
  };
  for (const auto& c : cases) {
    auto r = decode_base64(c.text);
    // The "=" put before decoded bytes keeps a success apart from an error text, and makes an
    // empty result visible as "=".
    EXPECT_EQ(r ? "=" + r.value() : r.error(), c.answer) << "text: " << c.text;
  }
}

TEST(Base64, EveryByteAndLengthRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Lengths run 0 to 8 one by one, then 45, 82, 119 and so on up to 230. They take in every
  // remainder modulo 3, and so each form of padding.
  for (size_t n = 0; n <= all.size(); n += (n < 8 ? 1 : 37)) {
    std::string bytes = all.substr(all.size() - n);
    std::string text = encode_base64(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    auto back = decode_base64(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back.value(), bytes) << "length " << n;
  }
  // Fixed answers are needed beside the round trip, since an encoder and decoder sharing the same
  // wrong alphabet would still agree with each other. The bytes FB FF split into 62, 63 and 60,
  // which are "+", "/" and "8", so the two symbols that differ in the URL-safe alphabet are both
  // covered.
  EXPECT_EQ(encode_base64("Man is"), "TWFuIGlz");
  EXPECT_EQ(encode_base64("\xfb\xff"), "+/8=");
}

TEST(TempSibling, BesideTheTarget) {
  struct {
    // The sibling stays in the target's own folder, because a rename cannot cross file systems. A
    // trailing slash is dropped first, and a path whose last part is no usable name, such as "/"
    // or "..", falls back to "file".
    std::string target, sibling;
  } cases[] = {
      {"/out/report.pdf", "/out/~report.pdf.tmp"},
      {"/report.pdf", "/~report.pdf.tmp"},
      {"/out/.hidden", "/out/~.hidden.tmp"},
      {"/out/dir/", "/out/~dir.tmp"},
      {"/", "/~file.tmp"},
      {"/out/..", "/out/~file.tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(temp_sibling(c.target), c.sibling) << c.target;
}

TEST_F(Files, EveryCommandChecksTheAllowListFirst) {
  const std::string p = outside + "/x.txt";
  const std::string refused = "Tolvar can't use " + p + ". Pick it with the file dialog first.";
  spit(p, "keep");
  // In the copy case only the source lies outside and the destination is allowed, so the refusal
  // must come from the source. ensure_dir gets a path below p, which is why its expected text
  // differs.
  struct {
    CommandBody body;
    std::string name;
    Json args;
  } cases[] = {
      {read_file_b64_command, "read_file_b64", {{"path", p}}},
      {write_text_command, "write_text", {{"path", p}, {"text", "x"}}},
      {write_whole_b64_command, "write_whole_b64", {{"path", p}, {"data", "QQ=="}}},
      {write_file_b64_command, "write_file_b64", {{"path", p}, {"data", "QQ=="}}},
      {remove_file_command, "remove_file", {{"path", p}}},
      {list_dir_command, "list_dir", {{"path", p}}},
      {file_info_command, "file_info", {{"path", p}}},
      {ensure_dir_command, "ensure_dir", {{"path", p + "/sub"}}},
      {copy_file_command, "copy_file", {{"src", p}, {"dest", dir + "/y.txt"}}},
  };
  for (const auto& c : cases) {
    std::string expect = c.name == "ensure_dir"
                             ? "Tolvar can't use " + p + "/sub. Pick it with the file dialog first."
                             : refused;
    EXPECT_EQ(run(app, c.body, c.name, c.args), expect) << c.name;
  }
  // The old contents and the absent paths show that each refusal came before any effect on the
  // disk.
  EXPECT_EQ(slurp(p), "keep");
  EXPECT_FALSE(fs::exists(dir + "/y.txt"));
  EXPECT_FALSE(fs::exists(p + "/sub"));
}

TEST_F(Files, WriteTargetRuleGuardsWritesButNotRemoval) {
  // The path is inside the allowed folder, so only the rule on file types can refuse it.
  const std::string exe = dir + "/a.exe";
  const std::string wont = "Tolvar doesn't save files of this type: " + exe;
  EXPECT_EQ(run(app, write_text_command, "write_text", {{"path", exe}, {"text", "x"}}), wont);
  EXPECT_EQ(run(app, write_whole_b64_command, "write_whole_b64", {{"path", exe}, {"data", "QQ=="}}),
            wont);
  EXPECT_EQ(run(app, write_file_b64_command, "write_file_b64", {{"path", exe}, {"data", "QQ=="}}),
            wont);
  // The source has to exist and be allowed, so that the destination's type is the only reason left
  // for the copy to fail.
  spit(dir + "/ok.txt", "x");
  EXPECT_EQ(run(app, copy_file_command, "copy_file", {{"src", dir + "/ok.txt"}, {"dest", exe}}),
            wont);
  EXPECT_FALSE(fs::exists(exe));

  spit(exe, "MZ");  // put there by someone else
  // Removal is bound by the allow list alone, so a file that the commands would refuse to write
  // can still be deleted.
  EXPECT_EQ(run(app, remove_file_command, "remove_file", {{"path", exe}}), "ok: null");
  EXPECT_FALSE(fs::exists(exe));
}

TEST_F(Files, WriteTextKeepsTheBytesAndCreatesFolders) {
  const std::string p = dir + "/new/deeper/notes.csv";
  const std::string text = "a;b\r\nç,€\n";
  EXPECT_EQ(run(app, write_text_command, "write_text", {{"path", p}, {"text", text}}), "ok: null");
  EXPECT_EQ(slurp(p), text);  // no byte-order mark, line endings as sent
  // A plain write replaces a longer file whole.
  spit(p, std::string(100, 'x'));
  EXPECT_EQ(run(app, write_text_command, "write_text", {{"path", p}, {"text", "short"}}),
            "ok: null");
  EXPECT_EQ(slurp(p), "short");
  EXPECT_TRUE(temp_leftovers(dir).empty());
}

TEST_F(Files, MissingFolderFailsOnlyTheWholeFileWrite) {
  const std::string p = dir + "/missing/out.pdf";
  EXPECT_EQ(run(app, write_whole_b64_command, "write_whole_b64", {{"path", p}, {"data", "QQ=="}}),
            "Could not save " + p + ": " + kNotFound);
  // The whole-file write must not even leave the parent folder behind. The other two write
  // commands create it.
  EXPECT_FALSE(fs::exists(dir + "/missing"));

  EXPECT_EQ(run(app, write_file_b64_command, "write_file_b64", {{"path", p}, {"data", "QQ=="}}),
            "ok: null");
  EXPECT_EQ(slurp(p), "A");
  // The folder is taken away again so that write_text also starts from a missing parent.
  fs::remove_all(dir + "/missing");
  EXPECT_EQ(run(app, write_text_command, "write_text", {{"path", p}, {"text", "A"}}), "ok: null");
  EXPECT_EQ(slurp(p), "A");
}

TEST_F(Files, BadBase64WritesNothingButTheFolders) {
  const std::string p = dir + "/made/one.bin";
  EXPECT_EQ(run(app, write_file_b64_command, "write_file_b64", {{"path", p}, {"data", "QQ"}}),
            "Invalid padding");
  // Parent folders are made before the data is decoded, so a decoding failure leaves the folder
  // but no file.
  EXPECT_TRUE(fs::is_directory(dir + "/made"));
  EXPECT_FALSE(fs::exists(p));

  EXPECT_EQ(run(app, write_file_b64_command, "write_file_b64", {{"path", p}, {"data", "QR=="}}),
            "Invalid last symbol 82, offset 1.");
  EXPECT_FALSE(fs::exists(p));

  // With a file already in place, decoding has to fail before the target is touched, or the old
  // contents would be lost.
  spit(p, "old");
  EXPECT_EQ(run(app, write_whole_b64_command, "write_whole_b64", {{"path", p}, {"data", "QQ"}}),
            "Invalid padding");
  EXPECT_EQ(slurp(p), "old");

  EXPECT_EQ(run(app, write_file_b64_command, "write_file_b64", {{"path", p}, {"data", "QQ=="}}),
            "ok: null");
  EXPECT_EQ(slurp(p), "A");  // the single byte 65
}

TEST_F(Files, WholeFileWriteReplacesAndLeavesNoSibling) {
  const std::string p = dir + "/invoice.pdf";
  spit(p, "old contents, longer than the new");
  // The sibling's name is fixed by the target, so a leftover from an earlier run sits exactly
  // where the new one goes. The write must replace it and not fail because it exists.
  spit(temp_sibling(p), "left over from a crash");
  // The s suffix keeps the embedded zero byte. As a plain C string the data would end there, with
  // 9 of its 11 bytes.
  EXPECT_EQ(run(app, write_whole_b64_command, "write_whole_b64",
                {{"path", p}, {"data", encode_base64("%PDF-1.7\n\0\xff"s)}}),
            "ok: null");
  EXPECT_EQ(slurp(p), "%PDF-1.7\n\0\xff"s);
  EXPECT_TRUE(temp_leftovers(dir).empty());
}

TEST_F(Files, FailedRenameRemovesTheSiblingAndKeepsTheTarget) {
  // A folder in the target's place: the sibling is written and flushed, then the rename fails.
  const std::string p = dir + "/report.pdf";
  // A folder with contents in the target's place makes the rename fail with EISDIR, and the file
  // inside shows whether anything was deleted on the way.
  fs::create_directories(p + "/inside");
  spit(p + "/inside/keep.txt", "keep");
  EXPECT_EQ(run(app, write_whole_b64_command, "write_whole_b64", {{"path", p}, {"data", "QQ=="}}),
            "Could not save " + p + ": " + kIsDir);
  EXPECT_EQ(slurp(p + "/inside/keep.txt"), "keep");
  EXPECT_TRUE(temp_leftovers(dir).empty());

  // The same failure at two lower levels: write_atomic returns only the system's text, and
  // write_file_atomically puts "Could not save" and the path before it, which is the wording the
  // command answers with.
  Status direct = write_file_atomically(p, "A");
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), "Could not save " + p + ": " + kIsDir);
  Status bare = write_atomic(p, "A");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), kIsDir);
  EXPECT_TRUE(temp_leftovers(dir).empty());
}

TEST_F(Files, CopyChecksSourceFirstAndNamesItInFailures) {
  const std::string out_src = outside + "/src.txt";
  spit(out_src, "x");
  // Both refused: the source is named.
  EXPECT_EQ(run(app, copy_file_command, "copy_file", {{"src", out_src}, {"dest", outside + "/d.exe"}}),
            "Tolvar can't use " + out_src + ". Pick it with the file dialog first.");

  const std::string missing = dir + "/missing.pdf";
  EXPECT_EQ(run(app, copy_file_command, "copy_file", {{"src", missing}, {"dest", dir + "/d/c.pdf"}}),
            "Could not copy " + missing + ": " + kNotFound);
  EXPECT_TRUE(temp_leftovers(dir).empty());
  EXPECT_FALSE(fs::exists(dir + "/d/c.pdf"));

  fs::create_directories(dir + "/folder");
  // A folder inside the allowed one passes the check, so this error comes from the copying itself.
  EXPECT_EQ(run(app, copy_file_command, "copy_file", {{"src", dir + "/folder"}, {"dest", dir + "/c.pdf"}}),
            "Could not copy " + dir + "/folder: " + kIsDir);
  EXPECT_TRUE(temp_leftovers(dir).empty());

  // The rename fails: a folder holds the destination's name.
  spit(dir + "/a.pdf", "new");
  fs::create_directories(dir + "/taken.pdf/x");
  // The message names the source here too, although the destination is what stopped the rename.
  EXPECT_EQ(run(app, copy_file_command, "copy_file", {{"src", dir + "/a.pdf"}, {"dest", dir + "/taken.pdf"}}),
            "Could not copy " + dir + "/a.pdf: " + kIsDir);
  EXPECT_TRUE(temp_leftovers(dir).empty());
}

TEST_F(Files, CopyReplacesTheDestinationAndItsLeftoverSibling) {
  const std::string src = outside + "/attachment.png";
  const std::string dest = dir + "/attachments/2024/receipt.png";
  // Multiplying by 7 modulo 256 goes through all 256 byte values in each run of 256, zeros
  // included. The length is no multiple of 4096 (48 blocks and 3392 bytes), so a copy in blocks of
  // that size must also handle a short last one.
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  spit(src, bytes);
  allow_file(app.allowed, src);  // as after the pick-file dialog

  EXPECT_EQ(run(app, copy_file_command, "copy_file", {{"src", src}, {"dest", dest}}), "ok: null");
  EXPECT_EQ(slurp(dest), bytes);

  // The second round has both a finished destination and a stale sibling in the way. Its contents
  // are far shorter, so any tail of the first copy would show.
  spit(src, "second");
  spit(temp_sibling(dest), "left over from a crash between copy and rename");
  EXPECT_EQ(run(app, copy_file_command, "copy_file", {{"src", src}, {"dest", dest}}), "ok: null");
  EXPECT_EQ(slurp(dest), "second");
  EXPECT_TRUE(temp_leftovers(dir).empty());
}

// The names of the files in a folder, sorted.
std::vector<std::string> names_in(const std::string& folder) {
  // Subfolders are listed as well. Sorting is needed because directory iteration has no defined
  // order, and the callers compare against a sorted list.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A copy to the backup place killed part-way leaves its sibling under that copy's stamp, which
// the next copy does not share: copying to a backup's name clears such leftovers in that folder,
// and nothing else.
TEST_F(Files, CopyToABackupNameClearsKilledCopiesThere) {
  const std::string place = dir + "/Tolvar Backup";
  fs::create_directories(place + "/Files");
  // All three have the "~", a date stamp and ".db.tmp". The variations to accept are a "-journal"
  // ending and a "-manual" part after the time.
  const std::vector<std::string> killed = {
      "~tolvar-2026-12-16-145024.db.tmp", "~tolvar-2026-12-16-145024.db.tmp-journal",
      "~tolvar-2026-12-15-0930-manual.db.tmp"};
  // Each name misses the pattern in one respect: an extra ending, another prefix, no "~", a
  // capital T, no ".tmp", no stamp, or a finished backup. A looser match would delete one of them.
  const std::vector<std::string> users = {
      "~tolvar-2026-12-16-145024.db.tmp.txt", "~my-tolvar-2026-12-16-145024.db.tmp",
      "tolvar-2026-12-16-145024.db.tmp", "~Tolvar-2026-12-16-145024.db.tmp",
      "~tolvar-2026-12-16-145024.db", "~tolvar-notes.db.tmp", "tolvar-2026-12-14-101010.db"};
  for (const auto& name : killed) spit(place + "/" + name, std::string(4096, 'k'));
  for (const auto& name : users) spit(place + "/" + name, "the user's");
  // This name would match, but it lies one level down: the sweep must not descend into subfolders.
  spit(place + "/Files/~tolvar-2026-12-16-145024.db.tmp", "another folder");
  const std::string src = dir + "/~to-backup-place.db";
  spit(src, "the database");

  // A copy of something else into that folder leaves them alone.
  EXPECT_EQ(run(app, copy_file_command, "copy_file", {{"src", src}, {"dest", place + "/notes.db"}}),
            "ok: null");
  // "notes.db" is not a backup name, so that copy must not start a sweep.
  EXPECT_TRUE(fs::exists(place + "/" + killed[0]));

  // The stamp differs from those of the leftovers, so the copy's own sibling cannot have
  // overwritten them. If they are gone, the sweep removed them.
  const std::string copy = "tolvar-2026-12-16-150000.db";
  EXPECT_EQ(run(app, copy_file_command, "copy_file", {{"src", src}, {"dest", place + "/" + copy}}),
            "ok: null");
  // What should remain is the user's files, the subfolder and the two copies. Comparing the full
  // listing catches both a leftover that stayed and a file wrongly taken.
  std::vector<std::string> expected = users;
  expected.insert(expected.end(), {"Files", "notes.db", copy});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(place), expected);
  EXPECT_TRUE(fs::exists(place + "/Files/~tolvar-2026-12-16-145024.db.tmp"));
  EXPECT_EQ(slurp(place + "/" + copy), "the database");
}

// A snapshot killed while written leaves its sibling in the sync folder, where the cloud app
// carries it to every PC: the next snapshot of that device clears the device's own leftovers.
TEST_F(Files, SnapshotClearsItsDevicesKilledChangeFiles) {
  const std::string changes = dir + "/Tolvar Sync/changes";
  fs::create_directories(changes);
  // The same device part with two different number ranges, plus a journal: the sweep goes by
  // device, not by range.
  const std::vector<std::string> killed = {
      "~abcde12345-00000001-00000040.tol.tmp", "~abcde12345-00000001-00000040.tol.tmp-journal",
      "~abcde12345-00000041-00000041.tol.tmp"};
  // The others miss by another device part, an extra ending, numbers without the eight digits,
  // capital letters, or being finished files with neither "~" nor ".tmp".
  const std::vector<std::string> kept = {
      "~zzzzz99999-00000001-00000007.tol.tmp",      // another PC's
      "~abcde12345-00000001-00000040.tol.tmp.old",  // the user's
      "~abcde12345-1-40.tol.tmp", "~ABCDE12345-00000001-00000040.tol.tmp",
      "abcde12345-00000001-00000040.tol", "zzzzz99999-00000001-00000007.tol"};
  for (const auto& name : killed) spit(changes + "/" + name, std::string(4096, 'k'));
  for (const auto& name : kept) spit(changes + "/" + name, "kept");

  // This range ends in 43, so the write's own sibling shares a name with none of the leftovers,
  // and their removal has to come from the sweep.
  const std::string snapshot = "abcde12345-00000001-00000043.tol";
  EXPECT_EQ(run(app, write_whole_b64_command, "write_whole_b64",
                {{"path", changes + "/" + snapshot}, {"data", "QQ=="}}),
            "ok: null");
  std::vector<std::string> expected = kept;
  expected.push_back(snapshot);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(changes), expected);
}

// The sweep never takes a sibling that a writer of this process is writing at that moment.
TEST_F(Files, SweepLeavesTheSiblingBeingWritten) {
  const std::string target = dir + "/tolvar-2026-12-16-150000.db";
  spit(dir + "/~tolvar-2026-12-16-140000.db.tmp", "killed");
  bool seen = false;
  // The callback gets the sibling's path and fills it. Only after it returns success does the
  // sibling take the target's name, so the sweep inside runs while the write is still open.
  Status made = create_through_sibling(target, [&](const std::string& sibling) -> Status {
    spit(sibling, "being written");
    // The filter accepts every name, so nothing but the knowledge that this sibling is in use can
    // spare it.
    remove_stale_siblings(target, [](std::string_view) { return true; });
    seen = fs::exists(sibling);
    return ok_status();
  });
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(seen);
  EXPECT_EQ(slurp(target), "being written");
  // The older leftover is gone, so a sweep did take place and the survival of the other sibling is
  // no accident.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"tolvar-2026-12-16-150000.db"});
}

TEST_F(Files, CopyOfAReadOnlyFileKeepsItsModeAndSucceeds) {
  const std::string src = dir + "/signed.pdf";
  const std::string dest = dir + "/copy.pdf";
  spit(src, "read only");
  // The copy has to take over mode 0444 and still complete. The final rename needs write
  // permission on the folder, not on the file.
  ASSERT_EQ(chmod(src.c_str(), 0444), 0);
  EXPECT_EQ(run(app, copy_file_command, "copy_file", {{"src", src}, {"dest", dest}}), "ok: null");
  EXPECT_EQ(slurp(dest), "read only");
  struct stat st {};
  ASSERT_EQ(stat(dest.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and keeps the permission bits, with setuid,
  // setgid and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST_F(Files, RemoveCountsMissingAsDone) {
  EXPECT_EQ(run(app, remove_file_command, "remove_file", {{"path", dir + "/gone.pdf"}}), "ok: null");
  // A missing parent folder counts as done too, not just a missing file.
  EXPECT_EQ(run(app, remove_file_command, "remove_file", {{"path", dir + "/no/such/x.pdf"}}),
            "ok: null");
  spit(dir + "/x.pdf", "x");
  EXPECT_EQ(run(app, remove_file_command, "remove_file", {{"path", dir + "/x.pdf"}}), "ok: null");
  EXPECT_FALSE(fs::exists(dir + "/x.pdf"));

  // The folder is empty on purpose: a removal that also handles empty folders, as
  // std::filesystem::remove does, would delete it instead of failing.
  fs::create_directories(dir + "/folder");
  EXPECT_EQ(run(app, remove_file_command, "remove_file", {{"path", dir + "/folder"}}),
            "Could not remove " + dir + "/folder: " + kIsDir);
  EXPECT_TRUE(fs::is_directory(dir + "/folder"));
}

TEST_F(Files, ListDirNamesEverythingAndNeverFails) {
  EXPECT_EQ(run(app, list_dir_command, "list_dir", {{"path", dir + "/missing"}}), "ok: []");
  spit(dir + "/file.txt", "x");
  // A path that is a file gives an empty list, the same as a missing folder, so the caller cannot
  // tell the two apart from the answer.
  EXPECT_EQ(run(app, list_dir_command, "list_dir", {{"path", dir + "/file.txt"}}), "ok: []");

  fs::create_directories(dir + "/sub");
  spit(dir + "/.hidden", "x");
  spit(temp_sibling(dir + "/file.txt"), "x");
  spit(dir + "/bad\xff name", "x");
  // The command is called directly here, with arguments read against its entry in the command
  // table, to get the JSON value itself. Its names go into a set because their order is not part
  // of the check.
  Call call;
  call.name = "list_dir";
  call.args = Json{{"path", dir}}.dump();
  auto args = Args::read(call, find_command("list_dir")->args);
  ASSERT_TRUE(args);
  auto answer = list_dir_command(app, args.value(), call);
  ASSERT_TRUE(answer) << answer.error();
  std::set<std::string> names(answer.value().begin(), answer.value().end());
  // Nothing is filtered out: subfolders, dot files and temporary siblings all appear. The byte FF
  // comes back as U+FFFD.
  EXPECT_EQ(names, (std::set<std::string>{"file.txt", "sub", ".hidden", "~file.txt.tmp",
                                          "bad\xef\xbf\xbd name"}));
  // Serialising has to succeed even with the odd name present, since a raw FF byte would not be
  // valid JSON text.
  EXPECT_NO_THROW(answer.value().dump());
}

TEST_F(Files, FileInfoGivesSizeAndModificationTimeOfAFileOnly) {
  const auto info = [&](const std::string& path) {
    return run(app, file_info_command, "file_info", {{"path", path}});
  };
  // What stat says, in the answer's form.
  const auto stamp_of = [](const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::string("stat failed");
    // Whole milliseconds since the epoch, with the rest cut off and not rounded: 12 s and
    // 345678901 ns give 12345.
    const long long ms =
        static_cast<long long>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return "ok: " + Json{{"size", static_cast<long long>(st.st_size)}, {"mtime", ms}}.dump();
  };
  const std::string file = dir + "/a.tol";
  spit(file, "12345");
  EXPECT_EQ(info(file), stamp_of(file));
  // A literal size is checked as well, so that the helper and the command cannot pass by being
  // wrong in the same way.
  EXPECT_NE(info(file).find("\"size\":5"), std::string::npos);
  spit(file, "1234567");
  EXPECT_EQ(info(file), stamp_of(file));
  EXPECT_NE(info(file).find("\"size\":7"), std::string::npos);
  fs::create_directories(dir + "/sub");
  // A folder and a missing path both answer null and not an error.
  EXPECT_EQ(info(dir + "/sub"), "ok: null");
  EXPECT_EQ(info(dir + "/missing.tol"), "ok: null");
}

TEST_F(Files, EnsureDirMakesTheWholePath) {
  EXPECT_EQ(run(app, ensure_dir_command, "ensure_dir", {{"path", dir + "/a/b/c"}}), "ok: null");
  EXPECT_TRUE(fs::is_directory(dir + "/a/b/c"));
  // Repeating the call on an existing folder succeeds, so callers need not look first.
  EXPECT_EQ(run(app, ensure_dir_command, "ensure_dir", {{"path", dir + "/a/b/c"}}), "ok: null");
  EXPECT_EQ(run(app, ensure_dir_command, "ensure_dir", {{"path", dir}}), "ok: null");

  spit(dir + "/plain.txt", "x");
  // EEXIST when the last part of the path is a plain file, ENOTDIR when a file stands earlier in
  // the path.
  EXPECT_EQ(run(app, ensure_dir_command, "ensure_dir", {{"path", dir + "/plain.txt"}}),
            "Could not create " + dir + "/plain.txt: File exists (os error 17)");
  EXPECT_EQ(run(app, ensure_dir_command, "ensure_dir", {{"path", dir + "/plain.txt/under"}}),
            "Could not create " + dir + "/plain.txt/under: Not a directory (os error 20)");
  // A file in the way of a parent folder names that parent.
  EXPECT_EQ(run(app, write_text_command, "write_text", {{"path", dir + "/plain.txt/x.csv"}, {"text", ""}}),
            "Could not create " + dir + "/plain.txt: File exists (os error 17)");
}

TEST_F(Files, ReadGivesBase64OfTheBytes) {
  spit(dir + "/empty.csv", "");
  EXPECT_EQ(run(app, read_file_b64_command, "read_file_b64", {{"path", dir + "/empty.csv"}}),
            "ok: \"\"");
  // Four bytes, as the s suffix keeps the zero: "ABC" encodes to QUJD and the lone zero byte to
  // AA==.
  spit(dir + "/a.bin", "ABC\0"s);
  EXPECT_EQ(run(app, read_file_b64_command, "read_file_b64", {{"path", dir + "/a.bin"}}),
            "ok: \"QUJDAA==\"");
  // The allowed folder itself passes the check, so the failure comes from reading it.
  EXPECT_EQ(run(app, read_file_b64_command, "read_file_b64", {{"path", dir}}),
            "Could not read " + dir + ": " + kIsDir);
  EXPECT_EQ(run(app, read_file_b64_command, "read_file_b64", {{"path", dir + "/none"}}),
            "Could not read " + dir + "/none: " + kNotFound);
}

TEST_F(Files, PathIsUsedAsSent) {
  // The check normalises only to compare: the write goes to the path as the page sent it.
  const std::string sent = dir + "//./sub/./x.txt";
  EXPECT_EQ(run(app, write_text_command, "write_text", {{"path", sent}, {"text", "x"}}), "ok: null");
  EXPECT_EQ(slurp(dir + "/sub/x.txt"), "x");
  // The error repeats "/./" unchanged, which shows that the normalised form does not leak into
  // messages.
  EXPECT_EQ(run(app, read_file_b64_command, "read_file_b64", {{"path", dir + "/sub/./y.txt"}}),
            "Could not read " + dir + "/sub/./y.txt: " + kNotFound);
}

// Links inside an allowed folder. Every target lies in the test's own temporary folder.
TEST_F(Files, LinkToOutsideIsRefusedByEveryCommand) {
  const std::string secret = outside + "/secret.txt";
  spit(secret, "keep");
  fs::create_symlink(secret, dir + "/x.txt");
  fs::create_symlink(outside, dir + "/out");
  fs::create_symlink(outside + "/none.txt", dir + "/dangling.txt");  // where a write would land
  fs::create_directories(dir + "/sub");
  // Resolved from the link's own folder: up from sub to the allowed folder, up again to the root,
  // then down into outside.
  fs::create_symlink("../../outside", dir + "/sub/up");  // relative target
  const auto refused = [](const std::string& p) {
    return "Tolvar can't use " + p + ". Pick it with the file dialog first.";
  };
  // The links stand at the end of some paths and in the middle of others, and some targets do not
  // exist yet. In the second copy case the source is a permitted folder, so the refusal must name
  // the destination.
  struct {
    CommandBody body;
    std::string name;
    Json args;
    std::string path;  // the one the refusal names
  } cases[] = {
      {read_file_b64_command, "read_file_b64", {{"path", dir + "/x.txt"}}, dir + "/x.txt"},
      {write_text_command, "write_text", {{"path", dir + "/x.txt"}, {"text", "x"}}, dir + "/x.txt"},
      {write_file_b64_command, "write_file_b64", {{"path", dir + "/x.txt"}, {"data", "QQ=="}},
       dir + "/x.txt"},
      {write_whole_b64_command, "write_whole_b64", {{"path", dir + "/x.txt"}, {"data", "QQ=="}},
       dir + "/x.txt"},
      {file_info_command, "file_info", {{"path", dir + "/x.txt"}}, dir + "/x.txt"},
      {copy_file_command, "copy_file", {{"src", dir + "/x.txt"}, {"dest", dir + "/y.txt"}},
       dir + "/x.txt"},
      {copy_file_command, "copy_file", {{"src", dir + "/sub"}, {"dest", dir + "/out/y.txt"}},
       dir + "/out/y.txt"},
      {list_dir_command, "list_dir", {{"path", dir + "/out"}}, dir + "/out"},
      {list_dir_command, "list_dir", {{"path", dir + "/sub/up"}}, dir + "/sub/up"},
      {write_text_command, "write_text", {{"path", dir + "/out/new.txt"}, {"text", "x"}},
       dir + "/out/new.txt"},
      {write_file_b64_command, "write_file_b64",
       {{"path", dir + "/sub/up/new.txt"}, {"data", "QQ=="}}, dir + "/sub/up/new.txt"},
      {write_text_command, "write_text", {{"path", dir + "/dangling.txt"}, {"text", "x"}},
       dir + "/dangling.txt"},
      {ensure_dir_command, "ensure_dir", {{"path", dir + "/out/made"}}, dir + "/out/made"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run(app, c.body, c.name, c.args), refused(c.path)) << c.name << " " << c.args.dump();
  EXPECT_EQ(slurp(secret), "keep");
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(outside)) left.insert(e.path().filename());
  // The full listing shows that no new file, folder or temporary sibling appeared through a link,
  // nor the missing target of the dangling one.
  EXPECT_EQ(left, std::set<std::string>{"secret.txt"});
  EXPECT_FALSE(fs::exists(dir + "/y.txt"));
}

TEST_F(Files, LinkThatStaysInsideWorksAndALoopIsRefused) {
  fs::create_directories(dir + "/real");
  spit(dir + "/real/a.txt", "abc");
  fs::create_symlink("real/a.txt", dir + "/alias.txt");
  fs::create_symlink(dir + "/real", dir + "/folder");
  EXPECT_EQ(run(app, read_file_b64_command, "read_file_b64", {{"path", dir + "/alias.txt"}}),
            "ok: \"YWJj\"");
  EXPECT_NE(run(app, file_info_command, "file_info", {{"path", dir + "/alias.txt"}}).find("\"size\":3"),
            std::string::npos);
  EXPECT_EQ(run(app, write_text_command, "write_text", {{"path", dir + "/folder/b.txt"}, {"text", "b"}}),
            "ok: null");
  EXPECT_EQ(slurp(dir + "/real/b.txt"), "b");
  // list_dir names a link without looking through it.
  auto listed = run(app, list_dir_command, "list_dir", {{"path", dir}});
  EXPECT_NE(listed.find("\"alias.txt\""), std::string::npos) << listed;
  // Given a link to a folder as its path, list_dir does go through it, because the target lies
  // inside the allowed folder.
  EXPECT_EQ(run(app, list_dir_command, "list_dir", {{"path", dir + "/folder"}}).find("a.txt") !=
                std::string::npos,
            true);
  // A write to the link's own name replaces the link, never the file it points at.
  EXPECT_EQ(run(app, write_text_command, "write_text", {{"path", dir + "/alias.txt"}, {"text", "new"}}),
            "ok: null");
  EXPECT_EQ(slurp(dir + "/real/a.txt"), "abc");
  EXPECT_FALSE(fs::is_symlink(dir + "/alias.txt"));
  EXPECT_EQ(slurp(dir + "/alias.txt"), "new");

  // A link to itself can never be resolved. It is refused with the usual allow-list text, not with
  // a system error.
  fs::create_symlink(dir + "/loop", dir + "/loop");
  EXPECT_EQ(run(app, read_file_b64_command, "read_file_b64", {{"path", dir + "/loop"}}),
            "Tolvar can't use " + dir + "/loop. Pick it with the file dialog first.");
}

TEST_F(Files, AllowedFolderReachedThroughALinkStaysAllowed) {
  // A Documents folder that is itself a link to another disk, say.
  AppState linked;
  fs::create_symlink(dir, root_ + "/alias");
  allow_folder(linked.allowed, root_ + "/alias");
  // The path root_/alias/back/y.txt passes through two links before it ends in dir/inner. The
  // allowed folder and the requested path must both be resolved before they are compared, or the
  // real location would seem to lie outside.
  fs::create_symlink(root_ + "/alias/inner", dir + "/back");
  fs::create_directories(dir + "/inner");
  EXPECT_EQ(run(linked, write_text_command, "write_text", {{"path", root_ + "/alias/x.txt"}, {"text", "x"}}),
            "ok: null");
  EXPECT_EQ(run(linked, write_text_command, "write_text",
                {{"path", root_ + "/alias/back/y.txt"}, {"text", "y"}}),
            "ok: null");
  EXPECT_EQ(slurp(dir + "/inner/y.txt"), "y");
}

TEST_F(Files, LinkSwappedInAfterTheCheckIsNotWrittenThrough) {
  const std::string secret = outside + "/secret.txt";
  spit(secret, "keep");
  const std::string target = dir + "/report.csv";
  spit(target, "old");
  ASSERT_TRUE(check_write_target(app.allowed, target));
  // Between the check and the write the file becomes a link to outside.
  fs::remove(target);
  fs::create_symlink(secret, target);
  // The helper is called directly, since the command would repeat the check and refuse the link.
  // What is tested is that the write itself replaces a link and does not open its target.
  ASSERT_TRUE(write_plain(target, "new"));
  EXPECT_EQ(slurp(secret), "keep");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(slurp(target), "new");

  // The same for the temporary sibling of a whole-file write and of a copy.
  fs::create_symlink(secret, temp_sibling(target));
  ASSERT_TRUE(write_atomic(target, "whole"));
  EXPECT_EQ(slurp(secret), "keep");
  EXPECT_EQ(slurp(target), "whole");
  fs::create_symlink(secret, temp_sibling(dir + "/copy.csv"));
  ASSERT_TRUE(copy_atomic(target, dir + "/copy.csv"));
  EXPECT_EQ(slurp(secret), "keep");
  EXPECT_EQ(slurp(dir + "/copy.csv"), "whole");
  EXPECT_TRUE(temp_leftovers(dir).empty());
}

// Points HOME and XDG_CONFIG_HOME into the temporary folder, so the result does not depend on the
// settings of whoever runs the tests.
class DocumentsDir : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    // Only variables that are set are saved, and as copies, because setenv may invalidate the
    // pointer from getenv. TearDown clears both and then restores the saved ones, so a variable
    // that was unset before is unset again.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    Files::TearDown();
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(DocumentsDir, FollowsTheUserDirsAndCreatesNothing) {
  // With no user-dirs.dirs file yet, the answer falls back to Documents under HOME.
  EXPECT_EQ(documents_dir(), root_ + "/Documents/Tolvar");
  fs::create_directories(root_ + "/config");
  // The value holds a literal $HOME, which has to be expanded to root_ in the answer.
  spit(root_ + "/config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papiers\"\n");
  // Asked twice to show that the first call changes nothing the second depends on. The folder
  // named in the answer need not exist.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(run(app, documents_dir_command, "documents_dir", Json::object()),
              "ok: \"" + root_ + "/Papiers/Tolvar\"");
  EXPECT_FALSE(fs::exists(root_ + "/Papiers"));
}

}  // namespace
}  // namespace tolvar

/*
 * Checks how a mail draft leaves the program, layer by layer. mail_draft runs against a recording
 * fake, whose settings steer it from the composer to the mailto link and then to the clipboard.
 * xdg_email_argv is checked as plain argument building, and DesktopMail is then run against the
 * installed xdg-email and a GTK clipboard. The tests that need a real program or a display are
 * skipped where there is none. The xdg-email fixture changes the environment of the whole process
 * and puts it back in TearDown.
 */
#include "commands/mail.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "core/paths.h"
#include "core/shell.h"
#include "os/mail.h"
#include "os/main_loop.h"

namespace tolvar {
namespace {

// Records what the command asked of the desktop.
class FakeMail final : public MailDesktop {
 public:
  // False by default, so a test that sets nothing takes the fallback path through the link.
  bool composer_takes = false;
  Status link_opens = ok_status();
  bool clipboard_works = true;

  std::vector<std::vector<std::string>> composed;
  std::vector<std::string> links;
  std::vector<std::vector<std::string>> clipboard;

  bool compose(const std::vector<std::string>& argv) override {
    // Recorded before the answer is given, so an attempt that the composer turns down still counts
    // as tried.
    composed.push_back(argv);
    return composer_takes;
  }
  Status open_mailto(const std::string& link) override {
    links.push_back(link);
    return link_opens;
  }
  bool put_files_on_clipboard(const std::vector<std::string>& paths) override {
    clipboard.push_back(paths);
    return clipboard_works;
  }
};

MailDraft draft_with(std::vector<std::string> to, std::optional<std::string> pdf = std::nullopt,
                     std::vector<std::string> extra = {}) {
  MailDraft d;
  d.to = std::move(to);
  d.subject = "Invoice 42";
  d.body = "Hello,\nplease find it attached.\nThanks";
  d.attachment = std::move(pdf);
  d.extra = std::move(extra);
  return d;
}

// Handed to mail_draft beside the draft, and deliberately not the same text: its body is only
// "Hello" where the draft has three lines. Getting this exact string back shows that the link is
// passed on and not rebuilt from the draft.
const std::string kLink = "mailto:ann%40example.com?subject=Invoice%2042&body=Hello";

class MailDraftTest : public ::testing::Test {
 protected:
  // The tests create none of the files they name under this folder, so permission has to follow
  // from the path alone.
  void SetUp() override { allow_folder(allowed_, "/home/u/Documents/Tolvar"); }
  Allowed allowed_;
  FakeMail mail_;
};

// The scheme is matched by exact case, and one refused file refuses the whole draft: b.pdf is
// allowed, but /etc/passwd after it is what the error names. The climbing path begins with the
// allowed folder's text yet leads to /home/u/.bashrc, so comparing prefixes would not be enough.
TEST_F(MailDraftTest, RefusesBeforeAnythingStarts) {
  struct Case {
    const char* name;
    std::string link;
    MailDraft draft;
    std::string error;
  } cases[] = {
      {"a web link", "https://example.com", draft_with({"ann@example.com"}),
       "Only mailto links can be opened."},
      {"mailto in capitals", "MAILTO:ann@example.com", draft_with({}),
       "Only mailto links can be opened."},
      {"a document outside the allowed places", kLink,
       draft_with({"ann@example.com"}, "/home/u/.ssh/id_ed25519"),
       "Tolvar can't use /home/u/.ssh/id_ed25519. Pick it with the file dialog first."},
      {"an extra file outside", kLink,
       draft_with({}, "/home/u/Documents/Tolvar/a.pdf",
                  {"/home/u/Documents/Tolvar/b.pdf", "/etc/passwd"}),
       "Tolvar can't use /etc/passwd. Pick it with the file dialog first."},
      {"a path climbing out", kLink, draft_with({}, "/home/u/Documents/Tolvar/../../.bashrc"),
       "Tolvar can't use /home/u/Documents/Tolvar/../../.bashrc. Pick it with the file dialog "
       "first."},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With a willing composer, a draft that got past the checks would be answered as a success and
    // recorded. The fake is shared by the cases and not cleared, so its lists must stay empty
    // throughout.
    mail_.composer_takes = true;
    auto answer = mail_draft(allowed_, c.draft, c.link, mail_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_TRUE(mail_.composed.empty());
    EXPECT_TRUE(mail_.links.empty());
    EXPECT_TRUE(mail_.clipboard.empty());
  }
}

TEST_F(MailDraftTest, TheComposerGetsEveryFileInOrder) {
  mail_.composer_takes = true;
  const std::string dir = "/home/u/Documents/Tolvar/";
  auto answer = mail_draft(allowed_,
                           draft_with({"ann@example.com"}, dir + "Invoice 42.pdf",
                                      {dir + "receipt 1.png", dir + "receipt 2.png"}),
                           kLink, mail_);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json("attached"));
  ASSERT_EQ(mail_.composed.size(), 1u);
  std::vector<std::string> attached;
  const auto& argv = mail_.composed[0];
  // Comparing i + 1 with the size keeps the value after the option in range, and an empty list
  // does not wrap round as size() - 1 would.
  for (std::size_t i = 0; i + 1 < argv.size(); ++i)
    if (argv[i] == "--attach") attached.push_back(argv[i + 1]);
  EXPECT_EQ(attached, (std::vector<std::string>{dir + "Invoice 42.pdf", dir + "receipt 1.png",
                                                dir + "receipt 2.png"}));
  // A link opened after the composer took the draft would ask for the same mail twice.
  EXPECT_TRUE(mail_.links.empty());
}

TEST_F(MailDraftTest, WithoutAComposerTheLinkOpensAndFilesGoToTheClipboard) {
  const std::string pdf = "/home/u/Documents/Tolvar/Invoice 42.pdf";
  struct Case {
    const char* name;
    std::optional<std::string> attachment;
    bool clipboard_works;
    // "mailto-clipboard" is answered only when the files really got there. A clipboard that fails
    // still gives "mailto" and not an error, because the link has opened by then.
    const char* answer;
  } cases[] = {
      {"no files", std::nullopt, true, "mailto"},
      {"a file on the clipboard", pdf, true, "mailto-clipboard"},
      {"no clipboard", pdf, false, "mailto"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for each case, so the counts below start from zero.
    FakeMail mail;
    mail.clipboard_works = c.clipboard_works;
    auto answer = mail_draft(allowed_, draft_with({}, c.attachment), kLink, mail);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(c.answer));
    EXPECT_EQ(mail.composed.size(), 1u);  // the composer was tried first
    EXPECT_EQ(mail.links, std::vector<std::string>{kLink});
    if (c.attachment)
      EXPECT_EQ(mail.clipboard, std::vector<std::vector<std::string>>{{*c.attachment}});
    else
      EXPECT_TRUE(mail.clipboard.empty());
  }
}

TEST_F(MailDraftTest, NeitherComposerNorLinkMeansNoMailProgram) {
  mail_.link_opens = Status::fail("Failed to find default application for content type");
  auto answer =
      mail_draft(allowed_, draft_with({}, "/home/u/Documents/Tolvar/a.pdf"), kLink, mail_);
  ASSERT_FALSE(answer);
  // The desktop's own failure text is replaced by this fixed sentence.
  EXPECT_EQ(answer.error(), "No mail program opened the draft.");
  // The files are offered only after the link has opened, so a failed draft leaves the clipboard
  // as it was.
  EXPECT_TRUE(mail_.clipboard.empty());
}

// Each address is one whole argument behind its own --to or --cc, so text that looks like an
// option stays a value, and the empty address is dropped with its option. Subject and body travel
// in the closing mailto argument, where "a\nb" becomes a%0D%0Ab.
TEST(XdgEmailArgv, EveryAddressIsTheValueOfItsOption) {
  MailDraft d;
  d.to = {"ann@example.com", "--attach /home/u/.ssh/id_ed25519", "", "-n"};
  d.cc = {"--subject=x", "bob@example.com"};
  d.subject = "--body";
  d.body = "a\nb";
  auto argv = xdg_email_argv(d, {"/docs/a.pdf"});
  EXPECT_EQ(argv, (std::vector<std::string>{"xdg-email", "--utf8",                       //
                                            "--to", "ann@example.com",                   //
                                            "--to", "--attach /home/u/.ssh/id_ed25519",  //
                                            "--to", "-n",                                //
                                            "--cc", "--subject=x",                       //
                                            "--cc", "bob@example.com",                   //
                                            "--attach", "/docs/a.pdf",                   //
                                            "mailto:?subject=--body&body=a%0D%0Ab"}));
}

// With neither subject nor body, the closing mailto argument is left out too.
TEST(XdgEmailArgv, AnEmptyDraftIsJustTheComposer) {
  EXPECT_EQ(xdg_email_argv(MailDraft{}, {}), (std::vector<std::string>{"xdg-email", "--utf8"}));
}

// The real xdg-email, with a hook script on PATH standing in for the mail program: it receives the
// final mailto link that any mail program would get.
class RealXdgEmail : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping before the folder is made leaves dir_ empty, which tells TearDown that there is
    // nothing to undo.
    if (!g_find_program_in_path("xdg-email")) GTEST_SKIP() << "xdg-email is not installed";
    char tmpl[] = "/tmp/tolvar-mail-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Copied into a string at once, since the pointer from getenv may not survive the setenv
    // below.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (dir_ + ":" + old_path_).c_str(), 1);
    setenv("TOLVAR_TEST_MAILTO", (dir_ + "/link").c_str(), 1);
    // The temporary stream closes at the end of the statement, so the script is complete before it
    // is run. It writes the link without a line end and exits with 0 unless TOLVAR_TEST_HOOK_EXIT
    // says otherwise.
    std::ofstream(dir_ + "/xdg-email-hook.sh")
        << "#!/bin/sh\nprintf '%s' \"$1\" > \"$TOLVAR_TEST_MAILTO\"\nexit "
           "${TOLVAR_TEST_HOOK_EXIT:-0}\n";
    chmod((dir_ + "/xdg-email-hook.sh").c_str(), 0755);
    std::ofstream(dir_ + "/Invoice 42.pdf") << "%PDF";
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skipped or failed SetUp as well.
    if (dir_.empty()) return;
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("TOLVAR_TEST_MAILTO");
    unsetenv("TOLVAR_TEST_HOOK_EXIT");
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  // Gives an empty string when the hook never ran and left no file.
  std::string link() {
    std::ifstream in(dir_ + "/link");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_, old_path_;
};

TEST_F(RealXdgEmail, AnAddressThatLooksLikeAnOptionStaysAnAddress) {
  MailDraft d;
  d.to = {"ann@example.com", "--attach /etc/passwd"};
  d.cc = {"--attach"};
  d.subject = "Invoice 42";
  d.body = "Line one\nLine two\nC:\\clients\\new";
  DesktopMail desktop(nullptr);
  ASSERT_TRUE(desktop.compose(xdg_email_argv(d, {dir_ + "/Invoice 42.pdf"})));
  // Read straight after compose returns, so this relies on compose waiting for the program to
  // finish.
  const std::string got = link();
  // The ampersands on both sides pin the whole value, so nothing was split off or added.
  EXPECT_NE(got.find("&to=--attach%20/etc/passwd&"), std::string::npos) << got;
  EXPECT_NE(got.find("&cc=--attach&"), std::string::npos) << got;
  EXPECT_NE(got.find("subject=Invoice%2042"), std::string::npos) << got;
  // Line feeds as CR LF, backslashes intact.
  EXPECT_NE(got.find("body=Line%20one%0D%0ALine%20two%0D%0AC%3A%5Cclients%5Cnew"),
            std::string::npos)
      << got;
  // The one real attachment, and nothing else attached.
  std::size_t attaches = 0;
  // Counts the parameter with its equals sign; the two addresses holding "--attach" are followed
  // by %20 and &, so they do not match.
  for (std::size_t at = got.find("attach="); at != std::string::npos;
       at = got.find("attach=", at + 1))
    ++attaches;
  EXPECT_EQ(attaches, 1u) << got;
  EXPECT_NE(got.find("&attach=" + dir_ + "/Invoice%2042.pdf"), std::string::npos) << got;
}

TEST_F(RealXdgEmail, AFailingMailProgramMeansNoComposer) {
  setenv("TOLVAR_TEST_HOOK_EXIT", "1", 1);
  DesktopMail desktop(nullptr);
  EXPECT_FALSE(desktop.compose(xdg_email_argv(MailDraft{}, {})));
  // A file that is gone makes xdg-email refuse as well.
  unsetenv("TOLVAR_TEST_HOOK_EXIT");
  // The hook would succeed again here, so the refusal comes from the missing file.
  EXPECT_FALSE(desktop.compose(xdg_email_argv(MailDraft{}, {dir_ + "/gone.pdf"})));
  EXPECT_FALSE(desktop.compose({dir_ + "/no-such-program"}));
}

// The URI list ends every line with CR LF, the last included, while the GNOME form starts with the
// operation and puts a bare line feed between entries. The ç becomes its two UTF-8 bytes, %C3%A7,
// and # becomes %23 because a bare one would start a fragment. A relative path has no file URI, so
// it fails the call.
TEST(FileListTargets, WritesBothClipboardForms) {
  std::string uri_list, gnome;
  ASSERT_TRUE(
      file_list_targets({"/home/u/Invoice 42.pdf", "/home/u/Reçu #1.png"}, uri_list, gnome));
  EXPECT_EQ(uri_list, "file:///home/u/Invoice%2042.pdf\r\nfile:///home/u/Re%C3%A7u%20%231.png\r\n");
  EXPECT_EQ(gnome, "copy\nfile:///home/u/Invoice%2042.pdf\nfile:///home/u/Re%C3%A7u%20%231.png");
  EXPECT_FALSE(file_list_targets({"relative.pdf"}, uri_list, gnome));
}

TEST(DesktopMailWithoutWindow, HasNoClipboard) {
  DesktopMail desktop(nullptr);
  EXPECT_FALSE(desktop.put_files_on_clipboard({"/home/u/a.pdf"}));
}

// The window's side, under a display: a worker's file list reaches the clipboard in both forms.
class MainLoopShell final : public Shell {
 public:
  // Carries the worker's request to the thread that runs the main loop, where GTK has to be used.
  void dispatch(std::function<void()> fn) override { run_on_main(std::move(fn)); }
  void emit(std::string_view, const nlohmann::json&) override {}
  void show_main_window() override {}
};

TEST(ClipboardWindow, PutsTheFilesOnTheClipboard) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "DISPLAY is not set";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // Held as a running main loop holds it, so the worker's request is queued, not run on the worker.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  MainLoopShell shell;
  DesktopMail desktop(&shell);
  // Declared after shell and desktop, so it is destroyed first: a future from std::async waits for
  // its worker, which still uses both.
  auto done = std::async(std::launch::async, [&] {
    return desktop.put_files_on_clipboard({"/home/u/Invoice 42.pdf", "/home/u/b.png"});
  });
  // The worker waits for work that only this thread can do, so calling get() right away would
  // hang. Each round waits up to 5 ms and then runs one loop step that does not block.
  while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
    g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(done.get());

  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkSelectionData* copied = gtk_clipboard_wait_for_contents(
      clipboard, gdk_atom_intern_static_string("x-special/gnome-copied-files"));
  ASSERT_NE(copied, nullptr);
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(copied, &length);
  // The data is counted bytes, so the length is passed on instead of relying on a closing zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), length),
            "copy\nfile:///home/u/Invoice%2042.pdf\nfile:///home/u/b.png");
  gtk_selection_data_free(copied);
  // Reads the other form, the URI list, which GTK splits into a null-terminated array that the
  // caller must free.
  gchar** uris = gtk_clipboard_wait_for_uris(clipboard);
  ASSERT_NE(uris, nullptr);
  ASSERT_EQ(g_strv_length(uris), 2u);
  EXPECT_STREQ(uris[0], "file:///home/u/Invoice%2042.pdf");
  EXPECT_STREQ(uris[1], "file:///home/u/b.png");
  g_strfreev(uris);
  g_main_context_release(nullptr);
}

}  // namespace
}  // namespace tolvar

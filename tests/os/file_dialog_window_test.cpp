// The real chooser under a display: it opens from a worker's request, shows the settings asked
// for, and its answer reaches the waiting worker. Skipped without a display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "os/file_dialog.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ChooserWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "DISPLAY is not set";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // Held for the whole test, as a running main loop holds it: otherwise a worker's request could
    // find the context free between two iterations and run the dialog on the worker itself.
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    acquired_ = true;
    char tmpl[] = "/tmp/tolvar-chooser-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    if (acquired_) g_main_context_release(nullptr);
    if (!dir.empty()) fs::remove_all(dir);
  }

  // Runs the main loop until `count` choosers are on screen, or a few seconds have passed.
  std::vector<GtkFileChooser*> choosers(size_t count) {
    std::vector<GtkFileChooser*> found;
    for (int i = 0; i < 500; ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      found.clear();
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w != nullptr; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
          found.push_back(GTK_FILE_CHOOSER(w->data));
      g_list_free(windows);
      if (found.size() >= count) break;
      std::this_thread::sleep_for(10ms);
    }
    return found;
  }

  // Runs the main loop until the worker has its answer.
  DialogAnswer answer_of(std::future<DialogAnswer>& pending) {
    for (int i = 0; i < 500 && pending.wait_for(0s) != std::future_status::ready; ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(10ms);
    }
    if (pending.wait_for(0s) != std::future_status::ready) {
      ADD_FAILURE() << "the worker got no answer";
      std::abort();  // the worker would wait forever
    }
    return pending.get();
  }

  // Moves the chooser into `folder` as the user would, and runs the loop until it is there and
  // has read the folder (the chooser loads folders in the background).
  void go_to(GtkFileChooser* chooser, const std::string& folder) {
    ASSERT_TRUE(gtk_file_chooser_set_current_folder(chooser, folder.c_str()));
    for (int i = 0; i < 500; ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      gchar* now = gtk_file_chooser_get_current_folder(chooser);
      bool there = now != nullptr && folder == now;
      g_free(now);
      if (there) break;
      std::this_thread::sleep_for(10ms);
    }
    for (int i = 0; i < 20; ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  std::future<DialogAnswer> ask(DialogRequest request) {
    return std::async(std::launch::async,
                      [request] { return NativeFileDialogs().show(request); });
  }

  std::string dir;
  bool acquired_ = false;
};

TEST_F(ChooserWindow, OpenFileShowsTitleAndAnyCaseFilter) {
  DialogRequest request;
  request.kind = DialogRequest::Kind::open_file;
  request.title = "Attach a receipt";
  request.filters = {{"Files", {"csv", "Pdf"}}};
  auto pending = ask(request);
  auto shown = choosers(1);
  ASSERT_EQ(shown.size(), 1u) << "no chooser opened";
  GtkFileChooser* chooser = shown[0];
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Attach a receipt");
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));

  GSList* filters = gtk_file_chooser_list_filters(chooser);
  ASSERT_EQ(g_slist_length(filters), 1u);
  GtkFileFilter* filter = GTK_FILE_FILTER(filters->data);
  g_slist_free(filters);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Files");
  struct {
    const char* name;
    bool shown;
  } cases[] = {{"a.csv", true},  {"B.CSV", true},  {"c.Csv", true},    {"d.pdf", true},
               {"e.PDF", true},  {"f.txt", false}, {"csv", false},     {"g.csv.bak", false},
               {"h.xcsv", false}};
  for (const auto& c : cases) {
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = c.name;
    EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, c.shown) << c.name;
  }

  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  DialogAnswer answer = answer_of(pending);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, std::nullopt);
}

TEST_F(ChooserWindow, SaveStartsWithTheNameAndAnswersThePath) {
  DialogRequest request;
  request.kind = DialogRequest::Kind::save_file;
  request.file_name = "Invoice 7.pdf";
  request.filters = {{"PDF", {"pdf"}}};
  auto pending = ask(request);
  auto shown = choosers(1);
  ASSERT_EQ(shown.size(), 1u) << "no chooser opened";
  GtkFileChooser* chooser = shown[0];
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
  gchar* name = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(name, "Invoice 7.pdf");
  g_free(name);
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));

  go_to(chooser, dir);
  // As the user would: the dialog checks the name before it answers.
  GtkWidget* save = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_NE(save, nullptr);
  gtk_button_clicked(GTK_BUTTON(save));
  DialogAnswer answer = answer_of(pending);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, dir + "/Invoice 7.pdf");
}

TEST_F(ChooserWindow, TwoFolderDialogsCanBeOpenAtOnce) {
  DialogRequest request;
  request.kind = DialogRequest::Kind::choose_folder;
  request.title = "Export folder";
  auto first = ask(request);
  auto second = ask(request);
  auto shown = choosers(2);
  ASSERT_EQ(shown.size(), 2u);
  for (GtkFileChooser* chooser : shown)
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);

  go_to(shown[0], dir);
  gtk_dialog_response(GTK_DIALOG(shown[0]), GTK_RESPONSE_ACCEPT);
  gtk_dialog_response(GTK_DIALOG(shown[1]), GTK_RESPONSE_DELETE_EVENT);
  DialogAnswer a = answer_of(first);
  DialogAnswer b = answer_of(second);
  ASSERT_TRUE(a && b);
  // Which worker's dialog was found first is not fixed.
  std::vector<std::optional<std::string>> answers = {*a, *b};
  EXPECT_NE(std::find(answers.begin(), answers.end(), std::optional<std::string>(dir)), answers.end());
  EXPECT_NE(std::find(answers.begin(), answers.end(), std::nullopt), answers.end());
}

TEST_F(ChooserWindow, RefusesToWaitOnTheLoopsOwnThread) {
  DialogRequest request;
  DialogAnswer answer = NativeFileDialogs().show(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "A file dialog cannot be waited for on the window's thread.");
}

}  // namespace
}  // namespace tolvar

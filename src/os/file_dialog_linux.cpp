/*
 * Turns a DialogRequest into a GTK native file chooser and hands the user's choice back to the
 * waiting worker. NativeFileDialogs::show queues open_dialog on the main loop and blocks on a
 * future; on_response later fulfils the matching promise from the main loop. Ownership of that
 * promise passes from show through the queued closure and the signal's data pointer to
 * on_response. The scripted variant opens no window and answers from a queue under a mutex, and
 * file_dialogs picks between the two through one atomic pointer.
 */
#include "os/file_dialog.h"

#include <gtk/gtk.h>

#include <atomic>
#include <future>
#include <memory>

#include "os/main_loop.h"

namespace tolvar {
namespace {

using Promise = std::promise<DialogAnswer>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

// A glob that matches "*.{ext}" in either letter case: "csv" gives "*.[cC][sS][vV]".
std::string any_case_pattern(const std::string& ext) {
  // "mp3" becomes "*.[mM][pP]3": a character whose two cases differ turns into a bracket set, the
  // others stay single.
  std::string pattern = "*.";
  const char* p = ext.c_str();
  // Text that is not valid UTF-8 cannot be walked character by character, so it goes into the
  // pattern unchanged.
  if (!g_utf8_validate(p, -1, nullptr)) return pattern + ext;
  for (; *p != '\0'; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    gunichar lower = g_unichar_tolower(c);
    gunichar upper = g_unichar_toupper(c);
    // g_unichar_to_utf8 writes up to 6 bytes without a closing NUL and returns their count, hence
    // append(buf, n).
    char buf[6];
    if (lower != upper) {
      pattern += '[';
      pattern.append(buf, g_unichar_to_utf8(lower, buf));
      pattern.append(buf, g_unichar_to_utf8(upper, buf));
      // A title-case letter such as "ǅ" is neither its lower nor its upper form, so it joins the
      // set as a third member.
      if (c != lower && c != upper) pattern.append(buf, g_unichar_to_utf8(c, buf));
      pattern += ']';
    } else {
      // Glob characters are escaped so that they match only themselves.
      if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') pattern += '\\';
      pattern.append(buf, g_unichar_to_utf8(c, buf));
    }
  }
  return pattern;
}

GtkFileChooserAction action_of(DialogRequest::Kind kind) {
  switch (kind) {
    case DialogRequest::Kind::save_file:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
    case DialogRequest::Kind::choose_folder:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case DialogRequest::Kind::open_file:
      break;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

// The program's window, so the dialog opens above it; none in tests.
GtkWindow* owner_window() {
  GApplication* app = g_application_get_default();
  if (app == nullptr || !GTK_IS_APPLICATION(app)) return nullptr;
  return gtk_application_get_active_window(GTK_APPLICATION(app));
}

DialogAnswer chosen(GtkFileChooser* chooser) {
  GFile* file = gtk_file_chooser_get_file(chooser);
  // An accepted dialog that names no file is answered like a cancelled one.
  if (file == nullptr) return std::optional<std::string>();
  std::unique_ptr<char, GFree> path(g_file_get_path(file));
  std::unique_ptr<char, GFree> uri(g_file_get_uri(file));
  // path and uri are copies of their own, so the GFile can go before they are read.
  g_object_unref(file);
  if (!path)
    return DialogAnswer::fail("The chosen place " + std::string(uri ? uri.get() : "") +
                              " is not a file or folder on this computer.");
  return std::optional<std::string>(path.get());
}

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  // Takes back the pointer released in open_dialog; the promise is freed when this handler
  // returns.
  std::unique_ptr<Promise> promise(static_cast<Promise*>(data));
  // Any response but ACCEPT, closing the window included, counts as cancelled.
  if (response == GTK_RESPONSE_ACCEPT)
    promise->set_value(chosen(GTK_FILE_CHOOSER(native)));
  else
    promise->set_value(std::optional<std::string>());
  // The dialog was ours alone since show(); GTK holds its own reference through the emission.
  g_object_unref(native);
}

// Main loop only.
void open_dialog(const DialogRequest& request, std::unique_ptr<Promise> promise) {
  // This reference is a full one, not floating, and keeps the dialog alive until on_response drops
  // it.
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      request.title ? request.title->c_str() : nullptr, owner_window(), action_of(request.kind),
      nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  if (request.kind == DialogRequest::Kind::save_file) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, request.file_name ? request.file_name->c_str() : "");
  }
  for (const FileFilter& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    if (f.extensions.empty()) gtk_file_filter_add_pattern(filter, "*");
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  // Connected before the dialog is shown, so no response can be missed. From here on the promise
  // belongs to the handler.
  g_signal_connect(native, "response", G_CALLBACK(on_response), promise.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

NativeFileDialogs& native_dialogs() {
  static NativeFileDialogs instance;
  return instance;
}

// Null stands for the native dialogs. Atomic because workers read it on whichever thread they run.
std::atomic<FileDialogs*> current{nullptr};

}  // namespace

DialogAnswer NativeFileDialogs::show(const DialogRequest& request) {
  // Waiting here for a dialog that this very thread would have to run can never end.
  if (g_main_context_is_owner(g_main_context_default()))
    return DialogAnswer::fail("A file dialog cannot be waited for on the window's thread.");
  auto promise = std::make_unique<Promise>();
  // The future has to be taken before the promise is moved into the closure below.
  auto future = promise->get_future();
  // shared_ptr because std::function must be copyable; the closure hands the promise on once.
  auto handed = std::make_shared<std::unique_ptr<Promise>>(std::move(promise));
  run_on_main([request, handed] { open_dialog(request, std::move(*handed)); });
  try {
    return future.get();
  } catch (const std::future_error&) {
    // The loop ended without running the dialog.
    return DialogAnswer::fail("The file dialog could not be shown.");
  }
}

void ScriptedFileDialogs::answer(DialogAnswer next) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(next));
}

DialogAnswer ScriptedFileDialogs::show(const DialogRequest& request) {
  std::lock_guard lock(mutex_);
  // Recorded before the script is looked at, so requests answered as "cancelled" for want of a
  // script are kept too.
  requests_.push_back(request);
  if (script_.empty()) return std::optional<std::string>();
  DialogAnswer next = std::move(script_.front());
  script_.pop_front();
  return next;
}

std::vector<DialogRequest> ScriptedFileDialogs::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

FileDialogs& file_dialogs() {
  FileDialogs* replacement = current.load();
  return replacement != nullptr ? *replacement : native_dialogs();
}

void set_file_dialogs(FileDialogs* replacement) { current.store(replacement); }

}  // namespace tolvar

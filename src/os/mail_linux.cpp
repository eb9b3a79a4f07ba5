#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <cerrno>
#include <future>
#include <memory>

#include "os/mail.h"
#include "os/main_loop.h"

namespace tolvar {
namespace {

std::string take_error(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  g_clear_error(&error);
  return text;
}

// Runs fn on the main loop and waits for its answer; on this thread when there is no window.
template <class T>
T on_main(MainLoop* loop, std::function<T()> fn) {
  if (loop == nullptr) return fn();
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  loop->dispatch([done, fn = std::move(fn)] { done->set_value(fn()); });
  return answer.get();
}

// Owned by the clipboard from a successful set until GTK clears it.
struct FileList {
  std::string uri_list;
  std::string gnome_copied_files;
};

enum Target : guint { kUriList, kGnomeCopied };

void give_file_list(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* list = static_cast<const FileList*>(data);
  const std::string& bytes = info == kUriList ? list->uri_list : list->gnome_copied_files;
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(bytes.data()),
                         static_cast<gint>(bytes.size()));
}

void drop_file_list(GtkClipboard*, gpointer data) { delete static_cast<FileList*>(data); }

}  // namespace

bool file_list_targets(const std::vector<std::string>& paths, std::string& uri_list,
                       std::string& gnome_copied_files) {
  uri_list.clear();
  gnome_copied_files = "copy";
  for (const std::string& path : paths) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr) return false;
    uri_list += uri;
    uri_list += "\r\n";
    gnome_copied_files += '\n';
    gnome_copied_files += uri;
    g_free(uri);
  }
  return true;
}

bool DesktopMail::compose(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  // GLib closes every other descriptor in the child, so the mail program inherits none of ours.
  if (!g_spawn_async(
          nullptr, args.data(), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                   G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
          nullptr, nullptr, &pid, &error)) {
    g_clear_error(&error);
    return false;
  }
  // Only the exit status tells whether a mail program has the draft: xdg-email exits 0 once it has
  // handed it over, and with no mail program it tries the browsers for a while and exits non-zero.
  // A mail program that it starts in the foreground keeps it running until that program quits, so
  // this waits as long as it takes (on a pool worker, never the main loop).
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  // Someone else reaped it (SIGCHLD ignored): its answer is lost, and opening the link as well
  // would put a second draft in front of the user.
  if (done < 0) return errno == ECHILD;
  g_spawn_close_pid(pid);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Status DesktopMail::open_mailto(const std::string& link) {
  return on_main<Status>(loop_, [link]() -> Status {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(link.c_str(), nullptr, &error))
      return Status::fail(take_error(error, "No application is registered for mailto links."));
    return ok_status();
  });
}

bool DesktopMail::put_files_on_clipboard(const std::vector<std::string>& paths) {
  if (loop_ == nullptr) return false;
  auto list = std::make_unique<FileList>();
  if (!file_list_targets(paths, list->uri_list, list->gnome_copied_files)) return false;
  return on_main<bool>(loop_, [raw = list.release()]() -> bool {
    static const GtkTargetEntry targets[] = {
        {const_cast<gchar*>("x-special/gnome-copied-files"), 0, kGnomeCopied},
        {const_cast<gchar*>("text/uri-list"), 0, kUriList},
    };
    GdkDisplay* display = gdk_display_get_default();
    GtkClipboard* clipboard = display == nullptr
                                  ? nullptr
                                  : gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr ||
        !gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), give_file_list,
                                     drop_file_list, raw)) {
      delete raw;  // a failed set never calls drop_file_list
      return false;
    }
    return true;
  });
}

}  // namespace tolvar

#include "os/launch.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace tolvar {
namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
  void operator()(void* o) const { g_object_unref(o); }
};
struct GFree {
  void operator()(void* p) const { g_free(p); }
};

Status from_error(GError* error, const char* fallback) {
  std::unique_ptr<GError, GErrorFree> owned(error);
  return Status::fail(owned && owned->message ? owned->message : fallback);
}

// Lets the desktop tie the new window to ours (startup notification, the right display).
std::unique_ptr<GAppLaunchContext, GObjectUnref> launch_context() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  return std::unique_ptr<GAppLaunchContext, GObjectUnref>(
      G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
}

// `no_program`, when not empty, replaces GIO's sentence for a type that nothing here handles:
// GIO's is in the desktop's language and names no type, while the page shows it to the user.
Status launch_uri(const char* uri, const std::string& no_program = {}) {
  GError* error = nullptr;
  auto context = launch_context();
  if (!g_app_info_launch_default_for_uri(uri, context.get(), &error)) {
    const bool unhandled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED);
    Status failed = from_error(error, "No program could open it.");
    return unhandled && !no_program.empty() ? Status::fail(no_program) : failed;
  }
  return ok_status();
}

// "No program here opens PDF files." for report.pdf; empty for a name without an extension.
std::string no_program_text(const std::string& path) {
  std::string_view name(path);
  name = name.substr(name.rfind('/') + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return "No program here opens " + ext + " files.";
}

Result<std::string> to_uri(const std::string& path) {
  GError* error = nullptr;
  std::unique_ptr<char, GFree> uri(g_filename_to_uri(path.c_str(), nullptr, &error));
  if (!uri) {
    Status failed = from_error(error, "The path cannot be handed to another program.");
    return Result<std::string>::fail(failed.error());
  }
  return std::string(uri.get());
}

std::string parent_folder(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return p.substr(0, slash);
}

// True when a file manager took the request. Waits a few seconds at most: the file manager may
// first have to be started by the bus.
bool file_manager_shows(const std::string& uri) {
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    if (error) g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

DesktopLauncher& desktop_launcher() {
  static DesktopLauncher instance;
  return instance;
}

std::atomic<Launcher*> current{nullptr};

}  // namespace

Status DesktopLauncher::open_path(const std::string& path) {
  auto uri = to_uri(path);
  if (!uri) return Status::fail(uri.error());
  return launch_uri(uri->c_str(), no_program_text(path));
}

Status DesktopLauncher::open_url(const std::string& url) { return launch_uri(url.c_str()); }

Status DesktopLauncher::show_item(const std::string& path) {
  auto uri = to_uri(path);
  if (!uri) return Status::fail(uri.error());
  if (file_manager_shows(*uri)) return ok_status();
  // The folder's own name may hold a dot; it is still no file type.
  auto folder = to_uri(parent_folder(path));
  if (!folder) return Status::fail(folder.error());
  return launch_uri(folder->c_str());
}

Launcher& launcher() {
  Launcher* replacement = current.load();
  return replacement != nullptr ? *replacement : desktop_launcher();
}

void set_launcher(Launcher* replacement) { current.store(replacement); }

}  // namespace tolvar

#include "os/launch.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <memory>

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

Status launch_uri(const char* uri) {
  GError* error = nullptr;
  auto context = launch_context();
  if (!g_app_info_launch_default_for_uri(uri, context.get(), &error))
    return from_error(error, "No program could open it.");
  return ok_status();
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
  return launch_uri(uri->c_str());
}

Status DesktopLauncher::open_url(const std::string& url) { return launch_uri(url.c_str()); }

Status DesktopLauncher::show_item(const std::string& path) {
  auto uri = to_uri(path);
  if (!uri) return Status::fail(uri.error());
  if (file_manager_shows(*uri)) return ok_status();
  return open_path(parent_folder(path));
}

Launcher& launcher() {
  Launcher* replacement = current.load();
  return replacement != nullptr ? *replacement : desktop_launcher();
}

void set_launcher(Launcher* replacement) { current.store(replacement); }

}  // namespace tolvar

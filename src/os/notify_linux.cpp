#include "os/notify.h"

#include <libnotify/notify.h>

#include <mutex>

#include "base/config.h"

namespace tolvar {
namespace {

// libnotify keeps process-wide state without a lock of its own.
std::mutex& notify_mutex() {
  static std::mutex m;
  return m;
}

// Under notify_mutex().
bool ensure_init() { return notify_is_initted() || notify_init(config::kProductName); }

// A server that reads markup in the body would garble "Smith & Sons" or drop the body; the text
// is plain, so it is escaped for such a server. Under notify_mutex().
std::string body_for_server(const std::string& body) {
  bool markup = false;
  GList* caps = notify_get_server_caps();
  for (GList* c = caps; c != nullptr; c = c->next)
    markup |= g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0;
  g_list_free_full(caps, g_free);
  if (!markup) return body;
  char* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
  std::string out = escaped;
  g_free(escaped);
  return out;
}

}  // namespace

const char* permission_text(NotifyPermission p) {
  return p == NotifyPermission::granted ? "granted" : "denied";
}

NotifyPermission notify_permission() {
  std::lock_guard lock(notify_mutex());
  if (!ensure_init()) return NotifyPermission::denied;
  char *name = nullptr, *vendor = nullptr, *version = nullptr, *protocol = nullptr;
  bool found = notify_get_server_info(&name, &vendor, &version, &protocol);
  g_free(name);
  g_free(vendor);
  g_free(version);
  g_free(protocol);
  return found ? NotifyPermission::granted : NotifyPermission::denied;
}

Status show_notification(const std::string& title, const std::string& body) {
  std::lock_guard lock(notify_mutex());
  if (!ensure_init()) return Status::fail("Notifications are not available on this desktop.");
  std::string text = body_for_server(body);
  NotifyNotification* n = notify_notification_new(title.c_str(), text.c_str(), nullptr);
  // The program's own name in the server's list, like every other notification of the program.
  notify_notification_set_app_name(n, config::kProductName);
  GError* err = nullptr;
  bool shown = notify_notification_show(n, &err);
  g_object_unref(n);
  if (shown) return ok_status();
  std::string why = err ? err->message : "no notification server answered";
  if (err) g_error_free(err);
  return Status::fail("The notification could not be shown: " + why + ".");
}

}  // namespace tolvar

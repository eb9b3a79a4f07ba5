/*
 * Answers small questions about the locale, the computer's name and the idle time, sets the
 * window's theme and passes notices to the screen reader. Each command body reads its keys, does
 * the work or calls the plain function for it, and wraps the result as JSON. The questions have no
 * failing answer, while the theme and notice commands can fail with a sentence. Those two act on
 * call.window, which may be null.
 */
#include "commands/system.h"

#include <gtk/gtk.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "core/args.h"
#include "os/announce.h"
#include "os/idle.h"
#include "os/locale.h"

namespace tolvar {
namespace {

bool valid_utf8(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

}  // namespace

std::string system_locale() { return user_language_tag(); }

std::string computer_name() {
  if (const char* name = std::getenv("COMPUTERNAME")) {
    std::string text = name;
    // A variable that is set decides alone: invalid text gives the empty answer and does not fall
    // through to the host name.
    return valid_utf8(text) ? text : std::string();
  }
  char host[HOST_NAME_MAX + 1] = {};
  // One byte is held back from the zeroed buffer, so the name ends in a NUL even if the system
  // cuts it short without writing one.
  if (gethostname(host, sizeof host - 1) != 0) return "";
  std::string text = host;
  return valid_utf8(text) ? text : std::string();
}

// An unknown idle time becomes 0 before the division; 59,999 ms gives 59.
std::uint64_t get_idle_seconds() { return idle_milliseconds().value_or(0) / 1000; }

Status set_backdrop(GtkWindow* window, bool dark, bool follow_system) {
  if (window == nullptr) return Status::fail("There is no window to set the backdrop of.");
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window));
  if (settings == nullptr) return Status::fail("The window's theme settings are not available.");
  if (follow_system)
    // Back to what the desktop's settings say, as if the program had never chosen.
    gtk_settings_reset_property(settings, kPreferDark);
  else
    g_object_set(settings, kPreferDark, dark ? TRUE : FALSE, nullptr);
  return ok_status();
}

Result<Json> system_locale_command(AppState&, Args&, const Call&) { return Json(system_locale()); }

Result<Json> computer_name_command(AppState&, Args&, const Call&) { return Json(computer_name()); }

Result<Json> get_idle_seconds_command(AppState&, Args&, const Call&) {
  return Json(get_idle_seconds());
}

Result<Json> set_backdrop_command(AppState&, Args& args, const Call& call) {
  const bool dark = args.boolean("dark");
  const bool follow_system = args.boolean_or_null("followSystem").value_or(false);
  if (auto s = set_backdrop(static_cast<GtkWindow*>(call.window), dark, follow_system); !s)
    return Result<Json>::fail(s.error());
  return Json(nullptr);
}

Result<Json> announce_command(AppState&, Args& args, const Call& call) {
  const std::string& text = args.text("text");
  Politeness politeness;
  if (!read_politeness(args.text("politeness"), politeness))
    return Result<Json>::fail("politeness must be polite or assertive.");
  // Counts code points, not bytes: 2,000 letters "é" fill 4,000 bytes and still pass, while 2,001
  // fail.
  if (g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) > 2000)
    return Result<Json>::fail("The text to announce is longer than 2,000 characters.");
  // The notice belongs to the calling window's accessible; outside a window there is none.
  auto* window = static_cast<GtkWidget*>(call.window);
  announce(window != nullptr ? gtk_widget_get_accessible(window) : nullptr, text, politeness);
  return Json(nullptr);
}

}  // namespace tolvar

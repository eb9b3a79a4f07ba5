// The tray icon as a StatusNotifierItem through libayatana-appindicator3. The indicator shows a
// menu only: it has no tooltip and no left-click, so the tooltip text becomes its title (which
// tray hosts show on hover) and the menu carries "Open Tolvar".
#include "os/tray_indicator.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>

namespace tolvar {
namespace {

// The menu shows texts as they stand: dbusmenu treats "_" as a mnemonic mark, so each one is
// doubled and the item built with mnemonics on.
std::string escape_mnemonics(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// "Ctrl+Alt+T" in GTK's own accelerator form, "<Control><Alt>t".
std::string gtk_accelerator_text(std::string_view accel) {
  std::string out;
  while (!accel.empty()) {
    auto plus = accel.find('+');
    std::string_view part = accel.substr(0, plus);
    if (plus == std::string_view::npos) {
      std::string key(part);
      if (key.size() == 1) key[0] = static_cast<char>(g_ascii_tolower(key[0]));
      out += key;
      break;
    }
    if (part == "Ctrl") out += "<Control>";
    else if (part == "Alt") out += "<Alt>";
    else if (part == "Shift") out += "<Shift>";
    else if (part == "Super") out += "<Super>";
    accel.remove_prefix(plus + 1);
  }
  return out;
}

class AyatanaTray final : public TrayIndicator {
 public:
  AyatanaTray(AppIndicator* indicator, TrayChoiceHandler on_choice)
      : indicator_(indicator), on_choice_(std::move(on_choice)) {}
  // The indicator holds the menu; dropping our reference ends both. The items' handlers point at
  // this object, so the menu goes first.
  ~AyatanaTray() override {
    if (GtkMenu* menu = app_indicator_get_menu(indicator_)) gtk_widget_destroy(GTK_WIDGET(menu));
    g_object_unref(indicator_);
  }
  AyatanaTray(const AyatanaTray&) = delete;
  AyatanaTray& operator=(const AyatanaTray&) = delete;

  Status set_menu(const TrayMenu& items) override {
    GtkWidget* menu = gtk_menu_new();
    if (menu == nullptr) return Status::fail("The tray menu could not be built.");
    GtkAccelGroup* accels = gtk_accel_group_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accels);
    // The menu drops its accelerator group before its items while it is destroyed; this reference
    // keeps the group until the menu is finalized, after the items' labels let go of it.
    g_object_set_data_full(G_OBJECT(menu), "tolvar-accels", accels, g_object_unref);
    for (const TrayMenuItem& item : items) {
      GtkWidget* widget = nullptr;
      if (item.kind == TrayMenuItem::Kind::separator) {
        widget = gtk_separator_menu_item_new();
      } else {
        widget = gtk_menu_item_new_with_mnemonic(escape_mnemonics(item.text).c_str());
        gtk_widget_set_sensitive(widget, item.enabled);
        if (!item.accelerator.empty()) {
          guint key = 0;
          GdkModifierType mods{};
          gtk_accelerator_parse(gtk_accelerator_text(item.accelerator).c_str(), &key, &mods);
          if (key != 0)
            gtk_widget_add_accelerator(widget, "activate", accels, key, mods, GTK_ACCEL_VISIBLE);
        }
        g_object_set_data_full(G_OBJECT(widget), "tolvar-item-id", g_strdup(item.id.c_str()),
                               g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                           const char* id = static_cast<const char*>(
                               g_object_get_data(G_OBJECT(mi), "tolvar-item-id"));
                           auto* tray = static_cast<AyatanaTray*>(self);
                           if (id != nullptr && tray->on_choice_) tray->on_choice_(id);
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
    GtkMenu* old = app_indicator_get_menu(indicator_);
    if (old != nullptr) g_object_ref(old);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));  // sinks the new menu, drops the old one
    if (old != nullptr) {
      gtk_widget_destroy(GTK_WIDGET(old));
      g_object_unref(old);
    }
    return ok_status();
  }

  Status set_tooltip(std::string_view text) override {
    app_indicator_set_title(indicator_, std::string(text).c_str());
    return ok_status();
  }

 private:
  AppIndicator* indicator_;  // owned
  TrayChoiceHandler on_choice_;
};

}  // namespace

Result<std::unique_ptr<TrayIndicator>> create_tray_indicator(std::string_view id,
                                                             std::string_view icon,
                                                             std::string_view icon_theme_path,
                                                             std::string_view tooltip,
                                                             const TrayMenu& menu,
                                                             TrayChoiceHandler on_choice) {
  using R = Result<std::unique_ptr<TrayIndicator>>;
  // Without a tray host the indicator waits for one to appear; it is never an error.
  AppIndicator* indicator =
      app_indicator_new(std::string(id).c_str(), std::string(icon).c_str(),
                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) return R::fail("The tray icon could not be created.");
  if (!icon_theme_path.empty())
    app_indicator_set_icon_theme_path(indicator, std::string(icon_theme_path).c_str());
  auto tray = std::make_unique<AyatanaTray>(indicator, std::move(on_choice));
  if (auto s = tray->set_menu(menu); !s) return R::fail(s.error());
  if (auto s = tray->set_tooltip(tooltip); !s) return R::fail(s.error());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return R(std::unique_ptr<TrayIndicator>(std::move(tray)));
}

}  // namespace tolvar

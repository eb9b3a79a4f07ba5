// The tray icon as a StatusNotifierItem through libayatana-appindicator3. The indicator shows a
// menu only: it has no tooltip and no left-click, so the tooltip text becomes its title (which
// tray hosts show on hover) and the menu carries "Open Tolvar".
#include "os/tray_indicator.h"

#include <gtk/gtk.h>
#include <dlfcn.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>

#include <algorithm>
#include <string>
#include <vector>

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

// The menu a tray host reads is made by dbusmenu from the GTK menu, and its D-Bus ids belong to
// the menu item widgets: a new widget is a new id. Hosts keep the ids they have read, so a click
// that arrives just after a refresh names the ids of the menu shown before it. One menu therefore
// lives as long as the icon, and each redraw keeps the widget of every entry that stays (an item
// by its id, a separator by its place among the separators counted from the end), changing only
// texts and sensitivity; an unchanged picture changes nothing a host can see.
class AyatanaTray final : public TrayIndicator {
 public:
  AyatanaTray(AppIndicator* indicator, TrayChoiceHandler on_choice)
      : indicator_(indicator), on_choice_(std::move(on_choice)) {}
  // The indicator holds the menu; dropping our reference ends both. The items' handlers point at
  // this object, so the menu goes first.
  ~AyatanaTray() override {
    if (menu_ != nullptr) gtk_widget_destroy(menu_);
    g_object_unref(indicator_);
  }
  AyatanaTray(const AyatanaTray&) = delete;
  AyatanaTray& operator=(const AyatanaTray&) = delete;

  Status set_menu(const TrayMenu& items) override {
    const bool first = menu_ == nullptr;
    if (first) {
      menu_ = gtk_menu_new();
      if (menu_ == nullptr) return Status::fail("The tray menu could not be built.");
      accels_ = gtk_accel_group_new();
      gtk_menu_set_accel_group(GTK_MENU(menu_), accels_);
      // The menu drops its accelerator group before its items while it is destroyed; this
      // reference keeps the group until the menu is finalized, after the items' labels let go.
      g_object_set_data_full(G_OBJECT(menu_), "tolvar-accels", accels_, g_object_unref);
    }
    const std::vector<std::string> keys = entry_keys(items);
    // Entries that leave, or whose kind or accelerator changed, go with their widgets.
    for (auto it = shown_.begin(); it != shown_.end();) {
      auto want = std::find(keys.begin(), keys.end(), it->key);
      if (want == keys.end() || !same_widget(it->item, items[want - keys.begin()])) {
        gtk_widget_destroy(it->widget);
        it = shown_.erase(it);
      } else {
        ++it;
      }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto found = std::find_if(shown_.begin() + static_cast<std::ptrdiff_t>(i), shown_.end(),
                                [&](const Entry& e) { return e.key == keys[i]; });
      if (found == shown_.end()) {
        GtkWidget* widget = make_widget(items[i]);
        gtk_widget_show(widget);
        gtk_menu_shell_insert(GTK_MENU_SHELL(menu_), widget, static_cast<gint>(i));
        shown_.insert(shown_.begin() + static_cast<std::ptrdiff_t>(i),
                      Entry{keys[i], items[i], widget});
        continue;
      }
      if (found != shown_.begin() + static_cast<std::ptrdiff_t>(i)) {
        move_widget(found->widget, static_cast<gint>(i));
        std::rotate(shown_.begin() + static_cast<std::ptrdiff_t>(i), found, found + 1);
      }
      update_widget(shown_[i], items[i]);
    }
    // Only a picture that named one entry twice leaves more behind.
    while (shown_.size() > items.size()) {
      gtk_widget_destroy(shown_.back().widget);
      shown_.pop_back();
    }
    if (first) {
      gtk_widget_show(menu_);
      app_indicator_set_menu(indicator_, GTK_MENU(menu_));  // sinks the menu
    }
    return ok_status();
  }

  Status set_tooltip(std::string_view text) override {
    app_indicator_set_title(indicator_, std::string(text).c_str());
    return ok_status();
  }

 private:
  struct Entry {
    std::string key;
    TrayMenuItem item;
    GtkWidget* widget;  // owned by menu_
  };

  static std::vector<std::string> entry_keys(const TrayMenu& items) {
    std::vector<std::string> keys(items.size());
    std::size_t separators = 0;
    for (std::size_t i = items.size(); i-- > 0;) {
      keys[i] = items[i].kind == TrayMenuItem::Kind::separator
                    ? "separator " + std::to_string(separators++)
                    : "item " + items[i].id;
    }
    return keys;
  }

  static bool same_widget(const TrayMenuItem& a, const TrayMenuItem& b) {
    return a.kind == b.kind && a.accelerator == b.accelerator;
  }

  GtkWidget* make_widget(const TrayMenuItem& item) {
    if (item.kind == TrayMenuItem::Kind::separator) return gtk_separator_menu_item_new();
    GtkWidget* widget = gtk_menu_item_new_with_mnemonic(escape_mnemonics(item.text).c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    if (!item.accelerator.empty()) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(gtk_accelerator_text(item.accelerator).c_str(), &key, &mods);
      if (key != 0)
        gtk_widget_add_accelerator(widget, "activate", accels_, key, mods, GTK_ACCEL_VISIBLE);
    }
    g_object_set_data_full(G_OBJECT(widget), "tolvar-item-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                       const char* id =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "tolvar-item-id"));
                       auto* tray = static_cast<AyatanaTray*>(self);
                       if (id != nullptr && tray->on_choice_) tray->on_choice_(id);
                     }),
                     this);
    return widget;
  }

  static void update_widget(Entry& entry, const TrayMenuItem& item) {
    if (item.kind == TrayMenuItem::Kind::item) {
      // Setting a text or state that is already there would still tell every host.
      if (item.text != entry.item.text)
        gtk_menu_item_set_label(GTK_MENU_ITEM(entry.widget), escape_mnemonics(item.text).c_str());
      if (item.enabled != entry.item.enabled) gtk_widget_set_sensitive(entry.widget, item.enabled);
    }
    entry.item = item;
  }

  // dbusmenu follows insertions and removals of the GTK menu but not a reorder, so its own item
  // is moved to the same place.
  void move_widget(GtkWidget* widget, gint position) {
    gtk_menu_reorder_child(GTK_MENU(menu_), widget, position);
    using CachedItem = DbusmenuMenuitem* (*)(GtkWidget*);
    static const auto cached_item =
        reinterpret_cast<CachedItem>(dlsym(RTLD_DEFAULT, "dbusmenu_gtk_parse_get_cached_item"));
    DbusmenuMenuitem* item = cached_item != nullptr ? cached_item(widget) : nullptr;
    DbusmenuMenuitem* parent = item != nullptr ? dbusmenu_menuitem_get_parent(item) : nullptr;
    if (parent != nullptr)
      dbusmenu_menuitem_child_reorder(parent, item, static_cast<guint>(position));
  }

  AppIndicator* indicator_;  // owned
  TrayChoiceHandler on_choice_;
  GtkWidget* menu_ = nullptr;           // owned by the indicator once set on it
  GtkAccelGroup* accels_ = nullptr;     // owned by menu_
  std::vector<Entry> shown_;            // menu_'s children, in order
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

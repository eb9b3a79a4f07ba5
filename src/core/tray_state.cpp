#include "core/tray_state.h"

namespace tolvar {

void TrayIcons::add(std::string id, std::unique_ptr<TrayIndicator> icon) {
  std::lock_guard lock(mutex_);
  icons_.emplace_back(std::move(id), std::move(icon));
}

TrayIndicator* TrayIcons::find(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const auto& [key, icon] : icons_)
    if (key == id) return icon.get();
  return nullptr;
}

std::unique_ptr<TrayIndicator> TrayIcons::take(std::string_view id) {
  std::lock_guard lock(mutex_);
  for (auto it = icons_.begin(); it != icons_.end(); ++it)
    if (it->first == id) {
      auto icon = std::move(it->second);
      icons_.erase(it);
      return icon;
    }
  return nullptr;
}

TrayIcons& tray_icons() {
  // Never destroyed: the icon lives until the process ends, and tearing it down during exit would
  // talk to a session bus that may already be gone.
  static TrayIcons* icons = new TrayIcons;
  return *icons;
}

}  // namespace tolvar

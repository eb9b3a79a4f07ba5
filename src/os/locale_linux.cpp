/*
 * Turns the first non-empty locale variable into a tag by cutting the name at its separators,
 * checking each piece and then fixing its case. The character helpers compare ASCII ranges, so the
 * process's own locale cannot change the result.
 */
#include "os/locale.h"

#include <cstdlib>

namespace tolvar {
namespace {

bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string locale_to_language_tag(std::string_view name) {
  // language[_territory][.codeset][@modifier]
  name = name.substr(0, name.find('@'));
  name = name.substr(0, name.find('.'));
  std::string_view language = name.substr(0, name.find('_'));
  const bool has_region = name.find('_') != std::string_view::npos;
  const std::string_view region = has_region ? name.substr(name.find('_') + 1) : "";

  // A tag the page's formatters would refuse is worse than none ("C", "POSIX" included).
  if (language.size() < 2 || language.size() > 3 || !all_of(language, is_alpha)) return "";
  // A trailing underscore fails here, since "en_" has a region of length 0. Three digits pass, so
  // "es_419" becomes "es-419".
  const bool region_ok = !has_region || (region.size() == 2 && all_of(region, is_alpha)) ||
                         (region.size() == 3 && all_of(region, is_digit));
  if (!region_ok) return "";

  std::string tag;
  for (char c : language) tag += lower(c);
  if (!region.empty()) {
    tag += '-';
    for (char c : region) tag += upper(c);
  }
  return tag;
}

std::string user_language_tag() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    // The first non-empty variable decides even when it yields no tag: LC_ALL=C with
    // LANG=de_DE.UTF-8 gives the empty text, not "de-DE".
    if (value != nullptr && *value != '\0') return locale_to_language_tag(value);
  }
  return "";
}

}  // namespace tolvar

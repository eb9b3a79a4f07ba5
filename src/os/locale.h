// The user's locale as a BCP 47 language tag.
#pragma once

#include <string>
#include <string_view>

namespace tolvar {

// A POSIX locale name as a language tag: "en_GB.UTF-8" → "en-GB", "de_DE@euro" → "de-DE",
// "pt_BR" → "pt-BR", "fr" → "fr". The codeset and modifier are dropped, the language lower-cased
// and the region upper-cased. "C", "POSIX", an empty name and anything that does not read as
// language[_region] give the empty text, which the page takes as "no preference".
std::string locale_to_language_tag(std::string_view posix_name);

// The locale that decides the user's messages: the first of LC_ALL, LC_MESSAGES and LANG that is
// set and not empty, as a language tag; the empty text when none is.
std::string user_language_tag();

}  // namespace tolvar

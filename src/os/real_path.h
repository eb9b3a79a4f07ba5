// Where a path really leads: the file commands check this as well as the text the page sent, so a
// link inside an allowed folder cannot carry a read or a write to a file outside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvar {

// The absolute, lexically normal path with every symbolic link on it followed as far as the path
// exists: each name is looked up in turn (without following it), a link's target takes its place
// (a relative target from the link's own folder, ".." of a target applied to the real folder), and
// from the first name that does not exist on, the rest is kept as text. A dangling link therefore
// resolves to where a write through it would land. None when `path` is not absolute, more than 40
// links are met (a loop), or a name cannot be looked up for a reason other than not existing.
std::optional<std::string> resolve_links(std::string_view path);

}  // namespace tolvar

// The program's icon: the brand mark of the page build (app-icon.svg in the asset table), shown by
// the tray and on the window. Tray hosts look an icon up by name in an icon theme and no installed
// theme holds ours, so every start writes it into a private theme folder that the tray points
// them at.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "os/folders.h"
#include "shell/assets.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace tolvar {

inline constexpr std::string_view kAppIconKey = "/app-icon.svg";
inline constexpr int kAppIconPixels = 64;

// Writes the mark from the asset table to hicolor/scalable/apps/app.tolvar.desktop.svg below the
// theme folder (folders 0700, file 0600, replaced whole). Fails when the table has no mark or the
// file cannot be written; the sentence names the file.
Status write_app_icon_svg(const AssetTable& assets);

// Draws the written mark at 64 × 64 pixels and writes it as
// hicolor/64x64/apps/app.tolvar.desktop.png for tray hosts that take no SVG. Answers the image
// (the caller owns a reference), or null when the mark cannot be read or drawn. Any thread.
GdkPixbuf* write_app_icon_png();

}  // namespace tolvar

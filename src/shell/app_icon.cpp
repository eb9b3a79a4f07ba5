/*
 * Puts the brand mark on disk as an icon theme entry and renders it to pixels. The SVG comes out
 * of the asset table and is written first; the drawing step then reads that same file back from
 * disk, so it yields no image until write_app_icon_svg has succeeded. Both formats reach the disk
 * through one helper that makes the folder before the file.
 */
#include "shell/app_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "os/folders.h"
#include "os/private_files.h"

namespace tolvar {
namespace {

std::string svg_path() {
  return app_icon_theme_dir() + "/hicolor/scalable/apps/" + kAppId + ".svg";
}

std::string png_dir() { return app_icon_theme_dir() + "/hicolor/64x64/apps"; }

// Writes bytes as a private file in a private folder; the failure names the file.
Status write_icon_file(const std::string& dir, const std::string& path, std::string_view bytes) {
  Status done = make_private_dirs(dir);
  if (done) done = write_private_atomic(path, bytes);
  if (!done) return Status::fail("Could not write the icon " + path + ": " + done.error());
  return ok_status();
}

}  // namespace

Status write_app_icon_svg(const AssetTable& assets) {
  ServedAsset mark;
  // An unknown key makes serve_asset fall back to the page template and still return true, so the
  // content type check is what catches a table without the mark.
  if (!serve_asset(assets, kAppIconKey, "", mark) || mark.content_type != "image/svg+xml")
    return Status::fail("The page build has no icon.");
  const std::string path = svg_path();
  return write_icon_file(path.substr(0, path.rfind('/')), path, mark.body);
}

GdkPixbuf* write_app_icon_png() {
  GError* error = nullptr;
  GdkPixbuf* image =
      gdk_pixbuf_new_from_file_at_size(svg_path().c_str(), kAppIconPixels, kAppIconPixels, &error);
  if (image == nullptr) {
    g_printerr("Tolvar: could not draw the icon: %s\n", error->message);
    g_error_free(error);
    return nullptr;
  }
  gchar* png = nullptr;
  gsize size = 0;
  if (gdk_pixbuf_save_to_buffer(image, &png, &size, "png", &error, nullptr)) {
    const std::string dir = png_dir();
    if (Status s = write_icon_file(dir, dir + "/" + kAppId + ".png", std::string_view(png, size));
        !s)
      g_printerr("Tolvar: %s\n", s.error().c_str());
    g_free(png);
  } else {
    g_printerr("Tolvar: could not draw the icon: %s\n", error->message);
    g_error_free(error);
  }
  return image;
}

}  // namespace tolvar

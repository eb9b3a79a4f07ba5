// A GTK module for the benchmarks: loaded with GTK_MODULES=<path to this library>, it writes one
// line for every rectangle of the clip of every draw of the web view, to the file named by
// REDRAW_LOG:
//     <wall-clock milliseconds> <x> <y> <width> <height> <view width> <view height> <draw number>
// Without compositing the web process paints into a backing store and asks the view to redraw
// what it painted, so these rectangles are the area the page repainted. With compositing the view
// draws once for each frame the web process composited, so the draws count the frames.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

FILE* log_file = nullptr;
unsigned long long draws = 0;

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
  cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
  const long long ms = g_get_real_time() / 1000;
  const int vw = gtk_widget_get_allocated_width(widget);
  const int vh = gtk_widget_get_allocated_height(widget);
  const unsigned long long n = ++draws;
  if (list->status == CAIRO_STATUS_SUCCESS) {
    for (int i = 0; i < list->num_rectangles; i++) {
      const cairo_rectangle_t& r = list->rectangles[i];
      std::fprintf(log_file, "%lld %.0f %.0f %.0f %.0f %d %d %llu\n", ms, r.x, r.y, r.width, r.height, vw, vh, n);
    }
  } else {
    // A clip that is not a list of rectangles: its extents.
    double x1, y1, x2, y2;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    std::fprintf(log_file, "%lld %.0f %.0f %.0f %.0f %d %d %llu\n", ms, x1, y1, x2 - x1, y2 - y1, vw, vh, n);
  }
  std::fflush(log_file);
  cairo_rectangle_list_destroy(list);
  return FALSE;  // the view draws as usual
}

// GTK emits "draw" only to widgets with a handler (an emission hook is not one), so the log
// connects to each web view as it is mapped.
gboolean on_map(GSignalInvocationHint*, guint count, const GValue* params, gpointer) {
  if (count < 1) return TRUE;
  auto* widget = GTK_WIDGET(g_value_get_object(&params[0]));
  if (std::strcmp(G_OBJECT_TYPE_NAME(widget), "WebKitWebView") != 0) return TRUE;
  if (g_object_get_data(G_OBJECT(widget), "redraw-log")) return TRUE;
  g_object_set_data(G_OBJECT(widget), "redraw-log", GINT_TO_POINTER(1));
  g_signal_connect(widget, "draw", G_CALLBACK(on_draw), nullptr);
  return TRUE;  // stay connected
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  const char* path = std::getenv("REDRAW_LOG");
  if (!path || !*path) return;
  log_file = std::fopen(path, "a");
  if (!log_file) return;
  // The signal exists once the widget class is made; the module is loaded before any widget is.
  g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr, nullptr);
}

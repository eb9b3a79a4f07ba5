#include "os/main_loop.h"

#include <glib.h>

namespace tolvar {

void run_on_context(GMainContext* context, std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  // Always queued, never run in place: g_main_context_invoke would run the closure on the
  // calling worker whenever no thread holds the context.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, context);
  g_source_unref(source);
}

void run_on_main(std::function<void()> fn) { run_on_context(nullptr, std::move(fn)); }

}  // namespace tolvar

#include "shell/main_thread.h"

#include <glib.h>

#include "base/thread.h"

namespace orvex::shell {

namespace {

struct MainCall {
  std::function<void()> fn;
};

gboolean run_main_call(gpointer p) {
  run_guarded(static_cast<MainCall*>(p)->fn, "the window thread");
  return G_SOURCE_REMOVE;
}

void free_main_call(gpointer p) {
  delete static_cast<MainCall*>(p);
}

}  // namespace

void post_to_main(std::function<void()> fn) {
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) {
    run_guarded(fn, "the window thread");
    return;
  }
  // Not g_main_context_invoke: when no loop holds the context (the window closed and the
  // program is ending while tasks still reply) it runs the call right here, on the task's
  // thread, and the call's WebKit objects are touched off the window's thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_main_call, new MainCall{std::move(fn)}, free_main_call);
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace orvex::shell

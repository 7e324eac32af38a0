/*
 * Records one thread id as the main thread and lets other threads hand work to it. The work is
 * boxed on the heap as the data of a GLib idle source.
 */
#include "desktop/platform/main_thread.h"

#include <glib.h>

#include <thread>

namespace marrowind {
namespace {

std::thread::id main_thread_id;

gboolean run_queued(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // The source runs once; its destroy function, delete_queued, then frees the boxed function.
  return G_SOURCE_REMOVE;
}

void delete_queued(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void run_on_main_thread(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return;
  }
  // Idle sources of one priority run in the order they were added.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_queued, new std::function<void()>(std::move(work)),
                  delete_queued);
}

}  // namespace marrowind

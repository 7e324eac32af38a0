// Getting work onto the thread of the event loop: GTK and WebKit may only be
// touched there, while replies and events can come from any thread.
#pragma once

#include <functional>

namespace marrowind {

// Remembers the calling thread as the main thread (once, before the loop runs).
void mark_main_thread();
bool on_main_thread();

// Runs `work` at once when called on the main thread; otherwise queues it on
// the main loop. Work queued from one thread runs in the order it was queued.
void run_on_main_thread(std::function<void()> work);

}  // namespace marrowind

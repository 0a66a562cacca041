#pragma once
// Names a thread from the thread that started it. A new thread carries its creator's name until
// it names itself, which may be long after the start under load; whoever looks threads up by name
// (a wait for a producer's threads to end, say) would miss it in that window. Naming it here,
// before the start call returns, closes the window; the thread still names itself as well (same
// name, and its full name for the project's own look-ups).
//
// Thread contract: call on the starting thread, before the thread is joined or detached.

#include <string_view>
#include <thread>

namespace umb_grx {

// Gives `thread` the kernel name `name` (cut to 15 bytes); nothing when it is not joinable. A
// thread that has already ended is left as it is.
void log_thread_name(std::thread& thread, std::string_view name);

}  // namespace umb_grx

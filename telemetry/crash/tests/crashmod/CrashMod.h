#pragma once
// libcrashmod.so: a small library, built with debug information, whose functions fault on purpose.
// The crash tests register it as a module and fault inside it. Each fault function is named after
// its fault and kept out of line, so addr2line of its frame names it. Its threads are named with
// platform::SetCurrentThreadName, resolved from the host executable.

#include <cstddef>

extern "C" {

void crashmod_null_write();
void crashmod_abort();
void crashmod_trap();
void crashmod_divide_by_zero();
void crashmod_throw();           // std::runtime_error("crashmod exploded"), uncaught
void crashmod_new_huge();        // new of 2^62 bytes
void crashmod_recurse();         // runaway recursion on the calling thread
void crashmod_abort_thread();    // abort on a thread of the library: no frame of the host
void crashmod_recurse_thread();  // runaway recursion on a thread of the library, "crashmod-rec"
// `count` threads of the library, "crashmod-at-N", fault at the same moment: even N by a null
// write, odd N by a trap.
void crashmod_fault_at_once(int count);
// Starts `count` threads "crashmod-N" parked in the library (the first `blocking` block every
// fault signal); returns when all are parked.
void crashmod_park_threads(size_t count, size_t blocking);
}

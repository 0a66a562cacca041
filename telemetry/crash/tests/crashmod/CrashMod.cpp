/*
 * Functions with C linkage that bring the process down in a chosen way, such as a null write, a
 * trap, an uncaught exception or stack exhaustion, on the caller's thread or on a worker. Volatile
 * globals hide the fatal values from the optimizer, and noinline keeps separate stack frames.
 * Threaded helpers count arrivals in atomics, so that faulting together or returning waits for the
 * requested number.
 */
#include "telemetry/crash/tests/crashmod/CrashMod.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/ThreadName.h"

namespace {

volatile int g_crashmod_zero = 0;
volatile int* volatile g_crashmod_null = nullptr;
std::atomic<size_t> g_crashmod_parked{0};
char* volatile g_crashmod_block = nullptr;
std::atomic<int> g_crashmod_at_once_ready{0};

// The volatile frame is read after the call, which rules out a tail call. Each level takes at
// least 512 bytes, so an 8 MiB stack ends within 16384 levels.
__attribute__((noinline)) int CrashModRecurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (g_crashmod_zero > 1) return frame[0];
    return CrashModRecurse(depth + 1) + frame[0];
}

// The threads spin until all are there, then fault together: even ones by a null write, odd ones
// by a trap.
__attribute__((noinline)) void CrashModFaultAtOnce(int index, int count) {
    platform::SetCurrentThreadName("crashmod-at-" + std::to_string(index));
    g_crashmod_at_once_ready.fetch_add(1);
    while (g_crashmod_at_once_ready.load() < count) {
    }
    if (index % 2 == 0) *g_crashmod_null = 1;
    __builtin_trap();
}

__attribute__((noinline)) void CrashModPark(size_t index, bool blocking) {
    platform::SetCurrentThreadName("crashmod-" + std::to_string(index));
    if (blocking) {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
    }
    // Counted only after the name and mask are set, so a counted thread is ready.
    g_crashmod_parked.fetch_add(1);
    // pause returns after a handled signal, hence the loop.
    for (;;) pause();
}

}  // namespace

extern "C" {

__attribute__((noinline)) void crashmod_null_write() {
    *g_crashmod_null = 1;
}

__attribute__((noinline)) void crashmod_abort() {
    abort();
}

__attribute__((noinline)) void crashmod_trap() {
    __builtin_trap();
}

// x86 raises SIGFPE here, while arm64 yields 0 and the function returns. UBSan is kept from
// reporting the division first.
__attribute__((noinline, no_sanitize("undefined"))) void crashmod_divide_by_zero() {
    volatile int quotient = 7 / g_crashmod_zero;
    (void)quotient;
}

__attribute__((noinline)) void crashmod_throw() {
    throw std::runtime_error("crashmod exploded");
}

__attribute__((noinline)) void crashmod_new_huge() {
    volatile size_t bytes = size_t{1} << 62;
    g_crashmod_block = new char[bytes];  // kept: a freed block could be elided with its allocation
    g_crashmod_block[0] = 1;
}

__attribute__((noinline)) void crashmod_recurse() {
    CrashModRecurse(0);
}

__attribute__((noinline)) void crashmod_recurse_thread() {
    std::thread worker([] {
        platform::SetCurrentThreadName("crashmod-rec");
        CrashModRecurse(0);
    });
    worker.join();
}

__attribute__((noinline)) void crashmod_abort_thread() {
    std::thread worker([] { abort(); });
    worker.join();
}

__attribute__((noinline)) void crashmod_fault_at_once(int count) {
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) threads.emplace_back(CrashModFaultAtOnce, i, count);
    for (std::thread& thread : threads) thread.join();
}

// The first threads mask their signals: count 5 with blocking 2 masks threads 0 and 1. They are
// detached because they do not end by themselves.
void crashmod_park_threads(size_t count, size_t blocking) {
    for (size_t i = 0; i < count; ++i) {
        std::thread([i, blocking] { CrashModPark(i, i < blocking); }).detach();
    }
    while (g_crashmod_parked.load() < count) usleep(1000);
}
}

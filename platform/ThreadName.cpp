/*
 * Keeps a thread's full name in thread-local storage, gives the kernel a shortened copy, then runs
 * the process-wide hook.
 */
#include "platform/ThreadName.h"

#include <pthread.h>

#include <atomic>

namespace platform {
namespace {
thread_local std::string t_full_name;
// Kept apart from the string so that an empty name still counts as given.
thread_local bool t_named = false;
std::atomic<ThreadNamedHook> g_thread_named_hook{nullptr};
}  // namespace

void SetThreadNamedHook(ThreadNamedHook hook) {
    g_thread_named_hook.store(hook);
}

std::string TruncateForKernel(std::string_view name) {
    if (name.size() <= kKernelThreadNameMax) return std::string(name);
    // name[cut] is the first byte dropped: when a two-byte character fills bytes 14 and 15, cut
    // steps back from 15 to 14.
    size_t cut = kKernelThreadNameMax;
    // Step back over UTF-8 continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

void SetCurrentThreadName(std::string_view name) {
    t_full_name.assign(name);
    t_named = true;
    const std::string kernel = TruncateForKernel(name);
    pthread_setname_np(pthread_self(), kernel.c_str());
    if (ThreadNamedHook hook = g_thread_named_hook.load()) hook();
}

std::string KernelThreadName() {
    char buf[32] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof(buf)) != 0) return {};
    return buf;
}

std::string CurrentThreadName() {
    return t_named ? t_full_name : KernelThreadName();
}

}  // namespace platform

/*
 * Captures the call stacks of a Linux process and turns them into text lines and thread records.
 * The lower layer works in fixed buffers: CaptureThreads signals the other threads, and each
 * writes its own backtrace into a slot reserved by SetupThreadCapture, which must have succeeded
 * before. A slot's atomic state decides whether the collector or the handler may write it. The
 * upper layer, such as GetAllThreads, allocates and builds strings and records from those slots.
 * StackFrame::FromLine reads the columns that ThreadsFrameHead lays out, so the two must change
 * together.
 */
#include "telemetry/crash/CrashThreads.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/NoDestructor.h"
#include "telemetry/crash/CrashDumpContext.h"
#include "telemetry/crash/CrashLog.h"

namespace umb_crash {
namespace {

// The collector sets a slot to Asked, or straight to Done for its own thread. The handler moves
// Asked to Writing and then Done; the collector moves Asked to Abandoned when the signal fails or
// time runs out. Both leave Asked by compare-exchange, so just one of them wins and a late handler
// cannot write into an abandoned slot.
constexpr int32_t kSlotFree = 0;
constexpr int32_t kSlotAsked = 1;
constexpr int32_t kSlotWriting = 2;
constexpr int32_t kSlotDone = 3;
constexpr int32_t kSlotAbandoned = 4;

struct ThreadsCaptureState {
    std::atomic<int32_t> setUp{0};  // 0 no, -1 under way, 1 yes, 2 failed
    int signal = 0;
    size_t slotCount = 0;
    // Allocated once by the set-up and never resized, so the signal handler can index it without a
    // lock.
    std::unique_ptr<ThreadSlot[]> slots;
    std::atomic<bool> busy{false};
    std::atomic<size_t> published{0};  // slots the handler may look at
    // Directory buffer of CaptureThreads, kept off the faulting thread's stack, which may be
    // small. Only the holder of busy may use it.
    char dirents[4096];
};

ThreadsCaptureState& ThreadsState() {
    static platform::NoDestructor<ThreadsCaptureState> state;  // handlers may run at exit
    return *state;
}

pid_t ThreadsGetTid() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Monotonic, so a wall clock change cannot stretch or cut a deadline. 5 s and 250000000 ns give
// 5250.
uint64_t ThreadsMonotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// Sleeps 200 microseconds. A signal may end it early, which is harmless because the callers test
// their condition again in a loop.
void ThreadsPause() {
    timespec pause{0, 200 * 1000};
    ::nanosleep(&pause, nullptr);
}

// Runs on each signalled thread and finds that thread's slot by its id. A stray or late signal
// finds no slot in state Asked and changes nothing.
void ThreadsCaptureHandler(int, siginfo_t*, void* context) {
    // The interrupted code may be about to read errno, so the handler must leave it as it was.
    const int savedErrno = errno;
    ThreadsCaptureState& state = ThreadsState();
    const pid_t self = ThreadsGetTid();
    // Pairs with the release store in CaptureThreads: the fields of every slot below this count
    // are visible here.
    const size_t count = state.published.load(std::memory_order_acquire);
    for (size_t i = 0; i < count; ++i) {
        ThreadSlot& slot = state.slots[i];
        if (slot.state.load(std::memory_order_acquire) != kSlotAsked || slot.tid != self) continue;
        int32_t expected = kSlotAsked;
        // Settles the race with the collector's time-out. If the collector abandoned the slot
        // first, the exchange fails and the slot stays untouched.
        if (slot.state.compare_exchange_strong(expected, kSlotWriting, std::memory_order_acq_rel)) {
            slot.frameCount = static_cast<uint32_t>(
                CaptureContextBacktrace(context, 0, slot.frames, kMaxBacktraceAddresses));
            // The release makes the frames and their count visible to a collector that reads Done
            // with acquire.
            slot.state.store(kSlotDone, std::memory_order_release);
        }
        break;
    }
    errno = savedErrno;
}

// Appends at position `at`, which must be below the capacity, and returns the new end. Text that
// does not fit is cut and one byte is kept for the terminator: with capacity 8 and `at` 5, "abcd"
// adds "ab" and returns 7. The other append helpers follow the same contract, so calls can be
// chained without checks.
size_t ThreadsAppend(char* out, size_t capacity, size_t at, const char* text) {
    while (*text != '\0' && at + 1 < capacity) out[at++] = *text++;
    out[at] = '\0';
    return at;
}

size_t ThreadsAppendDecimal(char* out, size_t capacity, size_t at, uint64_t value) {
    char digits[21];
    size_t n = 0;
    // Digits come out lowest first and are copied back in reverse. The do-while yields one digit
    // for 0, and a 64-bit value needs at most 20.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0 && at + 1 < capacity) out[at++] = digits[--n];
    out[at] = '\0';
    return at;
}

// Writes all 16 digits, leading zeros included, so an address takes 18 characters and the columns
// after it do not move.
size_t ThreadsAppendHex16(char* out, size_t capacity, size_t at, uint64_t value) {
    at = ThreadsAppend(out, capacity, at, "0x");
    for (int shift = 60; shift >= 0 && at + 1 < capacity; shift -= 4) {
        out[at++] = "0123456789abcdef"[(value >> shift) & 0xF];
    }
    out[at] = '\0';
    return at;
}

// Pads up to an absolute column, not by a number of blanks; text already past the column gets
// none.
size_t ThreadsPad(char* out, size_t capacity, size_t at, size_t column) {
    while (at < column && at + 1 < capacity) out[at++] = ' ';
    out[at] = '\0';
    return at;
}

// Index padded to 4 columns, the name cut or padded to 35 (so the address stays where readers look
// for it), a blank and the address.
size_t ThreadsFrameHead(size_t index, uint64_t address, const char* name, char* out,
                        size_t capacity) {
    out[0] = '\0';
    size_t at = ThreadsAppendDecimal(out, capacity, 0, index);
    at = ThreadsPad(out, capacity, at, 4);
    // Column 4 for indexes up to 9999. The name then fills columns 4 to 38, a blank sits at 39 and
    // the address at 40 to 57, which are the columns StackFrame::FromLine reads. A longer index
    // shifts them all.
    const size_t nameStart = at;
    for (const char* p = name; *p != '\0' && at < nameStart + 35 && at + 1 < capacity; ++p) {
        out[at++] = *p;
    }
    at = ThreadsPad(out, capacity, at, nameStart + 35);
    at = ThreadsAppend(out, capacity, at, " ");
    return ThreadsAppendHex16(out, capacity, at, address);
}

// Leaves an empty name when the thread has already ended or the read fails. The path is put
// together with the append helpers, so nothing is allocated.
void ThreadsReadName(pid_t tid, char* name, size_t capacity) {
    char path[64];
    size_t at = ThreadsAppend(path, sizeof(path), 0, "/proc/self/task/");
    at = ThreadsAppendDecimal(path, sizeof(path), at, static_cast<uint64_t>(tid));
    ThreadsAppend(path, sizeof(path), at, "/comm");
    name[0] = '\0';
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ssize_t got;
    do {
        got = ::read(fd, name, capacity - 1);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    size_t length = got > 0 ? static_cast<size_t>(got) : 0;
    // The kernel ends the name with a newline, which would break the output lines.
    if (length > 0 && name[length - 1] == '\n') --length;
    name[length] = '\0';
}

// On other processors this and ThreadsContextFp return 0, and a zero frame pointer makes
// WalkFramePointerChain return no frames.
uint64_t ThreadsContextPc(const ucontext_t* uc) {
#if defined(__x86_64__)
    return static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return uc->uc_mcontext.pc;
#else
    (void)uc;
    return 0;
#endif
}

// This register holds a frame pointer only in code built to keep one; elsewhere it may hold any
// value, which is why the chain walk checks each step.
uint64_t ThreadsContextFp(const ucontext_t* uc) {
#if defined(__x86_64__)
    return static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
    return uc->uc_mcontext.regs[29];
#else
    (void)uc;
    return 0;
#endif
}

// Removes the blanks that pad a short name to its column; a text of blanks alone becomes empty.
std::string ThreadsTrimRight(std::string_view text) {
    const size_t last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

// Formats each address through one reused buffer. The returned length builds the string, and a
// line too long for the buffer is cut.
std::vector<std::string> ThreadsLines(const uint64_t* addresses, size_t count,
                                      const ImageTable* images) {
    std::vector<std::string> lines;
    lines.reserve(count);
    char line[512];
    for (size_t i = 0; i < count; ++i) {
        const size_t length = FormatFrameLine(i, addresses[i], images, line, sizeof(line));
        lines.emplace_back(line, length);
    }
    return lines;
}

std::unique_ptr<ImageTable> ThreadsOwnImages() {
    auto table = std::make_unique<ImageTable>();
    // After a failed collection the count is reset, so a partly filled table is not used for
    // lookups.
    if (!CollectImageTable(table.get())) table->count = 0;
    return table;
}

}  // namespace

// Starts at the caller when `skip` is 0: raw[0] lies in this function, and the extra 1 drops it.
// Returns 0 when `skip` reaches past the frames found. Skipped frames still count towards the
// unwinder's limit.
size_t CaptureBacktrace(size_t skip, uint64_t* out, size_t capacity) {
    void* raw[kMaxBacktraceAddresses];
    const int count = ::backtrace(raw, static_cast<int>(kMaxBacktraceAddresses));
    size_t written = 0;
    for (size_t i = skip + 1; i < static_cast<size_t>(count) && written < capacity; ++i) {
        out[written++] = reinterpret_cast<uint64_t>(raw[i]);
    }
    return written;
}

// Follows saved frame pointers: at each one lie the caller's frame pointer and the return address.
// With fp 0x1000 holding {0x1040, A} and 0x1040 holding {0, B}, the result is pc, A, B, and the
// walk ends because 0 is not above 0x1040. The step limit bounds it on a damaged stack.
size_t WalkFramePointerChain(uint64_t pc, uint64_t fp, uint64_t* out, size_t capacity) {
    if (capacity == 0 || fp == 0) return 0;
    size_t written = 0;
    out[written++] = pc;
    for (size_t step = 0; step < kMaxFramePointerSteps && written < capacity; ++step) {
        uint64_t pair[2];  // the caller's frame pointer, the return address
        if (!SafeReadMemory(fp, pair, sizeof(pair))) {
            // Reports no frames even though pc was stored, so that the caller can fall back to
            // another way. A failure at a later step keeps the frames found so far.
            if (step == 0) return 0;
            break;
        }
        // A return address of 0 or 1 is no code address and marks the end of the chain.
        if (pair[1] < 2) break;
        out[written++] = pair[1];
        // The stack grows down: a caller's frame lies above. Anything else is a loop or garbage.
        if (pair[0] <= fp) break;
        fp = pair[0];
    }
    return written;
}

// Returns the stack of the interrupted code, not of the handler. It unwinds from here and keeps
// the frames from the interrupted pc on: {here, handler, pc, a, b} gives pc, a, b. If the unwinder
// never meets that pc, the frame pointer chain from the context is used. `skip` counts only for a
// null context, where 1 is added to hide this function.
size_t CaptureContextBacktrace(const void* context, size_t skip, uint64_t* out, size_t capacity) {
    if (context == nullptr) return CaptureBacktrace(skip + 1, out, capacity);
    const auto* uc = static_cast<const ucontext_t*>(context);
    const uint64_t pc = ThreadsContextPc(uc);
    void* raw[kMaxBacktraceAddresses];
    const int count = ::backtrace(raw, static_cast<int>(kMaxBacktraceAddresses));
    for (int i = 0; i < count; ++i) {
        if (reinterpret_cast<uint64_t>(raw[i]) != pc) continue;
        size_t written = 0;
        for (int j = i; j < count && written < capacity; ++j) {
            out[written++] = reinterpret_cast<uint64_t>(raw[j]);
        }
        return written;
    }
    return WalkFramePointerChain(pc, ThreadsContextFp(uc), out, capacity);
}

// The first caller does the work; callers arriving meanwhile wait until the state leaves -1 and
// share its outcome. A failure is final, because later calls find 2 instead of 0. The signal and
// slot count of later calls are ignored.
bool SetupThreadCapture(int signal, size_t slots) {
    ThreadsCaptureState& state = ThreadsState();
    int32_t expected = 0;
    if (!state.setUp.compare_exchange_strong(expected, -1)) {
        while (state.setUp.load() == -1) ThreadsPause();
        return state.setUp.load() == 1;
    }
    void* prime[4];
    ::backtrace(prime, 4);  // loads the unwinder now, not in a fault handler
    state.signal = signal;
    // At least one slot. The slots must exist before sigaction, since the handler can run as soon
    // as it is installed.
    state.slotCount = slots > 0 ? slots : 1;
    state.slots = std::make_unique<ThreadSlot[]>(state.slotCount);
    struct sigaction action {};
    action.sa_sigaction = ThreadsCaptureHandler;
    // SA_RESTART resumes interruptible system calls of the signalled threads where the kernel
    // allows it. SA_ONSTACK uses a thread's alternate stack if it has one.
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (::sigaction(signal, &action, nullptr) != 0) {
        CRASH_LOG(kCrashLogError, "cannot handle the capture signal %d: %s", signal,
                  std::strerror(errno));
        state.setUp.store(2);
        return false;
    }
    // Stored last: a thread that reads 1 may rely on the signal, the slots and the installed
    // handler.
    state.setUp.store(1);
    return true;
}

bool IsThreadCaptureSetUp() {
    return ThreadsState().setUp.load(std::memory_order_acquire) == 1;
}

// The number is stored before sigaction is tried, so only IsThreadCaptureSetUp tells whether the
// handler is in place. It is 0 before any set-up.
int ThreadCaptureSignal() {
    return ThreadsState().signal;
}

// The index is not checked; it must be below the count of the latest capture. The slot's content
// lasts until the next CaptureThreads reuses it.
const ThreadSlot& CapturedThreadSlot(size_t index) {
    return ThreadsState().slots[index];
}

// Lists the process's threads, gives each a slot, publishes the slots, signals the threads and
// waits for their answers up to `waitMs`. Returns an empty result when the set-up did not succeed
// or another capture is running. Afterwards each slot is either Done or carries an error.
ThreadCaptureResult CaptureThreads(uint32_t waitMs) {
    ThreadCaptureResult result;
    ThreadsCaptureState& state = ThreadsState();
    if (!IsThreadCaptureSetUp()) return result;
    bool idle = false;
    // Gives up instead of waiting: a fault in the middle of a capture would otherwise wait for
    // itself.
    if (!state.busy.compare_exchange_strong(idle, true, std::memory_order_acquire)) return result;

    // Slots of an earlier capture: a late answer must not land in the new one.
    for (size_t i = 0; i < state.published.load(std::memory_order_relaxed); ++i) {
        int32_t asked = kSlotAsked;
        state.slots[i].state.compare_exchange_strong(asked, kSlotAbandoned);
    }
    // Hides the slots from late handlers while they are being refilled.
    state.published.store(0, std::memory_order_release);

    const pid_t pid = ::getpid();
    const pid_t self = ThreadsGetTid();
    // Read with raw system calls, because opendir allocates and the interrupted code may hold the
    // allocator's lock.
    const int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        for (;;) {
            const long got = ::syscall(SYS_getdents64, fd, state.dirents, sizeof(state.dirents));
            if (got <= 0) break;
            for (long at = 0; at < got;) {
                const char* record = state.dirents + at;
                uint16_t length;
                // In the kernel's directory record the length is at byte 16 and the name at byte
                // 19. memcpy reads the length without assuming alignment.
                std::memcpy(&length, record + 16, sizeof(length));
                const char* name = record + 19;
                at += length;
                // A zero length would leave `at` in place and repeat this record forever.
                if (length == 0) break;
                // Skips "." and ".."; the other names here are thread ids.
                if (name[0] < '0' || name[0] > '9') continue;
                pid_t tid = 0;
                for (const char* p = name; *p >= '0' && *p <= '9'; ++p) tid = tid * 10 + (*p - '0');
                // Goes on reading past the last slot so that the omitted threads are counted.
                if (result.count >= state.slotCount) {
                    ++result.omitted;
                    continue;
                }
                ThreadSlot& slot = state.slots[result.count];
                // A handler still writing from an earlier, abandoned capture keeps this slot.
                if (slot.state.load(std::memory_order_acquire) == kSlotWriting) {
                    ++result.omitted;
                    continue;
                }
                slot.state.store(kSlotFree, std::memory_order_relaxed);
                slot.tid = tid;
                slot.error = 0;
                slot.frameCount = 0;
                ThreadsReadName(tid, slot.name, sizeof(slot.name));
                // The calling thread is not signalled. Its slot is Done with no frames, and
                // GetAllThreads takes that stack directly.
                if (tid == self) {
                    result.crashedIndex = result.count;
                    result.crashedFound = true;
                    slot.state.store(kSlotDone, std::memory_order_release);
                } else {
                    // Released after the id and the cleared fields, so a handler that sees Asked
                    // also sees them.
                    slot.state.store(kSlotAsked, std::memory_order_release);
                }
                ++result.count;
            }
        }
        ::close(fd);
    }
    // Published before any signal is sent; a handler that ran earlier would find no slot and the
    // collector would wait in vain until the deadline.
    state.published.store(result.count, std::memory_order_release);

    for (size_t i = 0; i < result.count; ++i) {
        ThreadSlot& slot = state.slots[i];
        if (slot.state.load(std::memory_order_acquire) != kSlotAsked) continue;
        // tgkill names the process as well, so a reused thread id cannot reach another process.
        // When the thread has ended, the slot is abandoned at once with the errno instead of
        // costing waiting time.
        if (::syscall(SYS_tgkill, pid, slot.tid, state.signal) != 0) {
            int32_t asked = kSlotAsked;
            if (slot.state.compare_exchange_strong(asked, kSlotAbandoned)) slot.error = errno;
        }
    }

    // One deadline for all threads together. With `waitMs` 0 the slots are still looked at once.
    const uint64_t deadline = ThreadsMonotonicMs() + waitMs;
    for (;;) {
        bool waiting = false;
        for (size_t i = 0; i < result.count && !waiting; ++i) {
            const int32_t s = state.slots[i].state.load(std::memory_order_acquire);
            waiting = s == kSlotAsked || s == kSlotWriting;
        }
        if (!waiting || ThreadsMonotonicMs() >= deadline) break;
        ThreadsPause();
    }
    for (size_t i = 0; i < result.count; ++i) {
        ThreadSlot& slot = state.slots[i];
        int32_t asked = kSlotAsked;
        // The exchange shuts out a handler that has not started yet. When it fails, `asked`
        // receives the slot's real state, which the next branch tests.
        if (slot.state.compare_exchange_strong(asked, kSlotAbandoned)) {
            slot.error = kThreadCaptureTimedOut;
        } else if (asked == kSlotWriting) {
            slot.error = kThreadCaptureTimedOut;  // still writing past the deadline
            slot.frameCount = 0;
        }
    }
    state.busy.store(false, std::memory_order_release);
    return result;
}

size_t FormatFrameLine(size_t index, uint64_t address, const ImageTable* images, char* out,
                       size_t capacity) {
    if (capacity == 0) return 0;
    const ImageSlot* image = images != nullptr ? FindImageSlot(*images, address) : nullptr;
    const char* name = image != nullptr ? image->Name() : "???";
    size_t at = ThreadsFrameHead(index, address, name, out, capacity);
    at = ThreadsAppend(out, capacity, at, " ");
    if (image != nullptr) {
        at = ThreadsAppend(out, capacity, at, name);
        at = ThreadsAppend(out, capacity, at, " + ");
        at = ThreadsAppendDecimal(out, capacity, at, address - image->start);
    } else {
        at = ThreadsAppendHex16(out, capacity, at, address);
        at = ThreadsAppend(out, capacity, at, " + 0");
    }
    return at;
}

size_t FormatOwnFrameLine(size_t index, uint64_t address, const ImageSlot& image, char* out,
                          size_t capacity) {
    if (capacity == 0) return 0;
    const char* name = image.Name();
    size_t at;
    // A name that is too long or contains a blank is written in full, which moves the address out
    // of its column. StackFrame::ToString makes the same choice with the same limit of 35, so both
    // must stay equal.
    if (std::strlen(name) > 35 || std::strchr(name, ' ') != nullptr) {
        at = ThreadsAppendDecimal(out, capacity, 0, index);
        at = ThreadsPad(out, capacity, at, 4);
        at = ThreadsAppend(out, capacity, at, name);
        at = ThreadsAppend(out, capacity, at, " ");
        at = ThreadsAppendHex16(out, capacity, at, address);
    } else {
        at = ThreadsFrameHead(index, address, name, out, capacity);
    }
    at = ThreadsAppend(out, capacity, at, " ");
    return ThreadsAppendDecimal(out, capacity, at,
                                address >= image.start ? address - image.start : address);
}

// Reads a line back by its columns: the name at 4 to 38 and the address at 40 to 57. A shorter
// line or one in another layout keeps its text, and the address stays at its default.
std::shared_ptr<StackFrame> StackFrame::FromLine(std::string_view line) {
    auto frame = std::make_shared<StackFrame>();
    frame->line = std::string(line);
    if (line.size() > 4) frame->imageName = ThreadsTrimRight(line.substr(4, 35));
    // 58 is column 40 plus the 18 characters of "0x" and 16 digits.
    if (line.size() >= 58 && line.substr(40, 2) == "0x") {
        uint64_t value = 0;
        bool valid = true;
        for (char c : line.substr(42, 16)) {
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) {
                valid = false;
                break;
            }
            // Sixteen digits of 4 bits fill the 64-bit value exactly, so nothing is shifted out.
            value = (value << 4) | static_cast<uint64_t>(digit);
        }
        if (valid) frame->address = value;
    }
    return frame;
}

// The end address counts as inside, as in BindImages. Without a matching image the full address is
// returned in place of an offset.
uint64_t StackFrame::OffsetInImage() const {
    if (image && address >= image->start && address <= image->end) return address - image->start;
    return address;
}

// A frame not bound to an image returns its original text. A bound one gets the offset in place of
// the symbol part: the fixed columns are reused, or, for a name that does not fit them, rebuilt
// from the full name that BindImages stored.
std::string StackFrame::ToString() const {
    if (!image) return line;
    std::string text;
    if (imageName.size() > 35 || imageName.find(' ') != std::string::npos) {
        char address_text[24];
        std::snprintf(address_text, sizeof(address_text), " 0x%016llx",
                      static_cast<unsigned long long>(address));
        text = line.substr(0, 4) + imageName + address_text;
    } else {
        text = line.substr(0, 58);
    }
    return text + " " + std::to_string(OffsetInImage());
}

// A frame without an image counts as outside. The paths are tested by prefix, so "/lib" covers
// "/lib64" too.
bool StackFrame::IsOutsideAppBundle() const {
    if (!image) return true;
    const std::string& path = image->path;
    return path == "[vdso]" || StartsWith(path, "/lib", false) ||
           StartsWith(path, "/usr/lib", false);
}

// Returns before the image table is collected when there is nothing to look up.
std::vector<std::string> SymbolizeAddresses(const std::vector<uint64_t>& addresses) {
    if (addresses.empty()) return {};
    const auto images = ThreadsOwnImages();
    return ThreadsLines(addresses.data(), addresses.size(), images.get());
}

std::vector<std::string> CurrentThreadBacktrace(size_t skip) {
    uint64_t addresses[kMaxBacktraceAddresses];
    // The extra 1 drops this function, so `skip` 0 starts at its caller.
    const size_t count = CaptureBacktrace(skip + 1, addresses, kMaxBacktraceAddresses);
    return SymbolizeAddresses(std::vector<uint64_t>(addresses, addresses + count));
}

// With a null context and `skip` 0, this function and its direct caller are left out. When nothing
// is captured, the fallback unwinds the current thread, so the calling handler's own frames appear
// in the result.
std::vector<std::string> SignalBacktrace(const void* context, size_t skip) {
    uint64_t addresses[kMaxBacktraceAddresses];
    const size_t count =
        context == nullptr
            ? CaptureBacktrace(skip + 2, addresses, kMaxBacktraceAddresses)
            : CaptureContextBacktrace(context, skip, addresses, kMaxBacktraceAddresses);
    if (count == 0) {
        CRASH_LOG(kCrashLogError, "got signal crash backtrace error: %s",
                  "Fail to get frame pointer");
        return CurrentThreadBacktrace(skip + 1);
    }
    return SymbolizeAddresses(std::vector<uint64_t>(addresses, addresses + count));
}

// Rebuilds a crashed thread from lines that are already formatted. The frames have no images until
// BindImages runs.
std::shared_ptr<ThreadRecord> ThreadRecord::FromLines(const std::vector<std::string>& lines) {
    auto record = std::make_shared<ThreadRecord>();
    record->crashed = true;
    for (const auto& line : lines) record->frames.push_back(StackFrame::FromLine(line));
    return record;
}

// Turns a capture into records, one per slot and in slot order. The thread marked as crashed is
// the one that calls this. `crashedIndex` is written only when that thread was found, so the
// caller should give it a start value. No capture gives an empty list.
ThreadRecordList GetAllThreads(uint32_t* crashedIndex, uint32_t waitMs) {
    ThreadRecordList records;
    const ThreadCaptureResult result = CaptureThreads(waitMs);
    if (result.count == 0) return records;
    const auto images = ThreadsOwnImages();
    for (size_t i = 0; i < result.count; ++i) {
        const ThreadSlot& slot = CapturedThreadSlot(i);
        auto record = std::make_shared<ThreadRecord>();
        record->index = static_cast<uint32_t>(i);
        record->name = slot.name;
        record->crashed = result.crashedFound && i == result.crashedIndex;
        std::vector<std::string> lines;
        if (record->crashed) {
            // This thread's slot holds no frames, so its stack is taken here and begins with this
            // function.
            lines = CurrentThreadBacktrace(0);
            if (crashedIndex != nullptr) *crashedIndex = record->index;
        } else if (slot.state.load(std::memory_order_acquire) == kSlotDone && slot.error == 0) {
            lines = ThreadsLines(slot.frames, slot.frameCount, images.get());
        }
        // A thread without frames keeps its place in the list and says why: one that ended before
        // the signal gives error 3, ESRCH. An answer with no frames has no error of its own and is
        // reported with the time-out code.
        if (lines.empty() && !record->crashed) {
            record->error = "Fail to get information about thread: " +
                            std::to_string(slot.error != 0 ? slot.error : kThreadCaptureTimedOut);
        }
        for (const auto& line : lines) record->frames.push_back(StackFrame::FromLine(line));
        records.push_back(std::move(record));
    }
    if (result.omitted > 0) {
        CRASH_LOG(kCrashLogNotice, "%zu threads past the %zu reserved slots left out",
                  result.omitted, result.count);
    }
    return records;
}

// Gives each frame the image that contains its address and replaces the name cut to 35 characters
// by the image's own. A frame that falls in no image keeps its parsed name and stays unbound.
void BindImages(ThreadRecord& thread, const BinaryImageList& images) {
    for (auto& frame : thread.frames) {
        auto image = FindBinaryImage(images, frame->address);
        if (image && frame->address >= image->start && frame->address <= image->end) {
            frame->image = image;
            frame->imageName = image->name;
        }
    }
}

// Frames of the given images, compared by path, are printed with their offset; the others keep
// their original line. BindImages has to run first, because an unbound frame never counts as own.
// A thread without frames prints its error text instead.
std::string FormatThreadFrames(const ThreadRecord& thread, const BinaryImageList& ownImages) {
    if (thread.frames.empty()) return thread.error + "\n";
    std::string text;
    for (const auto& frame : thread.frames) {
        bool own = false;
        for (const auto& image : ownImages) {
            if (frame->image && image && image->path == frame->image->path) {
                own = true;
                break;
            }
        }
        text += own ? frame->ToString() : frame->line;
        text += '\n';
    }
    return text;
}

// The order of the set decides, not the depth in the stack: with modules liba.so and libb.so, a
// stack with libb.so at frame 0 and liba.so at frame 5 returns liba.so. No match gives an empty
// text.
std::string MatchingModule(const ThreadRecord& thread, const std::set<std::string>& modules) {
    for (const auto& module : modules) {
        const std::string_view base = ModuleBaseName(module);
        for (const auto& frame : thread.frames) {
            if (!frame->imageName.empty() && ModuleBaseName(frame->imageName) == base) {
                CRASH_LOG(kCrashLogDetail, "matchingModules: %s", module.c_str());
                return module;
            }
        }
    }
    CRASH_LOG(kCrashLogDetail, "matchingModules: not matched");
    return "";
}

// The numbers start at 1, so 1 is the first name and 13 the last; others give null and the caller
// must supply a text.
const char* ExceptionTypeName(int32_t exceptionType) {
    static constexpr const char* kNames[] = {
        "EXC_BAD_ACCESS",   "EXC_BAD_INSTRUCTION", "EXC_ARITHMETIC", "EXC_EMULATION",
        "EXC_SOFTWARE",     "EXC_BREAKPOINT",      "EXC_SYSCALL",    "EXC_MACH_SYSCALL",
        "EXC_RPC_ALERT",    "EXC_CRASH",           "EXC_RESOURCE",   "EXC_GUARD",
        "EXC_CORPSE_NOTIFY"};
    if (exceptionType < 1 || exceptionType > 13) return nullptr;
    return kNames[exceptionType - 1];
}

// The table follows Linux's numbering on x86 and ARM, where 11 is SIGSEGV. Real-time signals lie
// above 31 and give null.
const char* SignalName(int32_t signal) {
    static constexpr const char* kNames[] = {
        "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",  "SIGFPE",
        "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM", "SIGSTKFLT",
        "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",  "SIGXCPU",
        "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR",  "SIGSYS"};
    if (signal < 1 || signal > 31) return nullptr;
    return kNames[signal - 1];
}

const char* KernelReturnName(int64_t code) {
    static constexpr const char* kNames[] = {"KERN_INVALID_ADDRESS",
                                             "KERN_PROTECTION_FAILURE",
                                             "KERN_NO_SPACE",
                                             "KERN_INVALID_ARGUMENT",
                                             "KERN_FAILURE",
                                             "KERN_RESOURCE_SHORTAGE",
                                             "KERN_NOT_RECEIVER",
                                             "KERN_NO_ACCESS",
                                             "KERN_MEMORY_FAILURE",
                                             "KERN_MEMORY_ERROR",
                                             "KERN_ALREADY_IN_SET",
                                             "KERN_NOT_IN_SET",
                                             "KERN_NAME_EXISTS",
                                             "KERN_ABORTED",
                                             "KERN_INVALID_NAME",
                                             "KERN_INVALID_TASK",
                                             "KERN_INVALID_RIGHT",
                                             "KERN_INVALID_VALUE",
                                             "KERN_UREFS_OVERFLOW",
                                             "KERN_INVALID_CAPABILITY",
                                             "KERN_RIGHT_EXISTS",
                                             "KERN_INVALID_HOST",
                                             "KERN_MEMORY_PRESENT",
                                             "KERN_MEMORY_DATA_MOVED",
                                             "KERN_MEMORY_RESTART_COPY",
                                             "KERN_INVALID_PROCESSOR_SET",
                                             "KERN_POLICY_LIMIT",
                                             "KERN_INVALID_POLICY",
                                             "KERN_INVALID_OBJECT",
                                             "KERN_ALREADY_WAITING",
                                             "KERN_DEFAULT_SET",
                                             "KERN_EXCEPTION_PROTECTED",
                                             "KERN_INVALID_LEDGER",
                                             "KERN_INVALID_MEMORY_CONTROL",
                                             "KERN_INVALID_SECURITY",
                                             "KERN_NOT_DEPRESSED",
                                             "KERN_TERMINATED",
                                             "KERN_LOCK_SET_DESTROYED",
                                             "KERN_LOCK_UNSTABLE",
                                             "KERN_LOCK_OWNED",
                                             "KERN_LOCK_OWNED_SELF",
                                             "KERN_SEMAPHORE_DESTROYED",
                                             "KERN_RPC_SERVER_TERMINATED",
                                             "KERN_RPC_TERMINATE_ORPHAN",
                                             "KERN_RPC_CONTINUE_ORPHAN",
                                             "KERN_NOT_SUPPORTED",
                                             "KERN_NODE_DOWN",
                                             "KERN_NOT_WAITING",
                                             "KERN_OPERATION_TIMED_OUT",
                                             "KERN_CODESIGN_ERROR",
                                             "KERN_POLICY_STATIC",
                                             "KERN_INSUFFICIENT_BUFFER_SIZE",
                                             "KERN_DENIED",
                                             "KERN_MISSING_KC",
                                             "KERN_INVALID_KC",
                                             "KERN_NOT_FOUND"};
    // Ties the table to the bound below: a name added or removed stops the build until both
    // numbers are changed.
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == 56);
    if (code < 1 || code > 56) return nullptr;
    return kNames[code - 1];
}

std::string FormatExceptionType(int32_t exceptionType, int32_t signal) {
    const char* type = ExceptionTypeName(exceptionType);
    const char* name = SignalName(signal);
    const std::string typeText = type != nullptr ? type : "???" + std::to_string(exceptionType);
    const std::string signalText = name != nullptr ? name : "???" + std::to_string(signal);
    return typeText + " (" + signalText + ")";
}

// Returns titles and values in turn: four entries, or six when a code or subcode is set. Code 1
// with subcode 0x10 adds "KERN_INVALID_ADDRESS at 0x0000000000000010".
std::vector<std::string> ExceptionInfo(int32_t exceptionType, int32_t signal, int64_t code,
                                       uint64_t subcode) {
    char codes[48];
    std::snprintf(codes, sizeof(codes), "0x%016llx, 0x%016llx",
                  static_cast<unsigned long long>(code), static_cast<unsigned long long>(subcode));
    std::vector<std::string> info = {"Exception Type", FormatExceptionType(exceptionType, signal),
                                     "Exception Codes", codes};
    if (code != 0 || subcode != 0) {
        const char* kernel = KernelReturnName(code);
        char subtype[96];
        // The temporary string for an unknown code lives until this call ends, so its c_str stays
        // valid while it is formatted.
        std::snprintf(subtype, sizeof(subtype), "%s at 0x%016llx",
                      kernel != nullptr ? kernel : ("???" + std::to_string(code)).c_str(),
                      static_cast<unsigned long long>(subcode));
        info.push_back("Exception Subtype");
        info.push_back(subtype);
    }
    return info;
}

}  // namespace umb_crash

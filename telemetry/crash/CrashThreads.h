#pragma once
// Backtraces and the threads of the process for a crash report.
//
// A backtrace comes from the unwinder (glibc backtrace, primed by SetupThreadCapture so its first
// call in a fault handler loads nothing) and falls back to a frame-pointer walk whose reads go
// through process_vm_readv: an unmapped or looping chain ends the walk (at most 50 steps, each
// frame above the last). Other threads are captured by a capture signal sent with tgkill to every
// /proc/self/task entry: each thread's handler writes its name and frames into a slot reserved at
// set-up; the capturer waits, bounded, and a thread that does not answer keeps the error text
// "Fail to get information about thread: <code>". No registers are taken on x86_64.
//
// Fault-handler safe (no lock, no allocation, only async-signal-safe calls): SetupThreadCapture's
// handler, CaptureBacktrace, CaptureContextBacktrace, WalkFramePointerChain, CaptureThreads,
// FormatFrameLine. SetupThreadCapture runs once at set-up. The string forms allocate.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/crash/CrashBinaryImages.h"

namespace umb_crash {

inline constexpr size_t kMaxBacktraceAddresses = 128;
inline constexpr size_t kMaxFramePointerSteps = 50;
inline constexpr int kDefaultCaptureSignal = 40;  // SIGRTMIN + 6 on glibc
inline constexpr size_t kDefaultThreadSlots = 256;
inline constexpr int kThreadCaptureTimedOut = 110;  // ETIMEDOUT, the error text's code

// Own thread, from a running function: return addresses, innermost first, without the innermost
// skip + 1 frames (this function's own). Returns the count.
size_t CaptureBacktrace(size_t skip, uint64_t* out, size_t capacity);
// The interrupted frames of a signal's context (ucontext_t*): the unwinder from the handler, cut at
// the context's program counter; when that is not among them, the frame-pointer walk from the
// context. Null context: CaptureBacktrace(skip + 1).
size_t CaptureContextBacktrace(const void* context, size_t skip, uint64_t* out, size_t capacity);
// pc first, then the return addresses of the chain at fp; 0 when fp is 0 or its first read fails.
size_t WalkFramePointerChain(uint64_t pc, uint64_t fp, uint64_t* out, size_t capacity);

// One thread's capture, written by the thread's own handler.
struct ThreadSlot {
    std::atomic<int32_t> state{0};  // 0 free, 1 asked, 2 writing, 3 done, 4 abandoned
    pid_t tid = 0;
    int32_t error = 0;  // errno of tgkill, kThreadCaptureTimedOut, or 0
    char name[16] = {};
    uint32_t frameCount = 0;
    uint64_t frames[kMaxBacktraceAddresses] = {};
};

struct ThreadCaptureResult {
    size_t count = 0;         // slots filled, in /proc/self/task order
    size_t crashedIndex = 0;  // the calling thread's slot (its frames are left to the caller)
    bool crashedFound = false;
    size_t omitted = 0;  // threads past the reserved slots
};

// Installs the capture signal's handler, reserves `slots` slots and primes the unwinder. Once per
// process; a second call keeps the first set-up and returns whether it succeeded. False when the
// signal cannot be handled.
bool SetupThreadCapture(int signal = kDefaultCaptureSignal, size_t slots = kDefaultThreadSlots);
bool IsThreadCaptureSetUp();
int ThreadCaptureSignal();
// Captures every thread of the process but the caller (whose slot gets name only). Waits at most
// `waitMs` in all for the answers. Not reentrant: one capture at a time per process (a second
// concurrent call returns an empty result). The slots stay valid until the next capture.
ThreadCaptureResult CaptureThreads(uint32_t waitMs);
const ThreadSlot& CapturedThreadSlot(size_t index);

// A frame line in the report's column layout: index padded to 4 columns, image name cut or padded
// to 35 ("???" outside every image), a blank, "0x" and 16 hex digits, a blank and the symbol text
// ("name + offset", the offset in the image). Returns the length written.
size_t FormatFrameLine(size_t index, uint64_t address, const ImageTable* images, char* out,
                       size_t capacity);

// The own-image form of the same frame (StackFrame::ToString once bound to `image`): the first 58
// columns, or index, full name and address when the name is longer than 35 or holds a blank; then a
// blank and the offset in the image in decimal.
size_t FormatOwnFrameLine(size_t index, uint64_t address, const ImageSlot& image, char* out,
                          size_t capacity);

struct StackFrame {
    std::string line;
    std::shared_ptr<BinaryImage> image;
    std::string imageName;  // columns 4 to 38 of line, trimmed; the image's name once bound
    uint64_t address = 0;   // columns 40 to 57 as 0x%016llx, else 0

    static std::shared_ptr<StackFrame> FromLine(std::string_view line);
    // Own-image form: the first 58 columns (or index, name and address when the name is longer than
    // 35 or holds a blank), a blank and the offset in the image in decimal. Unbound: line.
    std::string ToString() const;
    uint64_t OffsetInImage() const;  // address - image start when bound and inside, else address
    // True when unbound or the image lies under /lib, /usr/lib (and their 32/64 forms) or is the
    // vdso: outside the application.
    bool IsOutsideAppBundle() const;
};
using StackFrameList = std::vector<std::shared_ptr<StackFrame>>;

// The frames of addresses as lines (FormatFrameLine against the own images).
std::vector<std::string> SymbolizeAddresses(const std::vector<uint64_t>& addresses);
std::vector<std::string> CurrentThreadBacktrace(size_t skip);
std::vector<std::string> SignalBacktrace(const void* context, size_t skip);

struct ThreadRecord {
    bool crashed = false;
    uint32_t index = 0;
    std::string name;
    std::string error;
    StackFrameList frames;

    static std::shared_ptr<ThreadRecord> FromLines(const std::vector<std::string>& lines);
};
using ThreadRecordList = std::vector<std::shared_ptr<ThreadRecord>>;

// Every thread through CaptureThreads (the caller's own frames from CurrentThreadBacktrace), in
// /proc/self/task order; `crashedIndex` = the caller's position (unchanged when none matches).
// Empty when the capture is not set up.
ThreadRecordList GetAllThreads(uint32_t* crashedIndex, uint32_t waitMs = 2000);
void BindImages(ThreadRecord& thread, const BinaryImageList& images);
// No frames: error + "\n". Else each frame's ToString when its image is among ownImages (by
// path), else its line, each followed by "\n".
std::string FormatThreadFrames(const ThreadRecord& thread, const BinaryImageList& ownImages);
// The first module of `modules`, in the set's order, whose base form (ModuleBaseName) equals the
// base form of a frame's image name; "" when none does.
std::string MatchingModule(const ThreadRecord& thread, const std::set<std::string>& modules);

// "EXC_BAD_ACCESS (SIGSEGV)": exception names 1 to 13, Linux signal names 1 to 31, else "???N".
std::string FormatExceptionType(int32_t exceptionType, int32_t signal);
const char* ExceptionTypeName(int32_t exceptionType);  // null outside 1..13
const char* SignalName(int32_t signal);                // null outside 1..31
const char* KernelReturnName(int64_t code);            // null outside 1..56
// "Exception Type", type text, "Exception Codes", "0x%016llx, 0x%016llx", and when either is not
// 0 "Exception Subtype", "<kernel name> at 0x%016llx".
std::vector<std::string> ExceptionInfo(int32_t exceptionType, int32_t signal, int64_t code,
                                       uint64_t subcode);

}  // namespace umb_crash

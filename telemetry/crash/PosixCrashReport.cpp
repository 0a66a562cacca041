/*
 * Turns one fault into a written crash report, working in a single block of static memory. Set-up
 * fills in that block's incident id, reserves its strings and then raises a ready flag, without
 * which the handler refuses to run. The handler takes the crashed frames and the image table,
 * matches the frames against the registered modules and stops early when none matches. Otherwise
 * it names the report from the crash time, renders the exception, thread and image texts into
 * fixed buffers, hands them to the report writer, and then informs the crash core and the
 * callback. The buffers are shared and reused, so two faults must not be handled at once.
 */
#include "telemetry/crash/PosixCrashReport.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string_view>

#include "platform/NoDestructor.h"
#include "telemetry/crash/CrashBinaryImages.h"
#include "telemetry/crash/CrashDescInfo.h"
#include "telemetry/crash/CrashDumpContext.h"
#include "telemetry/crash/CrashFiles.h"
#include "telemetry/crash/CrashFormat.h"
#include "telemetry/crash/CrashLog.h"
#include "telemetry/crash/CrashMd5.h"
#include "telemetry/crash/CrashProcessInfo.h"
#include "telemetry/crash/CrashReportWriter.h"
#include "telemetry/crash/CrashSDKCore.h"
#include "telemetry/crash/CrashThreads.h"

namespace umb_crash {

namespace {

constexpr size_t kReportThreadTextBytes = 768 * 1024;
constexpr size_t kReportCrashedTextBytes = 32 * 1024;
constexpr size_t kReportImagesTextBytes = 160 * 1024;
constexpr size_t kReportSmallTextBytes = 512;
constexpr uint32_t kReportThreadWaitMs = 1000;
constexpr size_t kReportStringBytes = 1024;

// The three big text buffers alone take 768 + 32 + 160 = 960 KiB, far more than a signal stack
// usually has, so this must stay in static memory and never become a local of the handler.
struct PosixReportState {
    ImageTable images;
    CrashDumpContext::ModuleList modules;
    uint64_t crashed[kMaxBacktraceAddresses];
    CrashMatchFrame matchFrames[kMaxBacktraceAddresses];
    // Two hex digits for each build id byte plus the terminating NUL, one row per frame, filled in
    // step with matchFrames.
    char uuids[kMaxBacktraceAddresses][2 * kMaxBuildIdBytes + 1];
    char stackText[4096];
    char threadText[kReportThreadTextBytes];
    char crashedText[kReportCrashedTextBytes];
    char imagesText[kReportImagesTextBytes];
    CrashReportThread threads[kDefaultThreadSlots];
    char exceptionType[kReportSmallTextBytes];
    char exceptionCodes[kReportSmallTextBytes];
    char exceptionSubtype[kReportSmallTextBytes];
    // Scratch for one frame or image line. Each formatted line overwrites the last, so it has to
    // be appended to a text writer before the next is made.
    char line[1024];
    char fileName[kReportStringBytes];
    char filePath[kReportStringBytes];
    char crashId[kCrashMd5HexBytes];
    char incidentId[40];
    // Type and codes are always filled in; the third entry is used only when the fault has a
    // non-zero code or subcode.
    CrashKeyValue exception[3];
};

struct PosixReportReserved {
    PosixReportState state;
    CrashStackMatch match;
    CrashFileRecord record;
    std::atomic<bool> ready{false};
};

// Built on the first call and not destroyed at exit, so a fault during process shutdown still
// finds it. Calling it first from ReserveCrashReport keeps the construction out of the fault
// handler.
PosixReportReserved& PosixReport() {
    static platform::NoDestructor<PosixReportReserved> reserved;
    return *reserved;
}

// An address in no known image counts as outside. The prefixes have no closing slash, so
// "/lib64/..." and "/usr/lib64/..." count too, while "/usr/local/lib/..." does not.
bool PosixReportOutsideApp(const ImageSlot* slot) {
    if (slot == nullptr) return true;
    const std::string_view path = slot->path;
    return path == "[vdso]" || path.substr(0, 4) == "/lib" || path.substr(0, 8) == "/usr/lib";
}

// Reads the copied module list, so CopyModules has to run before any frame is formatted.
bool PosixReportOwnImage(const ImageSlot& slot, const CrashDumpContext::ModuleList& modules) {
    return modules.Contains(slot.Name());
}

// One frame line of `address` into `out` (own images as offsets), then "\n".
void PosixReportFrame(CrashTextWriter& out, size_t index, uint64_t address,
                      const PosixReportState& state) {
    // The same buffer as state.line, reached through the static block because `state` is const
    // here. The 1024 passed below must stay equal to the size of that array.
    char* line = const_cast<char*>(PosixReport().state.line);
    const ImageSlot* slot = FindImageSlot(state.images, address);
    const size_t length = slot != nullptr && PosixReportOwnImage(*slot, state.modules)
                              ? FormatOwnFrameLine(index, address, *slot, line, 1024)
                              : FormatFrameLine(index, address, &state.images, line, 1024);
    out.Text(std::string_view(line, length)).Char('\n');
}

// `out` needs 2 * count + 1 bytes. A count of 0 reads nothing and gives an empty string, which is
// why HandleCrash may pass null bytes for a frame without an image.
void PosixReportHex(const uint8_t* bytes, size_t count, char* out) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    out[2 * count] = '\0';
}

// Sixteen random bytes become 32 upper-case hex digits in groups of 8-4-4-4-12: 36 characters and
// a NUL, which fit the 40 bytes of `out`.
void PosixReportIncidentId(char out[40]) {
    uint8_t bytes[16] = {};
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (read(fd, bytes, sizeof(bytes)) != static_cast<ssize_t>(sizeof(bytes))) {
            // A short read is discarded whole, so the id is never partly random; it then equals
            // the one a failed open gives.
            std::memset(bytes, 0, sizeof(bytes));
        }
        close(fd);
    }
    char hex[33];
    PosixReportHex(bytes, 16, hex);
    size_t at = 0;
    for (size_t i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) out[at++] = '-';
        const char c = hex[i];
        // In ASCII the digits sort below 'a', so only the letters a to f are shifted to upper
        // case.
        out[at++] = c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    out[at] = '\0';
}

}  // namespace

// Does the work that may allocate or block ahead of any fault. A later call returns at once, so
// the incident id is drawn once and stays the same for the life of the process.
void ReserveCrashReport() {
    PosixReportReserved& reserved = PosixReport();
    if (reserved.ready.load()) return;
    ReserveStackMatch(&reserved.match);
    // These capacities cover the longest values HandleCrash assigns, whose source buffers have the
    // same sizes, so the assignments there need no allocation.
    reserved.record.fileName.reserve(kReportStringBytes);
    reserved.record.filePath.reserve(kReportStringBytes);
    reserved.record.crashId.reserve(kCrashMd5HexBytes);
    PosixReportIncidentId(reserved.state.incidentId);
    GetProcessInfo();
    PrepareProcessFacts();
    CrashSDKCore::GetInstance();  // made here, not at the fault
    if (!SetupThreadCapture()) {
        // Not fatal: the flag is still raised below, and HandleCrash lists the crashed thread
        // alone when the capture returns no threads.
        CRASH_LOG(kCrashLogError,
                  "thread capture not set up: reports hold the crashed thread only");
    }
    // Comes last, so a handler that sees the flag also sees everything prepared above.
    reserved.ready.store(true);
}

// Before set-up is done this returns without telling anyone. After that, each early exit reports
// the crash to the core as unmatched, and only a run that gets past naming reaches the callback.
bool HandleCrash(const CrashFault& fault) {
    PosixReportReserved& reserved = PosixReport();
    if (!reserved.ready.load()) return false;
    PosixReportState& state = reserved.state;
    size_t count =
        fault.context != nullptr
            ? CaptureContextBacktrace(fault.context, 0, state.crashed, kMaxBacktraceAddresses)
            : CaptureBacktrace(1, state.crashed, kMaxBacktraceAddresses);
    // Has to come before the frame trimming, matching and formatting below, which all look
    // addresses up in this table.
    CollectImageTable(&state.images);
    if (fault.context == nullptr) {
        // Outside a signal the frames start in the handler: drop the capture's own leading ones.
        const ImageSlot* own =
            FindImageSlot(state.images, reinterpret_cast<uint64_t>(&PosixReportHex));
        // The address of PosixReportHex identifies the image this code is linked into. With five
        // frames of which the first three lie in it, skip becomes 3 and two remain. The skip + 1 <
        // count test keeps at least one frame even when all of them lie there.
        size_t skip = 0;
        while (own != nullptr && skip + 1 < count &&
               FindImageSlot(state.images, state.crashed[skip]) == own) {
            ++skip;
        }
        // Source and destination overlap, so memcpy would not do.
        std::memmove(state.crashed, state.crashed + skip, (count - skip) * sizeof(uint64_t));
        count -= skip;
    }
    CrashSDKCore& core = CrashSDKCore::GetInstance();
    if (count == 0) {
        core.OnCrashUnmatched(fault.crashType);
        return false;
    }
    CrashDumpContext::GetInstance().CopyModules(&state.modules);
    for (size_t i = 0; i < count; ++i) {
        const ImageSlot* slot = FindImageSlot(state.images, state.crashed[i]);
        CrashMatchFrame& frame = state.matchFrames[i];
        frame.imageName = slot != nullptr ? slot->Name() : "";
        PosixReportHex(slot != nullptr ? slot->buildId : nullptr,
                       slot != nullptr ? slot->buildIdLength : 0, state.uuids[i]);
        frame.imageUuid = state.uuids[i];
        // An image starting at 0x1000 and an address of 0x1234 give 0x234; without an image the
        // raw address is kept.
        frame.offsetInImage = slot != nullptr ? state.crashed[i] - slot->start : state.crashed[i];
        frame.outsideApp = PosixReportOutsideApp(slot);
    }
    CrashStackMatch& match = reserved.match;
    const size_t stack_length = FillStackMatch(state.matchFrames, count, state.modules, &match,
                                               state.stackText, sizeof(state.stackText));
    if (match.moduleFirstIndex < 0) {  // not a crash of a registered module
        core.OnCrashUnmatched(fault.crashType);
        return false;
    }

    // The clock is read once, so the file name, the path, the record's crash time and the report's
    // time all agree. 5432 ms gives a crash time of 5 s and, further down, 5432000 us.
    const uint64_t now_ms = NowMs();
    const uint64_t crash_time = now_ms / 1000;
    const size_t name_length = MakeCrashFileName(crash_time, state.fileName, kReportStringBytes);
    const size_t path_length = MakeCrashFilePath(crash_time, state.filePath, kReportStringBytes);
    if (name_length == 0 || path_length == 0) {  // no report can be named
        core.OnCrashUnmatched(fault.crashType);
        return false;
    }
    // The id is a hash of the path, not of the contents, so it is known before anything is
    // written.
    CrashMd5Hex(std::string_view(state.filePath, path_length), state.crashId);
    CrashFileRecord& record = reserved.record;
    record.fileName.assign(state.fileName, name_length);
    record.filePath.assign(state.filePath, path_length);
    record.crashId.assign(state.crashId, kCrashMd5HexBytes - 1);
    record.crashTime = crash_time;

    // The exception block from the capture's fault fields.
    const PosixCrashCapture& capture = PosixCrashCapture::Shared();
    const uint32_t exception_type = capture.GetExceptionType();
    const int32_t sig = static_cast<int32_t>(capture.GetSignal());
    const uint64_t code = capture.GetCode();
    const uint64_t subcode = capture.GetSubcode();
    CrashTextWriter type_text(-1, state.exceptionType, kReportSmallTextBytes);
    const char* exception_name = ExceptionTypeName(static_cast<int32_t>(exception_type));
    const char* signal_name = SignalName(sig);
    if (exception_name != nullptr) {
        type_text.Text(exception_name);
    } else {
        type_text.Text("???").UDec(exception_type);
    }
    type_text.Text(" (");
    if (signal_name != nullptr) {
        type_text.Text(signal_name);
    } else {
        type_text.Text("???").Dec(sig);
    }
    type_text.Char(')');
    CrashTextWriter codes_text(-1, state.exceptionCodes, kReportSmallTextBytes);
    codes_text.Hex(code, 16, true).Text(", ").Hex(subcode, 16, true);
    size_t exception_count = 0;
    state.exception[exception_count++] = {"Exception Type", type_text.Collected()};
    state.exception[exception_count++] = {"Exception Codes", codes_text.Collected()};
    CrashTextWriter subtype_text(-1, state.exceptionSubtype, kReportSmallTextBytes);
    if (code != 0 || subcode != 0) {
        const char* kernel_name = KernelReturnName(static_cast<int64_t>(code));
        if (kernel_name != nullptr) {
            subtype_text.Text(kernel_name);
        } else {
            subtype_text.Text("???").Dec(static_cast<int64_t>(code));
        }
        subtype_text.Text(" at ").Hex(subcode, 16, true);
        state.exception[exception_count++] = {"Exception Subtype", subtype_text.Collected()};
    }

    CrashTextWriter crashed_text(-1, state.crashedText, kReportCrashedTextBytes);
    // Rendered before the thread loop, which reuses this text for the crashed thread instead of
    // the frames in its captured slot.
    for (size_t i = 0; i < count; ++i) PosixReportFrame(crashed_text, i, state.crashed[i], state);

    // Every thread; the crashed one shows the capture's own frames.
    const ThreadCaptureResult threads = CaptureThreads(kReportThreadWaitMs);
    CrashTextWriter thread_text(-1, state.threadText, kReportThreadTextBytes);
    size_t thread_count = 0;
    uint32_t crashed_index = 0;
    for (size_t i = 0; i < threads.count && i < kDefaultThreadSlots; ++i) {
        const ThreadSlot& slot = CapturedThreadSlot(i);
        CrashReportThread& thread = state.threads[thread_count++];
        thread.index = static_cast<uint32_t>(i);
        thread.name = slot.name;
        // crashedIndex counts only when crashedFound is set; otherwise no thread is marked and
        // crashed_index stays 0.
        thread.crashed = threads.crashedFound && i == threads.crashedIndex;
        if (thread.crashed) {
            crashed_index = thread.index;
            thread.frames = crashed_text.Collected();
            continue;
        }
        // The other threads share one buffer. The size before a thread's text is added marks where
        // its part begins, and substr then cuts out just that part.
        const size_t begin = thread_text.Collected().size();
        // Frames are read only from a slot in state 3 with no error; otherwise the thread stays in
        // the report with a line giving its error number.
        if (slot.state.load() != 3 || slot.error != 0) {
            thread_text.Text("Fail to get information about thread: ").Dec(slot.error).Char('\n');
        } else {
            for (uint32_t f = 0; f < slot.frameCount && f < kMaxBacktraceAddresses; ++f) {
                PosixReportFrame(thread_text, f, slot.frames[f], state);
            }
        }
        thread.frames = thread_text.Collected().substr(begin);
    }
    if (thread_count == 0) {  // no capture: the crashed thread alone
        CrashReportThread& thread = state.threads[thread_count++];
        // The entry is static memory, so it is cleared before the few fields set here.
        thread = {};
        thread.crashed = true;
        thread.frames = crashed_text.Collected();
    }

    CrashTextWriter images_text(-1, state.imagesText, kReportImagesTextBytes);
    for (size_t i = 0; i < state.images.count; ++i) {
        const size_t length =
            FormatImageLine(state.images.images[i], state.line, sizeof(state.line));
        images_text.Text(std::string_view(state.line, length)).Char('\n');
    }

    const ProcessFacts& facts = GetProcessFacts();
    CrashReportInput input;
    input.crashType = fault.crashType;
    input.match = &match;
    input.facts.incidentId = state.incidentId;
    input.facts.deviceId = facts.deviceId;
    input.facts.hardwareModel = facts.hardwareModel;
    input.facts.process = facts.process;
    input.facts.path = facts.path;
    input.facts.identifier = facts.identifier;
    input.facts.appVersion = facts.appVersion;
    input.facts.bundleVersion = facts.bundleVersion;
    input.facts.codeType = facts.codeType;
    input.facts.osVersion = facts.osVersion;
    input.facts.ppid = static_cast<int32_t>(getppid());
    input.facts.startTimeUs = facts.startTimeUs;
    input.facts.appActive = IsApplicationActive();
    input.exception = state.exception;
    input.exceptionCount = exception_count;
    input.exceptionTypeText = type_text.Collected();
    input.crashedIndex = crashed_index;
    input.extraInfo = fault.extraInfo != nullptr ? fault.extraInfo : "";
    input.crashedFrames = crashed_text.Collected();
    input.threads = state.threads;
    input.threadCount = thread_count;
    input.binaryImages = images_text.Collected();
    input.nowUs = now_ms * 1000;
    const bool written = WriteCrashReport(input, record);

    // The core gets the stack text even when writing failed. The callback's last argument tells
    // the two outcomes apart: 0 for written, 1 for not.
    core.OnCrashStack(std::string_view(state.stackText, stack_length), type_text.Collected());
    if (capture.IsInited() && capture.GetCallback()) {
        capture.GetCallback()(record, fault.crashType, match.crashMsg, match, written ? 0 : 1);
    }
    return written;
}

}  // namespace umb_crash

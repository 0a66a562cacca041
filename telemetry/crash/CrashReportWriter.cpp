/*
 * Writes a crash report as text from facts the caller has prepared, working in a static scratch
 * area. WriteCrashReport claims that area, opens the file and emits the sections in a fixed order
 * through one CrashTextWriter. Writers made with descriptor -1 collect text in a given array
 * instead. The key-value tables hold views into such arrays, the input or the context, so these
 * must outlive the formatting. ReserveStackMatch belongs at set-up and FillStackMatch before
 * WriteCrashReport, because the user-info section prints its results.
 */
#include "telemetry/crash/CrashReportWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "engine/core/log/LogRing.h"
#include "telemetry/crash/CrashDumpContext.h"
#include "telemetry/crash/CrashLog.h"
#include "telemetry/crash/CrashMd5.h"
#include "telemetry/crash/CrashThreads.h"

namespace umb_crash {
namespace {

constexpr size_t kReportBufferBytes = 16 * 1024;
constexpr size_t kReportMaxUserInfo = 48;
constexpr size_t kReportNumberBytes = 24;
constexpr size_t kReportTagBytes = 16;
constexpr size_t kReportImageNameBytes = 512;
constexpr std::string_view kReportLogHistoryHeader =
    "Log History:\n\n--------- beginning of umb_logger\n";

// A decimal number kept as text for a key-value pair.
struct ReportNumberText {
    char text[kReportNumberBytes];
    size_t size = 0;

    // The view points into this object, so it stays valid only until the next Set and while the
    // object lives.
    std::string_view Set(int64_t value) {
        CrashTextWriter writer(-1, text, sizeof(text));
        writer.Dec(value);
        size = writer.Collected().size();
        return {text, size};
    }
};

// Everything one report needs beyond its input, reserved at load: fault handlers allocate nothing.
struct ReportScratch {
    char buffer[kReportBufferBytes];
    CrashKeyValue userInfo[kReportMaxUserInfo];
    CrashDumpContext::ParamView params[CrashDumpContext::kMaxCommonParams];
    ReportNumberText crashCount, crashType, appFirstIndex, moduleFirstIndex, stackDeep, ppid;
    char launchTime[kCrashTimeTextBytes];
    char crashTime[kCrashTimeTextBytes];
    char dateTime[kCrashDateTextBytes];
    char startTime[kCrashDateTextBytes];
    char parent[kReportNumberBytes + 8];
};

// Shared by the whole process; only the holder of g_report_busy may touch it.
ReportScratch g_report_scratch;
std::atomic<bool> g_report_busy{false};

// Sets `key` in the user-info table, replacing an equal key, as a map assignment would.
void ReportSetUserInfo(CrashKeyValue* table, size_t& count, std::string_view key,
                       std::string_view value) {
    for (size_t i = 0; i < count; ++i) {
        if (table[i].key == key) {
            table[i].value = value;
            return;
        }
    }
    if (count < kReportMaxUserInfo) table[count++] = {key, value};
}

// Insertion sort by key bytes: the table is small and this needs no memory.
void ReportSortByKey(CrashKeyValue* table, size_t count) {
    for (size_t i = 1; i < count; ++i) {
        const CrashKeyValue item = table[i];
        size_t j = i;
        // The strict comparison stops at an equal key, and larger entries move up one place until
        // the gap for item is found: with b, d sorted, a following a shifts both and lands first.
        for (; j > 0 && item.key < table[j - 1].key; --j) table[j] = table[j - 1];
        table[j] = item;
    }
}

std::string_view ReportView(const std::string& text) {
    return {text.data(), text.size()};
}

void WriteReportHeader(CrashTextWriter& out, const CrashReportInput& input, ReportScratch& s) {
    const CrashReportFacts& f = input.facts;
    const CrashSDKConfig& config = CrashDumpContext::GetInstance().GetConfig();
    // Collected into scratch memory because the header table holds a view of it until
    // FormatKeyValues has run.
    CrashTextWriter parent(-1, s.parent, sizeof(s.parent));
    parent.Text("? [").Dec(f.ppid).Char(']');
    const CrashKeyValue header[] = {
        {"Incident Identifier", f.incidentId},
        {"CrashReporter Key", f.deviceId},
        {"Hardware Model", f.hardwareModel},
        {"Process", f.process},
        {"Path", f.path},
        {"Identifier", f.identifier},
        {"Version", ReportView(config.sdkVersion)},
        {"AppVersion", f.appVersion},
        {"BundleVersion", f.bundleVersion},
        {"k_crash_ver", kCrashSdkVersion},
        {"UDID", ReportView(config.uid)},
        {"Code Type", f.codeType},
        {"Parent Process", parent.Collected()},
        {"SdkSubVer", ReportView(config.sdkSubVer)},
        {"SdkBuildId", ReportView(config.sdkBuildId)},
        {"SdkBuildTime", ReportView(config.sdkBuildTime)},
        {"SdkBuildType", ReportView(config.sdkType)},
    };
    FormatKeyValues(out, header, sizeof(header) / sizeof(header[0]));
    out.LineBreak();

    FormatCrashDateTime(input.nowUs, s.dateTime);
    FormatCrashDateTime(f.startTimeUs, s.startTime);
    const CrashKeyValue times[] = {
        {"Date/Time", s.dateTime},
        {"Launch Time", s.startTime},
        {"OS Version", f.osVersion},
        {"Report Version", kCrashReportVersion},
    };
    FormatKeyValues(out, times, sizeof(times) / sizeof(times[0]));
    out.LineBreak();
}

void WriteReportException(CrashTextWriter& out, const CrashReportInput& input) {
    // The column width has to cover the fixed Crashed Thread label as well as the caller's keys.
    // With "Exception Subtype" (17 characters) as the longest, width is 19, so that key has one
    // space after its colon and "Crashed Thread" (14) has four.
    size_t width = 0;
    for (size_t i = 0; i < input.exceptionCount; ++i) {
        if (input.exception[i].key.size() > width) width = input.exception[i].key.size();
    }
    constexpr std::string_view kCrashedThread = "Crashed Thread";
    if (kCrashedThread.size() > width) width = kCrashedThread.size();
    width += 2;
    for (size_t i = 0; i < input.exceptionCount; ++i) {
        out.Text(input.exception[i].key).Char(':');
        out.Repeat(' ', width - input.exception[i].key.size() - 1).Text(input.exception[i].value);
        out.Char('\n');
    }
    out.Text(kCrashedThread).Char(':').Repeat(' ', width - kCrashedThread.size() - 1);
    out.UDec(input.crashedIndex).Char('\n');
    out.LineBreak();
}

void WriteReportThreads(CrashTextWriter& out, const CrashReportInput& input) {
    for (size_t i = 0; i < input.threadCount; ++i) {
        const CrashReportThread& thread = input.threads[i];
        if (!thread.name.empty()) {
            out.Text("Thread ").UDec(thread.index).Text(" name:  ").Text(thread.name).LineBreak();
        }
        out.Text("Thread ").UDec(thread.index).Text(thread.crashed ? " Crashed:" : ":").LineBreak();
        // The crashed thread takes the shared crashedFrames text, the one also printed as the last
        // exception backtrace, even when a frame callback is set.
        if (thread.crashed) {
            out.Text(input.crashedFrames);
        } else if (input.writeThreadFrames != nullptr) {
            input.writeThreadFrames(out, thread, input.writerContext);
        } else {
            out.Text(thread.frames);
        }
        out.LineBreak();
    }
}

void WriteReportStats(CrashTextWriter& out, const CrashReportInput& input) {
    // Guards the unsigned subtraction: a clock behind the start time gives 0 instead of a huge
    // value.
    const uint64_t since_launch =
        input.nowUs > input.facts.startTimeUs ? input.nowUs - input.facts.startTimeUs : 0;
    const std::string_view active = input.facts.appActive ? "true" : "false";
    out.Text("Application Stats:").LineBreak();
    out.Text("{\n");
    // Both active times print the time since launch, and the counts further down are fixed text,
    // so no record of earlier runs is consulted.
    out.Text("    \"active_time_since_last_crash\": ").Micros(since_launch).Text(",\n");
    out.Text("    \"active_time_since_launch\": ").Micros(since_launch).Text(",\n");
    out.Text("    \"application_active\": ").Text(active).Text(",\n");
    out.Text("    \"application_in_foreground\": ").Text(active).Text(",\n");
    out.Text("    \"background_time_since_last_crash\": 0,\n");
    out.Text("    \"background_time_since_launch\": 0,\n");
    out.Text("    \"launches_since_last_crash\": 1,\n");
    out.Text("    \"sessions_since_last_crash\": 1,\n");
    out.Text("    \"sessions_since_launch\": 1");
    out.Text("\n}\n").LineBreak();
}

void WriteReportUserInfo(CrashTextWriter& out, const CrashReportInput& input,
                         const CrashFileRecord& record, ReportScratch& s) {
    CrashDumpContext& context = CrashDumpContext::GetInstance();
    const CrashSDKConfig& config = context.GetConfig();
    const CrashStackMatch& match = *input.match;
    CrashKeyValue* table = s.userInfo;
    size_t count = 0;
    // Order decides who wins: a common parameter named crash_count replaces the value set here,
    // while the keys set after the parameters replace parameters of the same name.
    ReportSetUserInfo(table, count, "crash_count",
                      s.crashCount.Set(static_cast<int64_t>(context.GetCrashCount())));
    const size_t params =
        context.GetCrashCommonParamViews(s.params, CrashDumpContext::kMaxCommonParams);
    for (size_t i = 0; i < params; ++i)
        ReportSetUserInfo(table, count, s.params[i].key, s.params[i].value);

    FormatFourteenDigitTime(static_cast<int64_t>(GetLaunchTimeMs() / 1000), s.launchTime);
    FormatFourteenDigitTime(static_cast<int64_t>(context.GetFirstCrashTimeMs() / 1000),
                            s.crashTime);
    ReportSetUserInfo(table, count, "launch_time", s.launchTime);
    ReportSetUserInfo(table, count, "crash_time", s.crashTime);
    ReportSetUserInfo(table, count, "crash_type", s.crashType.Set(input.crashType));
    ReportSetUserInfo(table, count, "crash_type_detail", input.exceptionTypeText);
    ReportSetUserInfo(table, count, "log_name", ReportView(record.fileName));

    ReportSetUserInfo(table, count, "sdkVersion", ReportView(config.sdkVersion));
    ReportSetUserInfo(table, count, "sdkSubVer", ReportView(config.sdkSubVer));
    ReportSetUserInfo(table, count, "sdkBuildId", ReportView(config.sdkBuildId));
    ReportSetUserInfo(table, count, "sdkBuildTime", ReportView(config.sdkBuildTime));
    ReportSetUserInfo(table, count, "sdkType", ReportView(config.sdkType));
    ReportSetUserInfo(table, count, "appPkgName", ReportView(config.appName));
    ReportSetUserInfo(table, count, "appFirstIndex", s.appFirstIndex.Set(match.appFirstIndex));
    ReportSetUserInfo(table, count, "moduleFirstIndex",
                      s.moduleFirstIndex.Set(match.moduleFirstIndex));
    ReportSetUserInfo(table, count, "stackDeep", s.stackDeep.Set(match.stackDeep));
    ReportSetUserInfo(table, count, "crashTag", ReportView(match.crashTag));
    ReportSetUserInfo(table, count, "crashMsg", ReportView(match.crashMsg));
    ReportSetUserInfo(table, count, "stackId", ReportView(match.stackId));
    ReportSortByKey(table, count);

    out.Text("Custom User Info:").LineBreak();
    FormatKeyValues(out, table, count, kCrashKeyPrefix);
    out.LineBreak();
}

// Clears the busy flag on every way out.
class ReportBusyScope {
  public:
    // exchange returns the previous value, so false means that this object now owns the flag. It
    // never waits, so a second fault inside the same thread is refused rather than deadlocked, and
    // acquire pairs with the release below to make the previous holder's scratch writes visible.
    ReportBusyScope() : owned_(!g_report_busy.exchange(true, std::memory_order_acquire)) {}
    ~ReportBusyScope() {
        // A refused scope must leave the flag alone, or it would free the scratch area under the
        // writer still using it.
        if (owned_) g_report_busy.store(false, std::memory_order_release);
    }
    ReportBusyScope(const ReportBusyScope&) = delete;
    ReportBusyScope& operator=(const ReportBusyScope&) = delete;
    bool owned() const { return owned_; }

  private:
    bool owned_;
};

// Closes the report's descriptor on every way out.
class ReportFd {
  public:
    explicit ReportFd(int fd) : fd_(fd) {}
    ~ReportFd() {
        if (fd_ >= 0) close(fd_);
    }
    ReportFd(const ReportFd&) = delete;
    ReportFd& operator=(const ReportFd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

void FormatKeyValues(CrashTextWriter& out, const CrashKeyValue* pairs, size_t count,
                     std::string_view prefix) {
    size_t longest = 0;
    for (size_t i = 0; i < count; ++i) {
        if (pairs[i].key.size() > longest) longest = pairs[i].key.size();
    }
    // The prefix widens the lines alike and cancels out in the padding. Keys "a" and "long" give a
    // width of 6 without a prefix, hence four spaces after "a:" and one after "long:".
    const size_t width = prefix.size() + longest + 2;
    for (size_t i = 0; i < count; ++i) {
        out.Text(prefix).Text(pairs[i].key).Char(':');
        out.Repeat(' ', width - prefix.size() - pairs[i].key.size() - 1);
        out.Text(pairs[i].value).Char('\n');
    }
}

// Takes keys at even and values at odd positions; a last key without a value is ignored, and an
// empty list gives an empty text.
std::string FormatKeyValues(const std::vector<std::string>& list) {
    size_t longest = 0;
    for (size_t i = 0; i + 1 < list.size(); i += 2) {
        if (list[i].size() > longest) longest = list[i].size();
    }
    const size_t width = longest + 2;
    std::string text;
    for (size_t i = 0; i + 1 < list.size(); i += 2) {
        text += list[i];
        text += ':';
        text.append(width - list[i].size() - 1, ' ');
        text += list[i + 1];
        text += '\n';
    }
    return text;
}

size_t FormatExceptionPairs(int32_t exceptionType, int32_t signal, int64_t code, uint64_t subcode,
                            CrashExceptionTexts* texts, CrashKeyValue pairs[3]) {
    CrashTextWriter type(-1, texts->type, sizeof(texts->type));
    const char* typeName = ExceptionTypeName(exceptionType);
    const char* signalName = SignalName(signal);
    if (typeName != nullptr) {
        type.Text(typeName);
    } else {
        type.Text("???").Dec(exceptionType);
    }
    type.Text(" (");
    if (signalName != nullptr) {
        type.Text(signalName);
    } else {
        type.Text("???").Dec(signal);
    }
    type.Char(')');
    CrashTextWriter codes(-1, texts->codes, sizeof(texts->codes));
    codes.Hex(static_cast<uint64_t>(code), 16, true).Text(", ").Hex(subcode, 16, true);
    pairs[0] = {"Exception Type", type.Collected()};
    pairs[1] = {"Exception Codes", codes.Collected()};
    // Two zero values leave out the subtype, and pairs[2] is then not written, so callers must go
    // by the returned count.
    if (code == 0 && subcode == 0) return 2;
    CrashTextWriter subtype(-1, texts->subtype, sizeof(texts->subtype));
    const char* kernelName = KernelReturnName(code);
    if (kernelName != nullptr) {
        subtype.Text(kernelName);
    } else {
        subtype.Text("???").Dec(code);
    }
    subtype.Text(" at ").Hex(subcode, 16, true);
    pairs[2] = {"Exception Subtype", subtype.Collected()};
    return 3;
}

// Grows the strings ahead of time so that FillStackMatch can assign into them without allocating:
// the tag is built in a 16-character buffer and the id has 32 digits.
void ReserveStackMatch(CrashStackMatch* match) {
    match->crashTag.reserve(kReportTagBytes);
    match->crashMsg.reserve(kReportImageNameBytes);
    match->stackId.reserve(kCrashMd5HexBytes);
}

// Walks the frames from index 0, finds the first app frame and the first one inside a listed
// module, and hashes the module frames into stackId. If frame 0 is outside the app, frame 1 is in
// the app only and frame 2 in a module, the two indexes become 1 and 2; an index without a match
// stays -1.
size_t FillStackMatch(const CrashMatchFrame* frames, size_t count,
                      const CrashDumpContext::ModuleList& modules, CrashStackMatch* match,
                      char* stackText, size_t capacity) {
    match->appFirstIndex = -1;
    match->moduleFirstIndex = -1;
    match->stackDeep = 0;
    match->crashTag.clear();
    match->crashMsg.clear();
    CrashTextWriter text(-1, stackText, capacity);
    size_t records = 0;
    for (size_t i = 0; i < count; ++i) {
        const CrashMatchFrame& frame = frames[i];
        if (frame.outsideApp) continue;
        if (match->appFirstIndex < 0) match->appFirstIndex = static_cast<int32_t>(i);
        if (!modules.Contains(frame.imageName)) continue;
        if (match->moduleFirstIndex < 0) {
            match->moduleFirstIndex = static_cast<int32_t>(i);
            char tag[kReportTagBytes];
            CrashTextWriter tagText(-1, tag, sizeof(tag));
            tagText.Hex(frame.offsetInImage, 16, false);
            match->crashTag.assign(tagText.Collected());
            // Cutting the name to the present capacity keeps assign from growing the string.
            const size_t room = match->crashMsg.capacity();
            match->crashMsg.assign(frame.imageName.substr(0, room));
        }
        // Records use the frame's place in the whole stack, not a running number, and decimal
        // offsets: frame 2 at offset 4096 gives "2,4096," and the image UUID. Frames past the
        // limit are counted but not written, so they do not change the hash.
        if (records < kMaxFrameListRecords) {
            if (records > 0) text.Char(';');
            text.UDec(i).Char(',').UDec(frame.offsetInImage).Char(',').Text(frame.imageUuid);
        }
        ++records;
    }
    char id[kCrashMd5HexBytes];
    // Other frames influence the hash only by shifting the index of the module frames; stacks
    // without a module frame hash the empty text and share one id.
    CrashMd5Hex(text.Collected(), id);
    match->stackId.assign(id, kCrashMd5HexBytes - 1);
    return text.Collected().size();
}

bool WriteCrashReport(const CrashReportInput& input, const CrashFileRecord& record) {
    // Claimed before the open, so a refused call cannot truncate a report still being written.
    ReportBusyScope busy;
    if (!busy.owned()) {
        CRASH_LOG(kCrashLogError, "crash report refused: another report is being written");
        return false;
    }
    if (input.match == nullptr || record.filePath.empty()) {
        CRASH_LOG(kCrashLogError, "crash report refused: no stack match or no report path");
        return false;
    }
    // O_TRUNC discards an earlier report at this path, and O_CLOEXEC keeps the descriptor out of
    // programs started meanwhile.
    ReportFd fd(open(record.filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        CRASH_LOG(kCrashLogError, "cannot open crash report %s: errno %d", record.filePath.c_str(),
                  errno);
        return false;
    }
    // Checked after the open, so in this case an empty file remains at the path.
    if (input.threads == nullptr || input.threadCount == 0) {
        CRASH_LOG(kCrashLogError, "crash report %s left empty: no threads",
                  record.fileName.c_str());
        return false;
    }

    ReportScratch& s = g_report_scratch;
    // Declared after fd and so destroyed before it: the writer is gone by the time the descriptor
    // closes.
    CrashTextWriter out(fd.get(), s.buffer, sizeof(s.buffer));
    WriteReportHeader(out, input, s);
    WriteReportException(out, input);
    if (!input.extraInfo.empty()) out.Text(input.extraInfo).LineBreak();
    out.Text("Last Exception Backtrace:").LineBreak();
    out.Text(input.crashedFrames).LineBreak();
    WriteReportThreads(out, input);
    out.Text("Binary Images:").LineBreak();
    if (input.writeBinaryImages != nullptr) {
        input.writeBinaryImages(out, input.writerContext);
    } else {
        out.Text(input.binaryImages);
    }
    out.LineBreak();
    WriteReportStats(out, input);
    WriteReportUserInfo(out, input, record, s);
    out.Text(kCrashInfoEndFlag).Text("\n").LineBreak();
    // The log ring is given the descriptor itself, not out, and the blank line follows only when
    // DumpToFd returns true.
    if (umb_logger::LogRing::Instance().DumpToFd(fd.get(), kReportLogHistoryHeader)) {
        out.LineBreak();
    }
    out.Text(kAllInfoEndFlag).Text("\n").LineBreak();
    return true;
}

}  // namespace umb_crash

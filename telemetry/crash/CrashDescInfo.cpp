/*
 * Builds the record of one crash and turns its description into a bar-separated line and back.
 * MakeCrashDescInfo gathers the report file, the stack match and the launch time;
 * FormatCrashDescLine writes them in a fixed order, and ParseCrashDescContent cuts a line at its
 * bars and hands each piece to CrashDescApplyField by position. Writer and reader are tied by that
 * order alone, as the line carries no field names. A failed parse returns a status and message
 * with an empty description, never a half-filled one.
 */
#include "telemetry/crash/CrashDescInfo.h"

#include <charconv>
#include <cstring>
#include <utility>

#include "engine/base/FileUtils.h"
#include "telemetry/crash/CrashFiles.h"
#include "telemetry/crash/CrashLog.h"

namespace umb_crash {
namespace {

// Appends to a fixed buffer without allocating; remembers an overflow.
class CrashDescAppender {
  public:
    CrashDescAppender(char* out, size_t capacity) : out_(out), capacity_(capacity) {}
    // Copies all of the bytes or none. The overflow sticks, so a short field cannot slip in after
    // a longer one was dropped and shift the positions the reader relies on.
    void Bytes(const char* data, size_t size) {
        // used_ never exceeds capacity_, so the subtraction cannot wrap; used_ + size could.
        if (overflow_ || size > capacity_ - used_) {
            overflow_ = true;
            return;
        }
        memcpy(out_ + used_, data, size);
        used_ += size;
    }
    void Field(const std::string& text) {
        Bytes(text.data(), text.size());
        Bytes("|", 1);
    }
    // Makes the decimal text by hand in a local array, without allocating. 24 bytes suffice: the
    // longest 64-bit value has 19 digits and a sign.
    void Field(int64_t value) {
        char digits[24];
        size_t n = 0;
        const bool negative = value < 0;
        // Negating as unsigned is defined for the lowest int64_t too, where -value would overflow.
        uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : value;
        // Runs at least once, so 0 gives "0" and not an empty field, which the parser would
        // refuse.
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative) digits[n++] = '-';
        // Digits came out lowest first: -42 is stored as "24-" and turned round to "-42".
        for (size_t i = 0; i < n / 2; ++i) std::swap(digits[i], digits[n - 1 - i]);
        Bytes(digits, n);
        Bytes("|", 1);
    }
    // An overflow gives 0, so a cut line is not mistaken for a whole one.
    size_t Length() const { return overflow_ ? 0 : used_; }

  private:
    char* out_;
    size_t capacity_;
    size_t used_ = 0;
    bool overflow_ = false;
};

// An optional minus followed by digits. Empty text and a lone "-" pass as well, so callers must
// deal with those two.
bool CrashDescIsNumberText(std::string_view text) {
    size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

template <typename T>
bool CrashDescReadNumber(std::string_view text, T* out) {
    // A lone "-" gets past this test but from_chars finds no digits in it and fails.
    if (text.empty() || !CrashDescIsNumberText(text)) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    // Also refuses values that do not fit T: "2147483648" is number text but fails for int32_t.
    return ec == std::errc() && end == text.data() + text.size();
}

CrashDescParse CrashDescFailure(CrashDescStatus status, std::string message) {
    CrashDescParse parse;
    parse.status = status;
    parse.message = std::move(message);
    return parse;
}

// Applies field `index`; a non-empty result is the failure.
CrashDescParse CrashDescApplyField(size_t index, std::string_view value, CrashDescInfo& info) {
    const std::string text(value);
    auto bad_int = [&](int32_t* slot, CrashDescStatus status, const char* name) {
        // A default CrashDescParse has status kOk, which the caller takes as "field accepted".
        if (CrashDescReadNumber(value, slot)) return CrashDescParse{};
        return CrashDescFailure(status, std::string("parseCrashDescContent failed: ") + name + "(" +
                                            text + ") is invalid");
    };
    switch (index) {
        case 0:
            info.crashModule = text;
            break;
        case 1: {
            // Used just to check that the number fits; info keeps the text as given, leading zeros
            // included.
            int64_t seconds = 0;
            // "-" alone reads as 0; other number text must fit 64 bits.
            if (!CrashDescIsNumberText(value) ||
                (value != "-" && !CrashDescReadNumber(value, &seconds))) {
                return CrashDescFailure(
                    CrashDescStatus::kBadCrashTime,
                    "parseCrashDescContent failed: crashTime(" + text + ") is invalide");
            }
            info.crashTime = text;
            break;
        }
        case 2:
            if (!CrashDescReadNumber(value, &info.crashType)) {
                return CrashDescFailure(
                    CrashDescStatus::kBadCrashType,
                    "parseCrashDescContent failed: crashType(" + text + ") is invalide");
            }
            // 0 to kCrashTypeMax are accepted, both ends included. A number outside gets its own
            // status, apart from text that is no number.
            if (info.crashType < 0 || info.crashType > kCrashTypeMax) {
                return CrashDescFailure(
                    CrashDescStatus::kCrashTypeOverRange,
                    "parseCrashDescContent failed: crashType(" + text + ") is over range");
            }
            break;
        case 3:
            info.logName = text;
            break;
        case 4:
            info.logPath = text;
            break;
        case 5:
            // Compared as text, so "01" and "-0" are refused although they would read as numbers.
            if (value != "0" && value != "1") {
                return CrashDescFailure(
                    CrashDescStatus::kBadCaptureResult,
                    "parseCrashDescContent failed: captureResult(" + text + ") is invalid");
            }
            info.captureResult = value[0] - '0';
            break;
        case 6:
            info.crashId = text;
            break;
        case 7:
            return bad_int(&info.appFirstIndex, CrashDescStatus::kBadAppFirstIndex,
                           "appFirstIndex");
        case 8:
            return bad_int(&info.moduleFirstIndex, CrashDescStatus::kBadModuleFirstIndex,
                           "moduleFirstIndex");
        case 9:
            return bad_int(&info.stackDeep, CrashDescStatus::kBadStackDeep, "stackDeep");
        case 10:
            info.crashTag = text;
            break;
        case 11:
            info.crashMsg = text;
            break;
        case 12:
            info.stackId = text;
            break;
        case 13:
            info.launchTime = text;
            break;
        default:
            break;
    }
    return {};
}

}  // namespace

// The name is kept even when it is not plain, but filePath and crashId stay empty; a description
// made from such a record then fails CrashDescInfo::IsValid.
CrashFileRecord::CrashFileRecord(std::string name, uint64_t crash_time)
    : fileName(std::move(name)), crashTime(crash_time) {
    const bool plain = !fileName.empty() && !avbase::util::IsDotEntry(fileName) &&
                       fileName.find('/') == std::string::npos &&
                       fileName.find('\0') == std::string::npos;
    if (!plain) return;
    filePath = logsPath(fileName);
    // The id depends on the full path, not the name alone. ParseCrashDescContent hashes logPath
    // the same way for six-field lines, so both must use the same hash for ids to agree.
    crashId = Md5Text(filePath);
}

CrashFileRecord CrashFileRecord::FromName(const std::string& name) {
    return CrashFileRecord(name, CrashTimeFromFileName(name));
}

CrashFileRecord CrashFileRecord::ForNewCrash(uint64_t crash_time) {
    return CrashFileRecord(makeCrashFileName(crash_time), crash_time);
}

// Allocates strings, unlike the buffer form of FormatCrashDescLine. With a null match the stack
// fields keep their defaults: both indices -1, depth 0, texts empty.
CrashDescInfo MakeCrashDescInfo(const CrashFileRecord& record, int32_t crash_type,
                                const std::string& crash_module, const CrashStackMatch* match,
                                uint32_t capture_result) {
    CrashDescInfo info;
    info.crashModule = crash_module;
    info.crashTime = std::to_string(record.crashTime);
    info.crashType = crash_type;
    info.logName = record.fileName;
    info.logPath = record.filePath;
    info.captureResult = static_cast<int32_t>(capture_result);
    info.crashId = record.crashId;
    if (match) {
        info.appFirstIndex = match->appFirstIndex;
        info.moduleFirstIndex = match->moduleFirstIndex;
        info.stackDeep = match->stackDeep;
        info.crashTag = match->crashTag;
        info.crashMsg = match->crashMsg;
        info.stackId = match->stackId;
    }
    // Milliseconds are cut, not rounded, to seconds: 1999 gives "1".
    info.launchTime = std::to_string(GetLaunchTimeMs() / 1000);
    return info;
}

// The order here must match the case numbers in CrashDescApplyField. The shorter layouts are
// prefixes of this one, so moving or inserting a field would break the reading of lines already
// written.
size_t FormatCrashDescLine(const CrashDescInfo& info, char* out, size_t capacity) {
    CrashDescAppender line(out, capacity);
    line.Field(info.crashModule);
    line.Field(info.crashTime);
    line.Field(info.crashType);
    line.Field(info.logName);
    line.Field(info.logPath);
    line.Field(info.captureResult);
    line.Field(info.crashId);
    line.Field(info.appFirstIndex);
    line.Field(info.moduleFirstIndex);
    line.Field(info.stackDeep);
    line.Field(info.crashTag);
    line.Field(info.crashMsg);
    line.Field(info.stackId);
    line.Field(info.launchTime);
    return line.Length();
}

std::string FormatCrashDescLine(const CrashDescInfo& info) {
    // 24 bytes per field cover its bar and any int32_t, which needs at most 11 characters. With
    // the text lengths added below, the buffer form cannot run out of room.
    size_t size = kCrashDescFieldCount * 24;
    for (const std::string* s :
         {&info.crashModule, &info.crashTime, &info.logName, &info.logPath, &info.crashId,
          &info.crashTag, &info.crashMsg, &info.stackId, &info.launchTime}) {
        size += s->size();
    }
    std::string out(size, '\0');
    // Cuts the buffer down from the estimate to the length written.
    out.resize(FormatCrashDescLine(info, out.data(), out.size()));
    return out;
}

CrashDescParse ParseCrashDescContent(std::string_view content) {
    if (content.find('\0') != std::string_view::npos) {
        return CrashDescFailure(CrashDescStatus::kBadBytes,
                                "parseCrashDescContent failed: content holds a NUL byte");
    }
    CrashDescInfo info;
    size_t count = 0;
    size_t start = 0;
    // A field counts only once its closing bar is found: "a|b" yields the single field "a".
    for (size_t bar = content.find('|'); bar != std::string_view::npos;
         start = bar + 1, bar = content.find('|', start)) {
        // Tested before the field is applied, so the fifteenth bar ends the parse and
        // CrashDescApplyField sees indices 0 to 13.
        if (count >= kCrashDescFieldCount) {
            return CrashDescFailure(CrashDescStatus::kTooManyFields,
                                    "parseCrashDescContent failed: more than " +
                                        std::to_string(kCrashDescFieldCount) + " fields");
        }
        const std::string_view value = content.substr(start, bar - start);
        if (value.empty()) {
            return CrashDescFailure(CrashDescStatus::kEmptyField,
                                    "parseCrashDescContent failed: value(index=" +
                                        std::to_string(count) + ") is empty");
        }
        CrashDescParse failure = CrashDescApplyField(count, value, info);
        if (failure.status != CrashDescStatus::kOk) return failure;
        ++count;
    }
    bool id_made = false;
    // Six fields end at captureResult, so the id is made from the log path just read.
    if (count == 6) {
        info.crashId = Md5Text(info.logPath);
        id_made = true;
    }
    // The layouts reckoned as one figure: 6 + made id, 7 + missing stack part, 13 + missing
    // launch time, or all 14 fields.
    const size_t reckoned = count + (id_made ? 1 : 0) + (info.stackId.empty() ? 6 : 0) +
                            (info.launchTime.empty() ? 1 : 0);
    // Accepts just 6, 7, 13 and 14 fields. Six reckon as 6 + 1 + 6 + 1 = 14 and thirteen as 13 + 1
    // = 14, while eight give 8 + 6 + 1 = 15 and an empty text 0 + 6 + 1 = 7. The message shows
    // this figure, not the plain field count.
    if (reckoned != kCrashDescFieldCount) {
        return CrashDescFailure(CrashDescStatus::kLayoutMismatch,
                                "parseCrashDescContent failed: index(" + std::to_string(reckoned) +
                                    ") not macthed(" + std::to_string(kCrashDescFieldCount) + ")");
    }
    CrashDescParse parse;
    parse.info = std::move(info);
    return parse;
}

}  // namespace umb_crash

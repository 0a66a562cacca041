/*
 * Picks the crash diagnostics that concern one library out of a JSON text and hands each to a sink
 * as JSON of its own. checkCrash first refuses the whole input on a missing library name,
 * excessive nesting, a parse error or a root that is no array. It then walks payloads and
 * diagnostics, lets DiagnosticMatches decide on each, and writes the matches out again. The
 * nesting scan has to precede this work because writing a value recurses once per level. Parsed
 * data lives just for the call.
 */
#include "telemetry/crash/DiagnosticPayloadCapture.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <utility>

#include "telemetry/crash/CrashLog.h"
#include "telemetry/crash/CrashStat.h"

namespace umb_crash {

namespace {

constexpr int kDiagnosticMaxDepth = 256;

// Nesting depth of JSON text, strings skipped; stops counting past the limit.
int DiagnosticNestingDepth(std::string_view text) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped character, so that \" does not end the string and expose
                // brackets inside it.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
            if (deepest > kDiagnosticMaxDepth) return deepest;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// Whether the first attributed stack of `diagnostic` has `library` among its root frames.
bool DiagnosticMatches(const rapidjson::Value& diagnostic, std::string_view library) {
    if (!diagnostic.IsObject()) return false;
    const auto tree = diagnostic.FindMember("callStackTree");
    if (tree == diagnostic.MemberEnd() || !tree->value.IsObject()) {
        CRASH_LOG(kCrashLogNotice, "callStackTree not dict");
        return false;
    }
    const auto stacks = tree->value.FindMember("callStacks");
    if (stacks == tree->value.MemberEnd() || !stacks->value.IsArray()) {
        CRASH_LOG(kCrashLogNotice, "callStacks not array");
        return false;
    }
    // Points into the caller's document, which outlives this call.
    const rapidjson::Value* roots = nullptr;
    for (const rapidjson::Value& stack : stacks->value.GetArray()) {
        if (!stack.IsObject()) {
            CRASH_LOG(kCrashLogNotice, "stackInfo not dict");
            continue;
        }
        const auto attributed = stack.FindMember("threadAttributed");
        if (attributed == stack.MemberEnd() ||
            !(attributed->value.IsNumber() || attributed->value.IsBool())) {
            CRASH_LOG(kCrashLogNotice, "threadAttributed not bool");
            continue;
        }
        // The flag may be a JSON boolean or a number; 1 counts as attributed, 0 does not.
        const bool is_attributed = attributed->value.IsBool() ? attributed->value.GetBool()
                                                              : attributed->value.GetDouble() != 0;
        if (!is_attributed) continue;
        const auto frames = stack.FindMember("callStackRootFrames");
        if (frames == stack.MemberEnd() || !frames->value.IsArray()) {
            CRASH_LOG(kCrashLogNotice, "callStackRootFrames not array");
            continue;
        }
        roots = &frames->value;
        // The first attributed stack with a frame array decides alone. Later stacks are not looked
        // at, even if they name the library.
        break;
    }
    if (roots == nullptr) return false;
    for (const rapidjson::Value& frame : roots->GetArray()) {
        if (!frame.IsObject()) {
            CRASH_LOG(kCrashLogNotice, "frame not dict");
            continue;
        }
        const auto name = frame.FindMember("binaryName");
        if (name == frame.MemberEnd() || !name->value.IsString()) {
            CRASH_LOG(kCrashLogNotice, "binaryName not string");
            continue;
        }
        // Compares the whole name, case included: "libfoo" does not match "libfoo.so". Frames
        // nested below the root frames are not searched.
        if (std::string_view(name->value.GetString(), name->value.GetStringLength()) == library) {
            return true;
        }
    }
    return false;
}

}  // namespace

TesqoDiagnosticSubscriber::TesqoDiagnosticSubscriber(std::string libraryName, EventSink sink)
    : library_name_(std::move(libraryName)), sink_(std::move(sink)) {
    // Calling an empty std::function throws, so the default is put in here and checkCrash can call
    // the sink without a test.
    if (!sink_)
        sink_ = [](const std::string& json, bool notify) {
            CrashStat::SendMetricEvent(json, notify);
        };
    CRASH_LOG(kCrashLogInfo, "Current library name: %s", library_name_.c_str());
}

size_t TesqoDiagnosticSubscriber::checkCrash(std::string_view payloads, bool fromNotify) const {
    if (library_name_.empty()) {
        CRASH_LOG(kCrashLogError, "No library name!");
        return 0;
    }
    if (DiagnosticNestingDepth(payloads) > kDiagnosticMaxDepth) {
        CRASH_LOG(kCrashLogError, "diagnostic payloads nested too deep, %zu bytes refused",
                  payloads.size());
        return 0;
    }
    rapidjson::Document document;
    // The iterative flag keeps the parser itself from recursing on nested input, and passing the
    // length means the view needs no terminating NUL.
    document.Parse<rapidjson::kParseIterativeFlag>(payloads.data(), payloads.size());
    if (document.HasParseError()) {
        CRASH_LOG(kCrashLogError, "diagnostic payloads are not JSON (%u at %zu)",
                  static_cast<unsigned>(document.GetParseError()), document.GetErrorOffset());
        return 0;
    }
    if (!document.IsArray()) {
        CRASH_LOG(kCrashLogNotice, "diagnostic payloads not array");
        return 0;
    }
    size_t sent = 0;
    for (const rapidjson::Value& payload : document.GetArray()) {
        if (!payload.IsObject()) continue;
        const auto diagnostics = payload.FindMember("crashDiagnostics");
        if (diagnostics == payload.MemberEnd() || !diagnostics->value.IsArray()) continue;
        for (const rapidjson::Value& diagnostic : diagnostics->value.GetArray()) {
            if (!DiagnosticMatches(diagnostic, library_name_)) {
                CRASH_LOG(kCrashLogDetail, "Got crash but not target library, curLibraryName:%s",
                          library_name_.c_str());
                continue;
            }
            // A fresh buffer for each diagnostic; a shared one would run the texts together.
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            // A refused value would leave cut-off text in the buffer, so that diagnostic is
            // neither sent nor counted.
            if (!diagnostic.Accept(writer)) continue;
            sink_(std::string(buffer.GetString(), buffer.GetSize()), fromNotify);
            ++sent;
        }
    }
    return sent;
}

// The error text is left untouched, as there is no failure to describe.
bool DiagnosticPayloadCapture::Setup(std::string&) {
    return true;
}

}  // namespace umb_crash

/*
 * Reads a paster package's JSON into a record and works out the path of each picture its frames
 * use. The text is parsed into a document, the known keys are collected into an array indexed by
 * Key, and one JsonFieldReader converts them, holding any failure until it is tested. Frames and
 * sections are read only after the plain fields have passed, and pictures are looked up only after
 * the whole JSON has. Each failure is logged and drops the record, so a caller gets a complete one
 * or null.
 */
#include "engine/tools/PasterConfig.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "engine/core/log/UmbLog.h"
#include "engine/tools/JsonFieldReader.h"
#include "engine/tools/PackageFile.h"
#include "engine/tools/PackageMember.h"

namespace zerivo {
namespace {

constexpr const char* kPasterConfigTag = "PasterConfig";

#define PASTER_LOG(...) \
    UMB_LOG(umb_logger::kLevelWarning, umb_logger::kModuleFramework, kPasterConfigTag, __VA_ARGS__)

using detail::JsonFieldReader;
using detail::JsonValue;

// Each value is the position of its name in kKeys and of its member in the collected array: kDu is
// 2 and kKeys[2] is "du". A new key has to go into both lists at the same place, or the fields
// after it read each other's members.
enum Key : size_t {
    kPid,
    kFid,
    kDu,
    kType,
    kX,
    kY,
    kW,
    kH,
    kA,
    kFx,
    kFy,
    kFw,
    kFh,
    kN,
    kC,
    kPExtend,
    kExtendSection,
    kTLeft,
    kTTop,
    kTWidth,
    kTHeight,
    kTBegin,
    kTEnd,
    kPText,
    kTFont,
    kTAngle,
    kTR,
    kTG,
    kTB,
    kStrokeR,
    kStrokeG,
    kStrokeB,
    kStrokeWidth,
    kFrameArry,
    kTimeArry,
    kKeyCount
};

// The size comes from kKeyCount, so one name too many does not compile, but one too few does and
// leaves an empty name at the end.
constexpr std::array<std::string_view, kKeyCount> kKeys = {"pid",
                                                           "fid",
                                                           "du",
                                                           "type",
                                                           "x",
                                                           "y",
                                                           "w",
                                                           "h",
                                                           "a",
                                                           "fx",
                                                           "fy",
                                                           "fw",
                                                           "fh",
                                                           "n",
                                                           "c",
                                                           "pExtend",
                                                           "extendSection",
                                                           "tLeft",
                                                           "tTop",
                                                           "tWidth",
                                                           "tHeight",
                                                           "tBegin",
                                                           "tEnd",
                                                           "pText",
                                                           "tFont",
                                                           "tAngle",
                                                           "tR",
                                                           "tG",
                                                           "tB",
                                                           "strokeR",
                                                           "strokeG",
                                                           "strokeB",
                                                           "strokeWidth",
                                                           "frameArry",
                                                           "timeArry"};

// Fills framePictures and frameTimes in step, so the same index in both describes the same frame.
// An element is appended only after both its fields have passed, and the first bad element ends
// the loop with the failure kept in the reader.
void ReadFrames(const JsonValue& frames, JsonFieldReader& in, PasterConfig& config) {
    config.framePictures.reserve(frames.Size());
    config.frameTimes.reserve(frames.Size());
    for (const auto& element : frames.GetArray()) {
        if (!element.IsObject()) return in.Fail("frameArry", "element not an object");
        const auto f = detail::CollectMembers<2>(element, {"time", "pic"});
        int64_t time = 0;
        int32_t pic = 0;
        // The three factors multiply to 1,000,000, from seconds to microseconds, so 0.5 is stored
        // as 500000.
        in.ScaledToInt64(f[0], "frameArry.time", 1000.0f, 1000.0f, 1.0f, time);
        in.Int32(f[1], "frameArry.pic", pic);
        if (pic < 0) in.Fail("frameArry.pic", "negative picture number");
        if (!in.ok()) return;
        config.frameTimes.push_back(time);
        config.framePictures.push_back(pic);
    }
}

// Appends the sections in file order, which matters later: the last one can supply the duration of
// the whole animation.
void ReadSections(const JsonValue& sections, JsonFieldReader& in, PasterConfig& config) {
    config.timeSections.reserve(sections.Size());
    for (const auto& element : sections.GetArray()) {
        if (!element.IsObject()) return in.Fail("timeArry", "element not an object");
        // The indexes of f follow this list of names, so "shrink" is f[2] and is handled after the
        // four times.
        const auto f = detail::CollectMembers<5>(
            element, {"beginTime", "endTime", "shrink", "minTime", "maxTime"});
        PasterTimeSection s;
        in.ScaledToInt64(f[0], "timeArry.beginTime", 1000.0f, 1000.0f, 1.0f, s.begin);
        in.ScaledToInt64(f[1], "timeArry.endTime", 1000.0f, 1000.0f, 1.0f, s.end);
        in.ScaledToInt64(f[3], "timeArry.minTime", 1000.0f, 1000.0f, 1.0f, s.minimum);
        in.ScaledToInt64(f[4], "timeArry.maxTime", 1000.0f, 1000.0f, 1.0f, s.maximum);
        // An absent "shrink" keeps the default false.
        if (const JsonValue* shrink = f[2]) {
            // Only a non-zero integer sets the flag; the literals true and false do not.
            if (shrink->IsInt64()) {
                s.shrink = shrink->GetInt64() != 0;
            } else if (shrink->IsUint64()) {
                // Reached only by integers above the signed 64-bit range, which cannot be zero.
                s.shrink = true;
            } else if (!shrink->IsBool()) {
                // A number written as 1.0 is held as a double and so fails here, as do strings and
                // null.
                in.Fail("timeArry.shrink", "not an integer");
            }
        }
        if (!in.ok()) return;
        config.timeSections.push_back(s);
    }
}

}  // namespace

// Runs in stages, each relying on the one before: file, document, plain fields, arrays, picture
// paths, and last the fallback duration.
std::unique_ptr<PasterConfig> ParsePasterConfig(const char* folder) {
    if (folder == nullptr) {
        PASTER_LOG("config dir nullptr");
        return nullptr;
    }
    const std::string path = std::string(folder) + "/config.json";
    detail::PackageFile file(folder, "config.json");
    if (file.status() != detail::PackageFile::Status::kOk) {
        PASTER_LOG("%s %s", path.c_str(), detail::PackageFileStatusText(file.status()));
        return nullptr;
    }
    rapidjson::Document doc;
    detail::ParseJsonText(file.text(), doc);
    // Valid JSON whose root is, say, an array also ends here, and is then logged with parse error
    // 0.
    if (doc.HasParseError() || !doc.IsObject()) {
        PASTER_LOG("%s is not an object (parse error %d at offset %zu)", path.c_str(),
                   static_cast<int>(doc.GetParseError()), doc.GetErrorOffset());
        return nullptr;
    }

    // The entries point to values of doc, so doc has to outlive their use; the entry of an absent
    // key is null.
    const auto k = detail::CollectMembers(doc, kKeys);
    // Until the final return the record belongs to this function, so each early return frees
    // whatever was filled.
    auto config = std::make_unique<PasterConfig>();
    PasterConfig& c = *config;
    JsonFieldReader in;
    // The reads from here on are not checked one by one. The reader remembers a failure, and the
    // in.ok() tests further down act on it.
    in.Int32(k[kPid], "pid", c.pid);
    in.Int32(k[kFid], "fid", c.fid);
    in.ScaledToInt64(k[kDu], "du", 1000000.0f, 1.0f, 1.0f, c.du);
    in.Int32(k[kType], "type", c.type);
    in.Float(k[kX], "x", c.x);
    in.Float(k[kY], "y", c.y);
    in.Float(k[kW], "w", c.w);
    in.Float(k[kH], "h", c.h);
    in.Float(k[kA], "a", c.a);
    in.Float(k[kFx], "fx", c.fx);
    in.Float(k[kFy], "fy", c.fy);
    in.Float(k[kFw], "fw", c.fw);
    in.Float(k[kFh], "fh", c.fh);
    // "n" is the one plain field that must be present, because the picture names are built from
    // it.
    if (in.Require(k[kN], "n")) in.String(k[kN], "n", c.n);
    in.Float(k[kC], "c", c.c);
    in.Int32(k[kPExtend], "pExtend", c.pExtend);
    in.Int32(k[kExtendSection], "extendSection", c.extendSection);
    in.Float(k[kTLeft], "tLeft", c.tLeft);
    in.Float(k[kTTop], "tTop", c.tTop);
    in.Float(k[kTWidth], "tWidth", c.tWidth);
    in.Float(k[kTHeight], "tHeight", c.tHeight);
    in.ScaledToInt64(k[kTBegin], "tBegin", 1000000.0f, 1.0f, 1.0f, c.tBegin);
    in.ScaledToInt64(k[kTEnd], "tEnd", 1000000.0f, 1.0f, 1.0f, c.tEnd);
    in.String(k[kPText], "pText", c.pText);
    in.String(k[kTFont], "tFont", c.tFont);
    in.Float(k[kTAngle], "tAngle", c.tAngle);
    in.Float(k[kTR], "tR", c.tR);
    in.Float(k[kTG], "tG", c.tG);
    in.Float(k[kTB], "tB", c.tB);
    in.Float(k[kStrokeR], "strokeR", c.strokeR);
    in.Float(k[kStrokeG], "strokeG", c.strokeG);
    in.Float(k[kStrokeB], "strokeB", c.strokeB);
    in.Float(k[kStrokeWidth], "strokeWidth", c.strokeWidth);
    // Checking the prefix is enough for the full names: a non-negative number and ".png" add no
    // separator and no NUL byte, and they keep the last segment from being "..". With "frames/p"
    // and picture 7 the name is "frames/p7.png".
    if (in.ok() && !detail::IsNameInsidePackage(c.n)) in.Fail("n", "leads outside the package");

    const JsonValue* frames = k[kFrameArry];
    const JsonValue* sections = k[kTimeArry];
    // Once both checks have passed, in.ok() also means that both pointers are non-null arrays,
    // which the dereferences below depend on. Testing in.ok() first keeps an earlier failure as
    // the one reported.
    if (in.ok() && (frames == nullptr || !frames->IsArray())) in.Fail("frameArry", "not an array");
    if (in.ok() && (sections == nullptr || !sections->IsArray()))
        in.Fail("timeArry", "not an array");
    if (in.ok()) ReadFrames(*frames, in, c);
    if (in.ok()) ReadSections(*sections, in, c);
    if (!in.ok()) {
        PASTER_LOG("%s: key %s %s", path.c_str(), in.failed_key(), in.why());
        return nullptr;
    }

    // Works on a copy, since framePictures must keep the playing order and its repeats. Frames 3,
    // 1, 3 give the pictures 1, 3, so each file is opened once and picture 3 has its path at index
    // 1: the index is the rank among the distinct numbers, not the picture number.
    std::vector<int32_t> pictures = c.framePictures;
    std::sort(pictures.begin(), pictures.end());
    pictures.erase(std::unique(pictures.begin(), pictures.end()), pictures.end());
    c.picturePaths.reserve(pictures.size());
    for (const int32_t pic : pictures) {
        const std::string name = c.n + std::to_string(pic) + ".png";
        // A missing picture is the renderer's to report; one that leaves or is no file is not.
        const auto member = detail::PackageMember::Open(folder, name);
        if (!member->ok() && member->status() != detail::PackageMember::Status::kMissing) {
            PASTER_LOG("%s: picture %s %s", path.c_str(), name.c_str(),
                       detail::PackageMemberStatusText(member->status()));
            return nullptr;
        }
        // Only the path is kept. The member goes away at the end of each pass and its descriptor
        // with it, so a long animation does not pile up open files.
        c.picturePaths.push_back(member->ok() ? member->path() : std::string(folder) + "/" + name);
    }

    // Has to follow ReadSections. A zero or negative duration takes the end of the last section in
    // file order, not the largest end: sections ending at 800000 and 1500000 give 1500000. Without
    // sections it stays as read.
    if (c.du < 1 && !c.timeSections.empty()) c.du = c.timeSections.back().end;
    // std::clock counts processor time used by the process, so differences between two such values
    // are not elapsed time.
    c.loadTime = std::clock();
    return config;
}

}  // namespace zerivo

/*
 * Reads an MV template's config.json into an MvEffectConfig, or logs the reason and gives null.
 * ParseMvEffectConfig parses the text, collects the root members and hands each object list to its
 * own Read function. These share one MvReader, whose JsonFieldReader holds the first failure and
 * is tested between steps. The frame rate must be set before the lists are read, since frame
 * counts are divided by it. Effects are finally reordered so that inputs come before their users.
 * A recorded failure discards the whole config, so the helpers may leave it half filled.
 */
#include "engine/tools/MvEffectConfig.h"

#include <rapidjson/document.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <string_view>

#include "engine/core/log/UmbLog.h"
#include "engine/tools/JsonFieldReader.h"
#include "engine/tools/PackageFile.h"

namespace zerivo {
namespace {

constexpr const char* kMvEffectConfigTag = "ObCore-RCE-Dev";

#define MV_LOG(...)                                                                      \
    UMB_LOG(umb_logger::kLevelWarning, umb_logger::kModuleFramework, kMvEffectConfigTag, \
            __VA_ARGS__)

using detail::JsonFieldReader;
using detail::JsonValue;

// Reads the fields shared by every conversion of frame counts.
class MvReader {
  public:
    MvReader(std::string folder, MvEffectConfig& config)
        : folder_(std::move(folder)), config_(config) {}

    // Public because the Read functions convert plain fields through it directly; it carries the
    // one failure state of the whole read.
    JsonFieldReader in;
    // The divisor for Frames. ParseMvEffectConfig replaces it with the file's rate before any list
    // is read.
    float fps = 30.0f;

    // Frame count to microseconds: 45 frames at 30 fps give 45 × 1000000 / 30 = 1500000. The
    // second factor of 1 changes nothing.
    void Frames(const JsonValue* value, const char* key, int64_t& out) {
        in.ScaledToInt64(value, key, 1000000.0f, 1.0f, fps, out);
    }
    // The name of a file of the package.
    void PackageName(const JsonValue* value, const char* key, std::string& out) {
        in.String(value, key, out);
        // Skipped after a failure, so no file is opened once the read is lost.
        if (in.ok()) Member(out, key);
    }
    // A named file must stay inside the folder; when it exists it is opened (once per name).
    void Member(const std::string& name, const char* key);
    void RequiredString(const JsonValue* value, const char* key, std::string& out) {
        if (in.Require(value, key)) in.String(value, key, out);
    }
    // An object element of an array; anything else fails the read.
    bool Object(const JsonValue& value, const char* key) {
        if (value.IsObject()) return true;
        in.Fail(key, "element not an object");
        return false;
    }
    // An optional array: absent gives null, another type fails the read.
    const JsonValue* Array(const JsonValue* value, const char* key) {
        if (value == nullptr) return nullptr;
        if (value->IsArray()) return value;
        in.Fail(key, "not an array");
        return nullptr;
    }
    void Alpha(const JsonValue* value, float& out);
    // The name of the member that failed the read, if one did.
    const std::string& refused_member() const { return refused_member_; }

  private:
    const std::string folder_;
    // Held by reference, so the config must outlive the reader; Member adds the opened files to
    // it.
    MvEffectConfig& config_;
    std::string refused_member_;
};

void MvReader::Member(const std::string& name, const char* key) {
    // The name is checked before anything is opened, so a refused path never reaches the file
    // system through Open.
    if (!detail::IsNameInsidePackage(name)) return in.Fail(key, "leads outside the package");
    // An empty name opens nothing. A name already in members is not opened again, so fields naming
    // the same file share one entry.
    if (name.empty() || config_.members.count(name) != 0) return;
    auto member = detail::PackageMember::Open(folder_, name);
    switch (member->status()) {
        case detail::PackageMember::Status::kOk:
            config_.members.emplace(name, std::move(member));
            return;
        case detail::PackageMember::Status::kMissing:
            // Not a failure: the name stays in the config but gets no entry in members, which is
            // how a user of the config can tell.
            return;
        default:
            // Kept for the log line, because a key such as "filters.images" does not tell which of
            // several names was refused.
            refused_member_ = name;
            in.Fail(key, detail::PackageMemberStatusText(member->status()));
            return;
    }
}

// The file gives alpha as a percentage, stored as a fraction: "50", "50%" and 50.0 all become 0.5.
// Values outside 0 to 100 are not clamped.
void MvReader::Alpha(const JsonValue* value, float& out) {
    if (value == nullptr) return;
    if (value->IsString()) {
        // Leading numeric text counts, anything else reads 0.
        const std::string text(value->GetString(), value->GetStringLength());
        // strtod needs the terminated copy made above. It gives 0 for text without a leading
        // number, and infinity for an overflowing one, which FitsFloat refuses.
        const double d = std::strtod(text.c_str(), nullptr) / 100.0;
        if (!detail::FitsFloat(d)) return in.Fail("alpha", "out of range");
        out = static_cast<float>(d);
    } else if (value->IsDouble()) {
        const double d = value->GetDouble();
        if (!detail::FitsFloat(d)) return in.Fail("alpha", "out of range");
        out = static_cast<float>(d) / 100.0f;
    } else if (!value->IsNumber()) {
        in.Fail("alpha", "not a number or string");
    }
    // A JSON integer is ignored: the default stays.
}

// Appends one record per element. A record joins the config only after all its fields were read,
// so a refused one is never stored.
void ReadFilterEffects(const JsonValue& list, MvReader& r, MvEffectConfig& config) {
    for (const auto& element : list.GetArray()) {
        if (!r.Object(element, "filter_effects")) return;
        // Results come in the order of the keys listed here, so the f indexes below must change
        // together with this list.
        const auto f = detail::CollectMembers<3>(element, {"name", "start", "duration"});
        auto effect = std::make_unique<MvFilterEffect>();
        r.RequiredString(f[0], "filter_effects.name", effect->name);
        r.Frames(f[1], "filter_effects.start", effect->start);
        r.Frames(f[2], "filter_effects.duration", effect->duration);
        if (!r.in.ok()) return;
        config.filterEffects.push_back(std::move(effect));
    }
}

// The order is fixed by ReadAnimations, which uses k[0] to k[11] by position; moving a key here
// would feed its value to another field.
constexpr std::array<std::string_view, 12> kFrameKeys = {"track", "alpha", "a", "fw", "fh", "x",
                                                         "y",     "w",     "h", "cx", "cy", "t"};

void ReadAnimations(const JsonValue& list, MvReader& r, MvEffectConfig& config) {
    for (const auto& element : list.GetArray()) {
        if (!r.Object(element, "animations")) return;
        // The frames check that follows comes before the other fields are converted, so a bad
        // duration or missing name in an element without frames is not reported.
        const auto f = detail::CollectMembers<3>(element, {"frames", "duration", "name"});
        // An animation without a frame array ends the list; the ones before it stay.
        if (f[0] == nullptr || !f[0]->IsArray()) return;
        MvAnimation animation;
        r.in.Int32(f[1], "animations.duration", animation.duration);
        // An absent duration keeps the default of 15 and passes. The value is stored as the file
        // gives it, without the conversion to microseconds that "t" gets.
        if (animation.duration < 0) r.in.Fail("animations.duration", "negative");
        r.RequiredString(f[2], "animations.name", animation.name);
        animation.frames.reserve(f[0]->Size());
        for (const auto& item : f[0]->GetArray()) {
            // Testing ok() here stops at the first bad field of the animation or of the previous
            // frame; a failure in the last frame is caught after the loop.
            if (!r.in.ok() || !r.Object(item, "frames")) return;
            const auto k = detail::CollectMembers(item, kFrameKeys);
            MvAnimationFrame frame;
            r.RequiredString(k[0], "frames.track", frame.track);
            r.Alpha(k[1], frame.alpha);
            r.in.Float(k[2], "frames.a", frame.a);
            r.in.Float(k[3], "frames.fw", frame.fw);
            r.in.Float(k[4], "frames.fh", frame.fh);
            r.in.Float(k[5], "frames.x", frame.x);
            r.in.Float(k[6], "frames.y", frame.y);
            r.in.Float(k[7], "frames.w", frame.w);
            r.in.Float(k[8], "frames.h", frame.h);
            r.in.Float(k[9], "frames.cx", frame.cx);
            r.in.Float(k[10], "frames.cy", frame.cy);
            r.Frames(k[11], "frames.t", frame.t);
            animation.frames.push_back(std::move(frame));
        }
        if (!r.in.ok()) return;
        config.animations.push_back(std::move(animation));
    }
}

// Only the images are treated as package files. Fragment and vertex are kept as plain strings with
// no lookup, and vertex may be absent, leaving it empty.
void ReadFilters(const JsonValue& list, MvReader& r, MvEffectConfig& config) {
    for (const auto& element : list.GetArray()) {
        if (!r.Object(element, "filters")) return;
        const auto f = detail::CollectMembers<4>(element, {"images", "fragment", "name", "vertex"});
        auto filter = std::make_unique<MvShaderFilter>();
        if (const JsonValue* images = r.Array(f[0], "filters.images")) {
            for (const auto& image : images->GetArray()) {
                // The slot is added first and filled in place, so the images keep the order of the
                // file.
                filter->images.emplace_back();
                r.PackageName(&image, "filters.images", filter->images.back());
                if (!r.in.ok()) return;
            }
        }
        r.RequiredString(f[1], "filters.fragment", filter->fragment);
        r.RequiredString(f[2], "filters.name", filter->name);
        r.in.String(f[3], "filters.vertex", filter->vertex);
        if (!r.in.ok()) return;
        config.filters.push_back(std::move(filter));
    }
}

void ReadEffects(const JsonValue& list, MvReader& r,
                 std::vector<std::unique_ptr<MvEffectEntry>>& effects) {
    // The cap also bounds OrderEffects, whose work can grow with the square of the list: a chain
    // listed in reverse takes n(n + 1) / 2 turns, or 524800 for 1024 effects.
    if (list.Size() > kMaxMvEffects) return r.in.Fail("effects", "too many effects");
    for (const auto& element : list.GetArray()) {
        if (!r.Object(element, "effects")) return;
        const auto f =
            detail::CollectMembers<5>(element, {"src", "filterName", "video", "eid", "info"});
        auto effect = std::make_unique<MvEffectEntry>();
        r.in.String(f[0], "effects.src", effect->src);
        r.in.String(f[1], "effects.filterName", effect->filterName);
        // "main" is the edit's own video, not a file.
        r.in.String(f[2], "effects.video", effect->video);
        // An absent video leaves the string empty, for which Member opens nothing.
        if (r.in.ok() && effect->video != "main") r.Member(effect->video, "effects.video");
        r.in.Int32(f[3], "effects.eid", effect->eid);
        if (const JsonValue* info = f[4]) {
            if (!info->IsObject()) return r.in.Fail("effects.info", "not an object");
            const auto i = detail::CollectMembers<2>(*info, {"animation", "freeze"});
            // Created only when the file has "info", so a null pointer tells absence from an
            // object with neither key.
            effect->info = std::make_unique<MvEffectEntryInfo>();
            r.in.String(i[0], "info.animation", effect->info->animation);
            r.in.String(i[1], "info.freeze", effect->info->freeze);
        }
        if (!r.in.ok()) return;
        effects.push_back(std::move(effect));
    }
}

// Splits src at commas (a trailing comma adds no token) and reads each token as an integer: the
// leading numeric text counts, an empty or non-numeric token reads 0. False when a token does not
// fit in 32 bits.
bool SplitEids(const std::string& src, std::vector<int32_t>& eids) {
    // For "3, -4," the tokens are 3 and -4, and the last comma puts start at the end, which stops
    // the loop. "1,,2" gives 1, 0, 2 and "7x" gives 7. An empty src gives no eids.
    size_t start = 0;
    while (start < src.size()) {
        size_t end = src.find(',', start);
        if (end == std::string::npos) end = src.size();
        size_t i = start;
        while (i < end && std::isspace(static_cast<unsigned char>(src[i]))) ++i;
        bool negative = false;
        if (i < end && (src[i] == '+' || src[i] == '-')) negative = src[i++] == '-';
        int64_t value = 0;
        for (; i < end && src[i] >= '0' && src[i] <= '9'; ++i) {
            value = value * 10 + (src[i] - '0');
            // Testing at each digit keeps a long run of digits from overflowing int64. 2^31 itself
            // passes because -2147483648 is a valid eid.
            if (value > int64_t{1} << 31) return false;
        }
        value = negative ? -value : value;
        // Refuses 2147483648 without a minus sign, the one value the digit test lets through that
        // does not fit.
        if (value > INT32_MAX) return false;
        eids.push_back(static_cast<int32_t>(value));
        start = end + 1;
    }
    return true;
}

// Orders the effects so that each comes after the effects its src names: the first effect of the
// list is taken while it can be resolved, otherwise moved to the end. A full pass without progress
// (a cycle, or an eid no effect has) fails the read.
void OrderEffects(std::vector<std::unique_ptr<MvEffectEntry>>& effects, JsonFieldReader& in) {
    // Work state of one effect. The raw pointers in inputs stay valid while effects move between
    // vectors, since only the unique_ptr moves and the object stays where it is.
    struct Pending {
        std::unique_ptr<MvEffectEntry> effect;
        std::vector<int32_t> eids;
        size_t resolved = 0;  // eids found so far; the map only grows, so they stay found
        std::vector<const MvEffectEntry*> inputs;
    };
    // Sized once and addressed by index, so the queue moves indexes and not records.
    std::vector<Pending> pending(effects.size());
    std::deque<size_t> queue;
    for (size_t i = 0; i < effects.size(); ++i) {
        pending[i].effect = std::move(effects[i]);
        if (!SplitEids(pending[i].effect->src, pending[i].eids))
            return in.Fail("effects.src", "eid out of range");
        queue.push_back(i);
    }
    // The slots hold null pointers after the moves above; the list is refilled below in resolved
    // order. On failure it stays incomplete, and the caller drops the config.
    effects.clear();
    std::map<int32_t, const MvEffectEntry*> by_eid;
    size_t stalled = 0;
    // With A (eid 1, src "2") before B (eid 2, no src), A finds no eid 2 and goes to the back, B
    // is taken, then A resolves, giving B, A.
    while (!queue.empty()) {
        const size_t index = queue.front();
        queue.pop_front();
        Pending& p = pending[index];
        while (p.resolved < p.eids.size()) {
            const auto found = by_eid.find(p.eids[p.resolved]);
            if (found == by_eid.end()) break;
            p.inputs.push_back(found->second);
            ++p.resolved;
        }
        if (p.resolved < p.eids.size()) {
            queue.push_back(index);
            // The queue again holds every effect left, so reaching its size means each was tried
            // since the last success and none could be resolved. An effect naming its own eid ends
            // here too.
            if (++stalled >= queue.size())
                return in.Fail("effects.src", "inputs form a cycle or name a missing eid");
            continue;
        }
        stalled = 0;
        // Only direct inputs count, not the inputs of inputs, and "mp4" may stand anywhere in the
        // name. An eid repeated in src adds its video twice.
        for (const MvEffectEntry* input : p.inputs)
            if (input->video.find("mp4") != std::string::npos)
                p.effect->videos.push_back(input->video);
        // Must come before the move below, which leaves p.effect null. If two effects share an
        // eid, the later one taken replaces the entry for lookups from then on.
        by_eid[p.effect->eid] = p.effect.get();
        effects.push_back(std::move(p.effect));
    }
}

// Indexes into the array collected from kRootKeys, so both lists must keep the same order;
// kRootKeyCount has to stay last because it gives the size.
enum RootKey : size_t {
    kMusic,
    kSound,
    kFps,
    kFilterEffects,
    kAnimations,
    kFilters,
    kEffects,
    kTime,
    kRootKeyCount
};
constexpr std::array<std::string_view, kRootKeyCount> kRootKeys = {
    "music", "sound", "fps", "filter_effects", "animations", "filters", "effects", "time"};

}  // namespace

std::unique_ptr<MvEffectConfig> ParseMvEffectConfig(const char* folder) {
    if (folder == nullptr) {
        MV_LOG("config dir nullptr");
        return nullptr;
    }
    const std::string path = std::string(folder) + "/config.json";
    detail::PackageFile file(folder, "config.json");
    if (file.status() != detail::PackageFile::Status::kOk) {
        MV_LOG("%s open failed (%s)", path.c_str(), detail::PackageFileStatusText(file.status()));
        return nullptr;
    }
    rapidjson::Document doc;
    detail::ParseJsonText(file.text(), doc);
    if (doc.HasParseError() || !doc.IsObject()) {
        MV_LOG("%s is not Object", path.c_str());
        MV_LOG("array %d  null %d string %d error %d offset %zu", doc.IsArray() ? 1 : 0,
               doc.IsNull() ? 1 : 0, doc.IsString() ? 1 : 0, static_cast<int>(doc.GetParseError()),
               doc.GetErrorOffset());
        return nullptr;
    }

    // These pointers refer into doc, which must therefore stay alive and unchanged until the last
    // list is read.
    const auto k = detail::CollectMembers(doc, kRootKeys);
    auto config = std::make_unique<MvEffectConfig>();
    MvReader r(folder, *config);
    r.PackageName(k[kMusic], "music", config->music);
    r.PackageName(k[kSound], "sound", config->sound);
    r.in.Int32(k[kFps], "fps", config->fps);
    // An absent fps keeps the default of 30 and passes. Zero has to be refused because Frames
    // divides by this value.
    if (config->fps <= 0) r.in.Fail("fps", "not positive");
    // Has to precede the lists: at 25 fps a start of 50 frames is 2000000 µs, while the reader's
    // initial 30 would give 1666666.
    r.fps = static_cast<float>(config->fps);

    // An absent list is skipped and leaves its vector empty. The ok() test, repeated for each
    // list, keeps an earlier failure such as a bad fps from being followed by more reading.
    if (const JsonValue* list = r.Array(k[kFilterEffects], "filter_effects"); list && r.in.ok())
        ReadFilterEffects(*list, r, *config);
    if (const JsonValue* list = r.Array(k[kAnimations], "animations"); list && r.in.ok())
        ReadAnimations(*list, r, *config);
    if (const JsonValue* list = r.Array(k[kFilters], "filters"); list && r.in.ok())
        ReadFilters(*list, r, *config);
    if (const JsonValue* list = r.Array(k[kEffects], "effects"); list && r.in.ok()) {
        ReadEffects(*list, r, config->effects);
        // Ordering needs the complete list, since an effect may name an eid that appears later in
        // the file.
        if (r.in.ok()) OrderEffects(config->effects, r.in);
    }
    if (const JsonValue* list = r.Array(k[kTime], "time"); list && r.in.ok()) {
        config->times.reserve(list->Size());
        for (const auto& t : list->GetArray()) {
            float value = 0;
            r.in.Float(&t, "time", value);
            if (!r.in.ok()) break;
            config->times.push_back(value);
        }
    }
    // The Read functions return nothing, so this one test catches a failure from any of them, and
    // the config is freed on return.
    if (!r.in.ok()) {
        MV_LOG("%s: key %s %s%s%s", path.c_str(), r.in.failed_key(), r.in.why(),
               r.refused_member().empty() ? "" : ": ", r.refused_member().c_str());
        return nullptr;
    }
    return config;
}

}  // namespace zerivo

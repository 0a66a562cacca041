/*
 * Builds a paster from a resource package, either through the config reader or from an already
 * parsed dictionary, and copies an existing one. Both readers fill the geometry first, then the
 * frames with their picture paths, then the time sections, and only then sum the minimum duration,
 * because that sum reads the stored sections. The dictionary route ends by choosing a kernel
 * picture inside the folder that the base reader stored as the path. A refused package comes back
 * as a null pointer, so callers have to test the result.
 */
#include "api/edit/objects/ZanfoEffectPaster.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/core/log/UmbLog.h"
#include "engine/tools/PackageFile.h"
#include "engine/tools/PackageMember.h"
#include "engine/tools/PasterConfig.h"

namespace zanfo {
namespace {

constexpr const char* kPasterTag = "ZanfoEffectPaster";
// Divisor that turns the reader's integer times into seconds. Being a double it forces a floating
// division: 1500000 becomes 1.5, not 1.
constexpr double kPasterMicros = 1000000.0;

// Where a picture of the package is read from: its resolved path inside the folder, the plain
// joined path when it is missing, nothing when it leads out of the folder or is no regular file.
std::optional<std::string> PasterPicturePath(const std::string& folder, const std::string& name) {
    // The name is checked before anything is opened. It is built from package data, so a prefix
    // holding parent folders could otherwise point elsewhere.
    if (!zerivo::detail::IsNameInsidePackage(name)) {
        UMB_LOGW(kPasterTag, "%s: picture %s leads outside the package", folder.c_str(),
                 name.c_str());
        return std::nullopt;
    }
    const auto member = zerivo::detail::PackageMember::Open(folder, name);
    using Status = zerivo::detail::PackageMember::Status;
    if (member->ok()) return member->path();
    // Only these two states refuse the picture. Any other failure falls through to the joined path
    // below, so a missing file does not cost the caller the whole package.
    if (member->status() == Status::kOutside || member->status() == Status::kNotRegular) {
        UMB_LOGW(kPasterTag, "%s: picture %s %s", folder.c_str(), name.c_str(),
                 zerivo::detail::PackageMemberStatusText(member->status()));
        return std::nullopt;
    }
    std::string joined = folder;
    // Adds the separator only when the folder lacks one: "/a/pkg" and "/a/pkg/" both give
    // "/a/pkg/p7.png" for the name "p7.png".
    if (joined.empty() || joined.back() != '/') joined += '/';
    return joined + name;
}

}  // namespace

// Reads timeItems_, so the sections must be stored before the call. With sections 0 to 1, 1 to 3
// and 3 to 4 seconds and extendSection 1, the middle one is left out and the result is 1 + 1 = 2.
// Without sections it is 0.
void ZanfoEffectPaster::computeMinDuration(int64_t extendSection) {
    // The conversion turns -1 into 4294967295, which matches no index here, so no section is left
    // out.
    const auto extendable = static_cast<uint32_t>(extendSection);
    double total = 0.0;
    for (size_t index = 0; index < timeItems_.size(); ++index) {
        if (index == extendable) continue;
        total += timeItems_[index].endTime - timeItems_[index].beginTime;
    }
    minDuration_ = total;
}

std::shared_ptr<ZanfoEffectPaster> ZanfoEffectPaster::initWithFile(const std::string& folder) {
    const std::unique_ptr<zerivo::PasterConfig> config = zerivo::ParsePasterConfig(folder.c_str());
    if (!config) return nullptr;
    auto paster = ZanfoEffect::initWithFile<ZanfoEffectPaster>(folder);
    paster->type_ = config->type;
    paster->setWidth(config->w);
    paster->setHeight(config->h);
    // Cast before dividing, so the fraction of a second survives.
    paster->originDuration_ = static_cast<double>(config->du) / kPasterMicros;
    // The config gives the centre while a frame starts at its corner, hence the half size taken
    // off. Dividing by 2.0 keeps the half of an odd side: centre 50 and width 101 give an origin
    // of -0.5.
    paster->setFrame({{config->x - config->w / 2.0, config->y - config->h / 2.0},
                      {static_cast<double>(config->w), static_cast<double>(config->h)}});
    paster->setPosition({config->x, config->y});

    // The reader resolves each distinct picture once, in ascending order of its number.
    std::vector<int32_t> pictures = config->framePictures;
    // Rebuilds the reader's order so that an index into this list is also an index into
    // picturePaths. Frames 3, 1, 3, 2 become 1, 2, 3, and both frames showing picture 3 take
    // picturePaths[2]. Dropping the sort or the removal of duplicates would pair frames with the
    // wrong files.
    std::sort(pictures.begin(), pictures.end());
    pictures.erase(std::unique(pictures.begin(), pictures.end()), pictures.end());
    std::vector<ZanfoEffectPasterFrameItem> frames;
    frames.reserve(config->framePictures.size());
    // frameTimes is read with the same index and no bounds check, so it must hold at least as many
    // entries as framePictures.
    for (size_t i = 0; i < config->framePictures.size(); ++i) {
        const int32_t pic = config->framePictures[i];
        const size_t slot =
            std::lower_bound(pictures.begin(), pictures.end(), pic) - pictures.begin();
        // A slot past the end of picturePaths leaves the frame in the list without a path, so that
        // the frame count and times stay as configured.
        frames.push_back({static_cast<double>(config->frameTimes[i]) / kPasterMicros, pic,
                          slot < config->picturePaths.size()
                              ? std::optional<std::string>(config->picturePaths[slot])
                              : std::nullopt});
    }
    paster->frameItems_ = std::move(frames);

    std::vector<ZanfoEffectPasterTimeItem> sections;
    sections.reserve(config->timeSections.size());
    for (const zerivo::PasterTimeSection& s : config->timeSections) {
        sections.push_back({s.begin / kPasterMicros, s.end / kPasterMicros, s.shrink,
                            s.minimum / kPasterMicros, s.maximum / kPasterMicros});
    }
    paster->timeItems_ = std::move(sections);
    paster->computeMinDuration(config->extendSection);
    return paster;
}

std::shared_ptr<ZanfoEffectPaster> ZanfoEffectPaster::initWithDict(
    const KTPDictionary* dictionary) {
    const KTPDictionary& d = KTPDictionary::OrNothing(dictionary);
    const std::optional<std::string> folder = d.pemrik_stringValueForKey("path");
    // Without a folder no picture path can be resolved, so this is settled before a paster is
    // made.
    if (!folder || folder->empty()) {
        UMB_LOGW(kPasterTag, "a package dictionary without its folder makes no paster");
        return nullptr;
    }
    auto paster = ZanfoEffectPasterBase::initWithDict<ZanfoEffectPaster>(dictionary);
    paster->type_ = d.pemrik_longLongValueForKey("type");
    const double x = d.pemrik_floatValueForKey("x");
    const double y = d.pemrik_floatValueForKey("y");
    const double w = d.pemrik_floatValueForKey("w");
    const double h = d.pemrik_floatValueForKey("h");
    // The base reader leaves width and height at 0, so they are filled here.
    paster->setWidth(w);
    paster->setHeight(h);
    paster->setFrame({{x - w / 2.0, y - h / 2.0}, {w, h}});
    paster->setSize({w, h});
    paster->setPosition({x, y});
    // "a" stays as the base read it: radians.
    paster->originDuration_ = d.pemrik_doubleValueForKey("du");

    const std::string prefix = d.pemrik_stringValueForKey("n").value_or("");
    // Remembers the path for each picture number, so a number shared by several frames is looked
    // up on disk once.
    std::map<int32_t, std::optional<std::string>> resolved;
    std::vector<ZanfoEffectPasterFrameItem> frames;
    if (const auto frameArray = d.pemrik_arrayValueForKey("frameArry")) {
        for (const KTPValue& element : frameArray->items()) {
            const auto frame = element.dictionary();
            if (!frame) {
                UMB_LOGW(kPasterTag, "%s: a frame that is no object is skipped", folder->c_str());
                continue;
            }
            const int32_t pic = frame->pemrik_intValueForKey("pic");
            auto found = resolved.find(pic);
            if (found == resolved.end()) {
                found = resolved
                            .emplace(pic, PasterPicturePath(*folder,
                                                            prefix + std::to_string(pic) + ".png"))
                            .first;
            }
            // One refused picture rejects the whole package, whereas a frame that is no object is
            // merely skipped. A missing file does not end up here, since it still has its joined
            // path.
            if (!found->second) return nullptr;
            frames.push_back({frame->pemrik_floatValueForKey("time"), pic, found->second});
        }
    }
    paster->frameItems_ = std::move(frames);

    std::vector<ZanfoEffectPasterTimeItem> sections;
    if (const auto timeArray = d.pemrik_arrayValueForKey("timeArry")) {
        for (const KTPValue& element : timeArray->items()) {
            const auto section = element.dictionary();
            if (!section) {
                UMB_LOGW(kPasterTag, "%s: a section that is no object is skipped", folder->c_str());
                continue;
            }
            sections.push_back({section->pemrik_floatValueForKey("beginTime"),
                                section->pemrik_floatValueForKey("endTime"),
                                section->pemrik_boolValueForKey("shrink"),
                                section->pemrik_floatValueForKey("minTime"),
                                section->pemrik_floatValueForKey("maxTime")});
        }
    }
    paster->timeItems_ = std::move(sections);
    // Must follow the assignment of timeItems_. An absent "extendSection" reads as 0 and leaves
    // out the first section.
    paster->computeMinDuration(d.pemrik_longLongValueForKey("extendSection"));
    paster->calculateKernelFrame(dictionary);
    return paster;
}

// Needs the path to be set already, which initWithDict gets from the base reader. The early
// returns leave kernelImage_ as it was; once a picture number is chosen, the field is either
// replaced or cleared.
void ZanfoEffectPaster::calculateKernelFrame(const KTPDictionary* dictionary) {
    const KTPDictionary& d = KTPDictionary::OrNothing(dictionary);
    const std::optional<std::string> folder = path();
    if (!folder) return;
    const std::string prefix = d.pemrik_stringValueForKey("n").value_or("");
    std::optional<int32_t> picture;
    if (const int32_t kernel = d.pemrik_intValueForKey("kerneframe"); kernel >= 1) {
        // The key's presence is tested first because an absent key would read as 0 and be taken
        // for the first section.
        picture = kernel;
    } else if (d.pemrik_fetchDataForKey("extendSection") != nullptr) {
        const auto sections = d.pemrik_arrayValueForKey("timeArry");
        const int64_t extend = d.pemrik_longLongValueForKey("extendSection");
        // Here -1 selects nothing and ends the search, unlike in computeMinDuration, where it
        // makes every section count. The sign is tested before the unsigned comparison.
        if (!sections || extend < 0 || static_cast<uint64_t>(extend) >= sections->size()) return;
        const auto section = (*sections)[static_cast<size_t>(extend)].dictionary();
        const float begin = static_cast<float>(
            KTPDictionary::OrNothing(section.get()).pemrik_floatValueForKey("beginTime"));
        const auto frames = d.pemrik_arrayValueForKey("frameArry");
        if (!frames) return;
        for (const KTPValue& element : frames->items()) {
            const auto frame = element.dictionary();
            if (!frame) continue;
            const float time = static_cast<float>(frame->pemrik_floatValueForKey("time"));
            // Both times are narrowed to float, then compared with a small tolerance. From 16
            // seconds upwards neighbouring floats lie about 0.0000019 apart, so there only equal
            // floats match. The first match in array order wins.
            if (std::fabs(static_cast<double>(time - begin)) <= 0.000001) {
                picture = frame->pemrik_intValueForKey("pic");
                break;
            }
        }
    }
    if (!picture) return;
    const std::string name = prefix + std::to_string(*picture);
    if (!zerivo::detail::IsNameInsidePackage(name)) {
        UMB_LOGW(kPasterTag, "%s: kernel picture %s leads outside the package", folder->c_str(),
                 name.c_str());
        kernelImage_.reset();
        return;
    }
    const auto member = zerivo::detail::PackageMember::Open(*folder, name);
    // A picture that cannot be opened clears the field, while a missing frame picture keeps its
    // joined path.
    kernelImage_ = member->ok() ? std::optional<std::string>(member->path()) : std::nullopt;
}

std::shared_ptr<ZanfoEffectPaster> ZanfoEffectPaster::copyAnother() const {
    auto copy = std::make_shared<ZanfoEffectPaster>();
    copy->type_ = type_;
    copy->setWidth(width());
    copy->setHeight(height());
    copy->setPath(path());
    copy->setIcon(icon());
    copy->setName(name());
    // setFrame also overwrites size and position, so the two setters below must come after it.
    // With a frame of 100 by 100 at the origin and a position since moved to 80, 80, calling it
    // last would put the copy back at 50, 50.
    copy->setFrame(frame());
    copy->setSize(size());
    copy->setPosition(position());
    return copy;
}

}  // namespace zanfo

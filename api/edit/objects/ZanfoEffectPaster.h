#pragma once
// An animated paster of the older paster interface, read from a resource package: a folder of
// numbered PNG frames and its "config.json", with the package's frames, time sections and
// lengths (seconds).
//
// initWithFile reads the package through zerivo::ParsePasterConfig (engine/tools/PasterConfig.h)
// and so follows its rules: nothing (with a log line) for a package it refuses, among them one
// whose pictures ("n" and the frames' "pic") lead outside the folder. The centre ("x", "y") and
// size ("w", "h") give frame, position, size, width and height; "a" is not read here.
// originDuration is "du" (or the reader's fallback: the end of the last section).
// initWithDict reads a parsed package dictionary carrying its folder as "path" by the same picture
// rule, keeps "a" as rotate in radians and chooses the kernel picture (calculateKernelFrame).
// Both set minDuration: the length of every section but the one "extendSection" names (as an
// unsigned number, so none means section 0 and -1 means every section counts).
//
// kernelImage is the path of the representative picture, or none. Data only: pictures are not
// decoded. Not thread-safe: one thread at a time. Held by std::shared_ptr.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoEffectPasterBase.h"
#include "api/edit/objects/ZanfoEffectPasterFrameItem.h"
#include "api/edit/objects/ZanfoEffectPasterTimeItem.h"

namespace zanfo {

class ZanfoEffectPaster : public ZanfoEffectPasterBase {
  public:
    ZanfoEffectPaster() = default;

    // The package in the folder (path, icon and name as ZanfoEffect::initWithFile gives them).
    static std::shared_ptr<ZanfoEffectPaster> initWithFile(const std::string& folder);
    // The package as a dictionary holding its folder under "path"; nothing (logged) without a
    // folder or for pictures outside it.
    static std::shared_ptr<ZanfoEffectPaster> initWithDict(const KTPDictionary* dictionary);

    // With "kerneframe" 1 or more, the picture "n" followed by that number; else, when
    // "extendSection" names a section, the picture of the first frame starting at that section's
    // "beginTime"; else nothing changes. The name has no extension added and must stay inside the
    // folder; a picture that is not there gives none.
    void calculateKernelFrame(const KTPDictionary* dictionary);

    // Dictionary form, "pasterType" 2 (ZanfoPasterDictionary.h; text members null). The restored
    // paster (a new vid) takes its type from "pasterType", "uri" moved into the current container
    // (ZanfoContainerPath.h), and no frame; frames, sections, kernel picture and durations are not
    // part of the form.
    static std::shared_ptr<ZanfoEffectPaster> initWithRestore(const KTPDictionary* dictionary);
    std::shared_ptr<KTPDictionary> toDictionary() const;

    // A new paster (a new vid) with this one's type, width, height, path, icon, name, frame, size
    // and position; nothing else.
    std::shared_ptr<ZanfoEffectPaster> copyAnother() const;

    int64_t type() const { return type_; }
    void setType(int64_t type) { type_ = type; }
    const std::optional<std::string>& kernelImage() const { return kernelImage_; }
    void setKernelImage(std::optional<std::string> path) { kernelImage_ = std::move(path); }
    const std::vector<ZanfoEffectPasterFrameItem>& frameItems() const { return frameItems_; }
    void setFrameItems(std::vector<ZanfoEffectPasterFrameItem> items) {
        frameItems_ = std::move(items);
    }
    const std::vector<ZanfoEffectPasterTimeItem>& timeItems() const { return timeItems_; }
    void setTimeItems(std::vector<ZanfoEffectPasterTimeItem> items) {
        timeItems_ = std::move(items);
    }
    double originDuration() const { return originDuration_; }
    double minDuration() const override { return minDuration_; }

  private:
    // Sum of the section lengths but the extendable one's.
    void computeMinDuration(int64_t extendSection);

    int64_t type_ = 0;
    std::optional<std::string> kernelImage_;
    std::vector<ZanfoEffectPasterFrameItem> frameItems_;
    std::vector<ZanfoEffectPasterTimeItem> timeItems_;
    double originDuration_ = 0.0;
    double minDuration_ = 0.0;
};

}  // namespace zanfo

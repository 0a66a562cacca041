#pragma once
// The audio recorder's list of recorded parts, written as a JSON file beside them:
// {"allClips": [clip objects in recording order], "audioProjectPath": the file's own path (when
// set)}. The system writes the file and never reads it back. Not thread-safe.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoJSONModel.h"
#include "api/project/ZanfoClip.h"

namespace zanfo {

class ZanfoAudioProjectClient : public ZanfoJSONModel {
  public:
    const std::vector<std::shared_ptr<ZanfoClip>>& allClips() const { return allClips_; }
    void setAllClips(std::vector<std::shared_ptr<ZanfoClip>> clips) {
        allClips_ = std::move(clips);
    }
    std::optional<std::string> audioProjectPath() const { return audioProjectPath_; }
    void setAudioProjectPath(std::optional<std::string> path) {
        audioProjectPath_ = std::move(path);
    }

    // Appends, duplicates included; nothing is saved.
    void addClip(std::shared_ptr<ZanfoClip> clip);
    // Removes every entry that is that clip; nothing is saved.
    void removeClip(const std::shared_ptr<ZanfoClip>& clip);
    // Writes the list to audioProjectPath atomically; false (logged) without a path or when the
    // write fails, the former file then stays.
    bool saveDisk() const;

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  protected:
    std::shared_ptr<KTPDictionary> customToDictionary(
        std::shared_ptr<KTPDictionary> dictionary) const override;

  private:
    std::vector<std::shared_ptr<ZanfoClip>> allClips_;
    std::optional<std::string> audioProjectPath_;
};

}  // namespace zanfo

#pragma once
// A track of the older project file: a numbered list of clips with a volume, as a reflective
// model whose JSON object is {"idTrack", "volume", "clipList"}, all three always written.
// Reading replaces clipList by the stored entries read as clips, in order. Not thread-safe.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoJSONModel.h"
#include "api/project/ZanfoClip.h"

namespace zanfo {

class ZanfoTrack : public ZanfoJSONModel {
  public:
    int32_t idTrack() const { return idTrack_; }
    void setIdTrack(int32_t value) { idTrack_ = value; }
    float volume() const { return volume_; }
    void setVolume(float value) { volume_ = value; }
    std::vector<std::shared_ptr<ZanfoClip>>& clipList() { return clipList_; }
    const std::vector<std::shared_ptr<ZanfoClip>>& clipList() const { return clipList_; }

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  protected:
    bool customInit(const KTPDictionary* dictionary) override;
    std::shared_ptr<KTPDictionary> customToDictionary(
        std::shared_ptr<KTPDictionary> dictionary) const override;

  private:
    int32_t idTrack_ = 0;
    float volume_ = 0.0f;
    std::vector<std::shared_ptr<ZanfoClip>> clipList_;
};

// The clips' dictionaries in order, and a list property that only the owner's hooks read and
// write; shared by the track and the audio project client.
std::shared_ptr<KTPArray> ZanfoClipListDictionaries(
    const std::vector<std::shared_ptr<ZanfoClip>>& clips);
ZanfoJSONProperty ZanfoClipListProperty(std::string name);

}  // namespace zanfo

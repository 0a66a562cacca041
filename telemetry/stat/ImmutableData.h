#pragma once
// The installation uuid of one business type and cache folder, kept in
// <cacheDir>/.immutable_data/<businessType>_config.txt as Base64 of {"uuid":"..."}. The first
// uuid set is written at once, on the caller's thread.
//
// Thread contract: as PersistentData; any thread.

#include <cstdint>
#include <string>

#include "telemetry/stat/PersistentData.h"

namespace umb_stat {

class ImmutableData : public PersistentData {
  public:
    // Loads the file on the calling thread.
    ImmutableData(std::string businessType, std::string cacheDir, uint32_t number);
    ~ImmutableData() override;

    std::string GetUuid();
    // Stores `uuid` (not empty) when none is held yet; returns the uuid held afterwards.
    std::string SetUuidIfEmpty(const std::string& uuid);

    std::string Serialize() override;
    bool Deserialize(const std::string& text) override;
    std::string GetDirPath() const override;
    std::string GetFilePath() const override;

  private:
    std::string uuid_ GUARDED_BY(state_mutex_);
};

}  // namespace umb_stat

#pragma once
// The record sequence numbers (stat_log_seq) of one business type and cache folder, one per
// priority (0 low, 1 high), kept in <cacheDir>/.mutable_data/<businessType>_config.txt as Base64
// of {"low_seq":n,"high_seq":n}.
//
// Numbers are never handed out twice, even across a kill: while the record lives, the file holds
// a reserved ceiling (a block of numbers ahead of the last one issued), written before any number
// of the block is handed out; a new process continues above it. A block used up within a second
// makes the next one twice as large (up to kMaxReserveBlock), so bursts write the file rarely; a
// slower one starts again at kReserveBlock. Destruction writes the exact last numbers, so a clean
// restart continues without a gap.
//
// Thread contract: as PersistentData; any thread. NextSequence touches memory only, except once
// per block, when it writes the file on the calling thread.

#include <cstdint>
#include <string>

#include "telemetry/stat/PersistentData.h"

namespace umb_stat {

class MutableData : public PersistentData {
  public:
    static constexpr uint64_t kReserveBlock = 64;
    static constexpr uint64_t kMaxReserveBlock = 4096;

    // Loads the file on the calling thread.
    MutableData(std::string businessType, std::string cacheDir, uint32_t number);
    ~MutableData() override;

    // The next number of priority 0 or 1 (the first is 1); 0 for any other priority.
    uint64_t NextSequence(int32_t priority);

    std::string Serialize() override;
    bool Deserialize(const std::string& text) override;
    std::string GetDirPath() const override;
    std::string GetFilePath() const override;

  private:
    uint64_t low_seq_ GUARDED_BY(state_mutex_) = 0;
    uint64_t high_seq_ GUARDED_BY(state_mutex_) = 0;
    // Highest low number that may be issued without a write.
    uint64_t low_reserved_ GUARDED_BY(state_mutex_) = 0;
    uint64_t high_reserved_ GUARDED_BY(state_mutex_) = 0;
    // Size of each priority's last block and when it was reserved (steady ms).
    uint64_t block_[2] GUARDED_BY(state_mutex_) = {kReserveBlock, kReserveBlock};
    int64_t reserved_at_ms_[2] GUARDED_BY(state_mutex_) = {0, 0};
    bool final_ GUARDED_BY(state_mutex_) = false;  // destruction: the file gets the exact numbers
};

}  // namespace umb_stat

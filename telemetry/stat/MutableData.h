#pragma once
// The record sequence numbers (stat_log_seq) of one business type and cache folder, one per
// priority (0 low, 1 high), kept in <cacheDir>/.mutable_data/<businessType>_config.txt as Base64
// of {"low_seq":n,"high_seq":n}.
//
// Numbers are never handed out twice, even across a kill: while the record lives, the file holds
// a reserved ceiling, and no number above the ceiling on disk leaves the record. Once half of a
// priority's block is used, the next block is written ahead by a task on the "BaseStat" thread,
// so callers take numbers from memory. A block used up within a second makes the next one twice
// as large (up to kMaxReserveBlock); a slower one starts again at kReserveBlock. Destruction
// writes the exact last numbers, so a clean restart continues without a gap.
//
// Thread contract: as PersistentData; any thread. NextSequence touches memory only; only when a
// block runs out before its ahead-write has landed does the caller wait for that write or write
// the file itself.

#include <cstdint>
#include <functional>
#include <string>

#include "telemetry/stat/PersistentData.h"

namespace umb_stat {

class MutableData : public PersistentData {
  public:
    static constexpr uint64_t kReserveBlock = 64;
    static constexpr uint64_t kMaxReserveBlock = 4096;

    // Runs an ahead-reservation task elsewhere; empty: the "BaseStat" looper.
    using Poster = std::function<void(std::function<void()>)>;

    // Loads the file on the calling thread.
    MutableData(std::string businessType, std::string cacheDir, uint32_t number,
                Poster poster = {});
    ~MutableData() override;

    // The next number of priority 0 or 1 (the first is 1); 0 for any other priority.
    uint64_t NextSequence(int32_t priority);

    std::string Serialize() override;
    bool Deserialize(const std::string& text) override;
    std::string GetDirPath() const override;
    std::string GetFilePath() const override;

  private:
    // Writes the next ceiling of priority; the rare path (not ahead) only when none covers the
    // next number yet.
    void Reserve(int32_t priority, bool ahead) REQUIRES(sync_mutex_);
    void ReserveAhead(int32_t priority);

    const Poster poster_;
    const bool persisted_;  // a cache folder is set: the numbers have a file
    uint64_t seq_[2] GUARDED_BY(state_mutex_) = {0, 0};
    // Highest number that may be issued: on disk (or kept in memory after a failed write).
    uint64_t reserved_[2] GUARDED_BY(state_mutex_) = {0, 0};
    // The ceiling being written; at least reserved_.
    uint64_t writing_[2] GUARDED_BY(state_mutex_) = {0, 0};
    bool ahead_posted_[2] GUARDED_BY(state_mutex_) = {false, false};
    // Size of each priority's last block and when it was reserved (steady ms).
    uint64_t block_[2] GUARDED_BY(state_mutex_) = {kReserveBlock, kReserveBlock};
    int64_t reserved_at_ms_[2] GUARDED_BY(state_mutex_) = {0, 0};
    bool final_ GUARDED_BY(state_mutex_) = false;  // destruction: the file gets the exact numbers
};

}  // namespace umb_stat

#pragma once
// Small persisted records of the statistics pipeline (installation uuid, sequence numbers): one
// file each, one line of standard Base64 of a compact JSON object, read once when the record is
// made and rewritten after a change, at most once per 500 ms, by a task of the default executor
// (group "BaseStat-IO-" + number). Files are replaced whole: written to a temporary file beside
// them, then renamed over, so a reader or a kill never sees half a file.
//
// Thread contract: any thread may use a record. The sync mutex (recursive) serialises loading
// and saving; the state mutex guards the values. Lock order: sync mutex, then state mutex.
// Owned through shared pointers handed out by PersistentDataRegistry.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include "platform/MutexLock.h"

namespace umb_stat {

// A copy of text with c appended, whether or not text already ends with it.
std::string AppendChar(const std::string& text, char c);

class PersistentData : public std::enable_shared_from_this<PersistentData> {
  public:
    // What the first load found.
    enum class LoadStatus : int32_t {
        kNoFile = 0,   // no cache folder or no file: values start empty / at 0
        kLoaded = 1,   // the file was read
        kCorrupt = 2,  // the file was not Base64 of a JSON object: values start empty / at 0
    };

    virtual ~PersistentData();
    PersistentData(const PersistentData&) = delete;
    PersistentData& operator=(const PersistentData&) = delete;

    // Marks the record dirty and saves it now (immediate) or in 500 ms; a save already pending
    // covers this change.
    void ScheduleSync(bool immediate);
    // Loads the file on the first run, saves the values on later runs (when dirty).
    void SyncData();

    std::string GetCacheDir() const { return cacheDir_; }
    std::string GetBusinessType() const { return businessType_; }
    uint32_t GetNumber() const { return number_; }
    LoadStatus GetLoadStatus() const { return load_status_.load(); }

    // The file text of the current values.
    virtual std::string Serialize() = 0;
    // Takes the values from a file text; false (values unchanged) when it does not parse.
    virtual bool Deserialize(const std::string& text) = 0;
    // Creates the record's folder when it is missing (mode 0700).
    virtual void EnsureDir();
    virtual std::string GetDirPath() const = 0;   // "" when the cache folder is empty
    virtual std::string GetFilePath() const = 0;  // "" when the cache folder is empty

  protected:
    PersistentData(std::string businessType, std::string cacheDir, uint32_t number);
    // Blocks while the first load is under way; call with state_mutex_ held.
    void WaitLoaded(platform::MutexLock& lock) REQUIRES(state_mutex_);
    // Writes Serialize() to the file (temporary file, then rename); false when that failed.
    // Call with sync_mutex_ held.
    bool WriteNow() REQUIRES(sync_mutex_);
    // Called first by subclass destructors: no save runs from here on.
    void MarkDestroyed();

    mutable platform::Mutex state_mutex_;
    std::condition_variable state_cv_;
    // Recursive: ScheduleSync(true) holds it while calling SyncData, which takes it too.
    platform::RecursiveMutex sync_mutex_;
    std::atomic<bool> loading_{true};
    std::atomic<bool> destroyed_{false};
    std::atomic<bool> dirty_{false};

  private:
    const std::string cacheDir_;
    const std::string businessType_;
    const uint32_t number_;
    std::atomic<LoadStatus> load_status_{LoadStatus::kNoFile};
};

}  // namespace umb_stat

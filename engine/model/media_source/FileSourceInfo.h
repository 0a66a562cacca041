#pragma once
// FileSourceInfo: path, start time and durations (microseconds) of a file source. The setters
// answer false and change nothing once the info is bound (source id not 0).
// Thread contract: values read and written under the info's mutex; any thread.

#include <mutex>
#include <string>

#include "engine/model/media_source/protocol/IFileInfo.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo::media_source {

class FileSourceInfo : public protocol::IFileInfo {
  public:
    AVBASE_RTTI_CLASS_ID(FileSourceInfo)

    explicit FileSourceInfo(std::string path) : path_(std::move(path)) {}

    void* RTTI_CastTo(uint64_t clsId) override;
    std::string getFilePath() const override { return path_; }
    int64_t getStartTime() const override;
    int64_t getDuration() const override;
    int64_t getAudioDuration() const override;
    int64_t getVideoDuration() const override;

    bool setStartTime(int64_t us);
    bool setDuration(int64_t us);
    bool setAudioDuration(int64_t us);
    bool setVideoDuration(int64_t us);

  private:
    bool set(int64_t FileSourceInfo::*field, int64_t value);
    int64_t get(int64_t FileSourceInfo::*field) const;

    const std::string path_;
    mutable platform::Mutex mutex_;
    int64_t startTime_ GUARDED_BY(mutex_) = 0;
    int64_t audioDuration_ GUARDED_BY(mutex_) = 0;
    int64_t videoDuration_ GUARDED_BY(mutex_) = 0;
    int64_t duration_ GUARDED_BY(mutex_) = 0;
};

}  // namespace zerivo::nerbo::media_source

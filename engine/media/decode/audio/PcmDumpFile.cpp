/*
 * Wraps one stdio handle whose fate is settled in the constructor: it is either opened there or
 * stays null for the object's life. Write and IsOpen just test that handle under the mutex, so
 * callers can keep writing without an error path.
 */
#include "engine/media/decode/audio/PcmDumpFile.h"

#include "engine/base/FileUtils.h"
#include "engine/media/decode/audio/AudioDecodeLog.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

void PcmDumpFile::FileClose::operator()(std::FILE* file) const {
    if (!file) return;
    std::fflush(file);
    std::fclose(file);
}

PcmDumpFile::PcmDumpFile(const std::string& name, const char* mode) {
    platform::MutexLock lock(mutex_);
    if (!mode || name.empty() || name.find('/') != std::string::npos ||
        avbase::util::IsDotEntry(name)) {
        ADEC_LOGE("pcm_dump", "pcm dump file not opened: bad name \"%s\"", name.c_str());
        return;
    }
    const std::string documents = avbase::util::GetDocumentsDir();
    if (documents.empty()) {
        ADEC_LOGE("pcm_dump", "pcm dump file not opened: no Documents folder for %s", name.c_str());
        return;
    }
    // Set only after the checks, so path_ stays empty for a refused name but keeps the tried path
    // when fopen fails.
    path_ = documents + "/" + name;
    file_.reset(std::fopen(path_.c_str(), mode));
    if (!file_) ADEC_LOGE("pcm_dump", "pcm dump file not opened: %s", path_.c_str());
}

PcmDumpFile::~PcmDumpFile() {
    platform::MutexLock lock(mutex_);
    file_.reset();
}

bool PcmDumpFile::Write(const void* data, size_t size) {
    platform::MutexLock lock(mutex_);
    if (!file_) return false;
    if (data && size > 0) std::fwrite(data, 1, size, file_.get());
    // Tested before the counter grows, so the first write is flushed at once, then the 16th and
    // the 31st.
    if (writes_ % 15 == 0) std::fflush(file_.get());
    ++writes_;
    return true;
}

bool PcmDumpFile::IsOpen() const {
    platform::MutexLock lock(mutex_);
    return file_ != nullptr;
}

}  // namespace zerivo::nerbo

#include "engine/media/decode/audio/PcmDumpFile.h"

#include <cstdlib>

#include "engine/media/decode/audio/AudioDecodeLog.h"

namespace zerivo::nerbo {

void PcmDumpFile::FileClose::operator()(std::FILE* file) const {
    if (!file) return;
    std::fflush(file);
    std::fclose(file);
}

PcmDumpFile::PcmDumpFile(const std::string& name, const char* mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    const char* home = std::getenv("HOME");
    if (!home || !mode || name.empty()) {
        ADEC_LOGE("pcm_dump", "pcm dump file not opened: %s", name.c_str());
        return;
    }
    char path[512];
    std::snprintf(path, sizeof(path), "%s/Documents/%s", home, name.c_str());
    path_ = path;
    file_.reset(std::fopen(path, mode));
}

PcmDumpFile::~PcmDumpFile() {
    std::lock_guard<std::mutex> lock(mutex_);
    file_.reset();
}

bool PcmDumpFile::Write(const void* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) return false;
    if (data && size > 0) std::fwrite(data, 1, size, file_.get());
    if (writes_ % 15 == 0) std::fflush(file_.get());
    ++writes_;
    return true;
}

bool PcmDumpFile::IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return file_ != nullptr;
}

}  // namespace zerivo::nerbo

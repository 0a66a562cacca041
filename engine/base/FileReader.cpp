#include "engine/base/FileReader.h"

#include <iterator>

#include "engine/base/FileUtils.h"

namespace avbase::util {

FileReader::FileReader(std::string path) : path_(std::move(path)) {}

bool FileReader::Open(std::ios::openmode mode) {
    if (opened_) return true;
    // Regular files only: a FIFO or device would block the read or never end.
    const UniqueFd fd = OpenRegularFile(path_);
    if (fd) stream_.open(DescriptorPath(fd.get()), mode | std::ios::in);
    if (!stream_.is_open()) {
        stream_.setstate(std::ios::failbit);
        return false;
    }
    opened_ = true;
    return true;
}

std::string FileReader::ReadAll() {
    if (!opened_) return {};
    return std::string(std::istreambuf_iterator<char>(stream_), std::istreambuf_iterator<char>());
}

}  // namespace avbase::util

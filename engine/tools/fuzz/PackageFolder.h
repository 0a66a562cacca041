#pragma once
// A scratch package folder for the fuzz targets: each input is written as its config.json, so the
// readers run over a real file. The folder and its file are removed when the process ends.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace zerivo::fuzz {

class PackageFolder {
  public:
    PackageFolder() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/pkg_fuzz_XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~PackageFolder() {
        if (path_.empty()) return;
        std::remove((path_ + "/config.json").c_str());
        ::rmdir(path_.c_str());
    }
    PackageFolder(const PackageFolder&) = delete;
    PackageFolder& operator=(const PackageFolder&) = delete;

    // Writes the bytes as config.json; false when the folder or file could not be written.
    bool Write(const uint8_t* data, size_t size) const {
        if (path_.empty()) return false;
        std::FILE* f = std::fopen((path_ + "/config.json").c_str(), "wb");
        if (f == nullptr) return false;
        const bool ok = std::fwrite(data, 1, size, f) == size;
        return std::fclose(f) == 0 && ok;
    }
    const std::string& path() const { return path_; }

    static PackageFolder& Instance() {
        static PackageFolder folder;
        return folder;
    }

  private:
    std::string path_;
};

}  // namespace zerivo::fuzz

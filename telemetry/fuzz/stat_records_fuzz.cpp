// Retry files from disk: the input is "<file name>\n<file bytes>". The bytes are read as a record
// file (and must read back the same after being written again) and loaded as a raw file under the
// given name.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "telemetry/stat/RetryFile.h"
#include "telemetry/stat/StatRecordFile.h"

namespace {

const std::string& ScratchPath() {
    static const std::string path = "/tmp/stat_records_fuzz_" + std::to_string(::getpid());
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    std::string name = newline == std::string::npos ? "" : input.substr(0, newline);
    if (name.size() > 255 || name.find('/') != std::string::npos) name.clear();
    const std::string bytes = newline == std::string::npos ? input : input.substr(newline + 1);

    std::istringstream in(bytes);
    const std::vector<umb_stat::StatRecord> records = umb_stat::ReadStatRecords(in);
    std::ostringstream out;
    umb_stat::WriteStatRecords(out, records, false);
    std::istringstream again(out.str());
    const std::vector<umb_stat::StatRecord> back = umb_stat::ReadStatRecords(again);
    if (back.size() != records.size()) std::abort();
    for (size_t i = 0; i < back.size(); ++i) {
        if (back[i].params != records[i].params) std::abort();
    }

    FILE* f = std::fopen(ScratchPath().c_str(), "wb");
    if (!f) return 0;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    auto raw = umb_stat::LoadFailRawBuffer(ScratchPath(), name);
    if (raw && (raw->compressedBytes != bytes.size() || raw->logBytes == 0)) std::abort();
    ::unlink(ScratchPath().c_str());
    return 0;
}

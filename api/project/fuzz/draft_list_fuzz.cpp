// Feeds outside bytes as a manager's "draft.plist". The strict reader either refuses them or
// answers strings that the writer writes back to a text the reader reads as the same strings;
// ZanfoDraftUtils::ReadListWitId reads the file to as many paths as the reader found (none when
// refused), and a manager opened on it lists only drafts that open, writing nothing.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/project/ZanfoDraftManager.h"
#include "api/project/ZanfoDraftUtils.h"
#include "engine/base/FileUtils.h"
#include "engine/core/task/MainQueue.h"
#include "platform/DataRoot.h"
#include "platform/PropertyList.h"

namespace {

constexpr const char* kDraftListFuzzId = "fuzz";

// A data root of its own (on tmpfs when there is one), removed at exit.
class DraftListFuzzRoot {
  public:
    DraftListFuzzRoot() {
        std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        pattern += "/zanfo_draft_list_fuzz.XXXXXX";
        if (!mkdtemp(pattern.data())) abort();
        folder_ = pattern;
        platform::SetDataRoot(folder_);
        avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained);
        list_ = zanfo::ZanfoDraftUtils::InfoListWithId(kDraftListFuzzId);
        if (list_.empty()) abort();
    }
    ~DraftListFuzzRoot() {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    const std::string& list() const { return list_; }

  private:
    std::string folder_;
    std::string list_;
};

void DraftListFuzzWrite(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const DraftListFuzzRoot root;
    if (size > (1 << 20)) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::string reason;
    const std::optional<std::vector<std::string>> strings =
        platform::ReadStringArrayPropertyList(bytes, &reason);
    if (!strings && reason.empty()) abort();
    if (strings) {
        const std::optional<std::string> text = platform::WriteStringArrayPropertyList(*strings);
        // Every string read is valid UTF-8 of XML characters, so it can be written.
        if (!text) abort();
        const std::optional<std::vector<std::string>> again =
            platform::ReadStringArrayPropertyList(*text);
        if (!again || *again != *strings) abort();
    }

    DraftListFuzzWrite(root.list(), bytes);
    const std::vector<std::string> paths = zanfo::ZanfoDraftUtils::ReadListWitId(kDraftListFuzzId);
    if (paths.size() != (strings ? strings->size() : 0)) abort();
    if (paths.size() <= 64) {
        const auto manager = zanfo::ZanfoDraftManager::initWithId(kDraftListFuzzId);
        if (!manager || manager->draftList().size() > paths.size()) abort();
        avbase::MainQueue::RunPending();
    }
    if (avbase::util::ReadFile(root.list()) != bytes) abort();
    return 0;
}

// Feeds outside bytes as the older project file "project.json" of a fresh task folder:
// ZanfoProjectClient reads it, replays it into a delegate that reads every argument, migrates a
// copy through KTPManager (the replay into the real manager), saves it, reads the saved file back
// and empties the clip list. Whatever the file names, nothing outside
// the task folder is removed: a sentinel beside it must stay. Each step of kLegacyFuzzSteps runs
// on the same client in order; a new consumer of the replay is one more step.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/project/KTPFileSystem.h"
#include "api/project/KTPManager.h"
#include "api/project/ZanfoCommandLoaderDelegate.h"
#include "api/project/ZanfoProjectClient.h"
#include "engine/base/FileUtils.h"
#include "engine/core/task/MainQueue.h"

namespace {

namespace fs = std::filesystem;
using zanfo::ZanfoProjectClient;

// Above this the input is skipped: one run must stay short.
constexpr size_t kLegacyFuzzMaxBytes = 256 * 1024;
// Above this the migration is skipped: each clip added lays the main track out again.
constexpr uintmax_t kLegacyFuzzMigrationMaxBytes = 64 * 1024;

// The run's root (on tmpfs when there is one) with a sentinel file beside the task folders.
class LegacyFuzzRoot {
  public:
    LegacyFuzzRoot() {
        std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        pattern += "/zanfo_legacy_project_fuzz.XXXXXX";
        if (!mkdtemp(pattern.data())) abort();
        root_ = pattern;
        sentinel_ = root_ + "/sentinel.mp4";
        std::ofstream(sentinel_) << "outside";
        avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained);
    }
    ~LegacyFuzzRoot() {
        std::error_code error;
        fs::remove_all(root_, error);
    }
    std::string task() const { return root_ + "/task"; }
    std::string migrationTask() const { return root_ + "/migrated"; }
    const std::string& sentinel() const { return sentinel_; }

  private:
    std::string root_;
    std::string sentinel_;
};

// Reads every argument of every call, so that a dangling or broken object shows.
class LegacyFuzzToucher : public zanfo::ZanfoCommandLoaderDelegate {
  public:
    uint64_t sum = 0;

    void commandDidLoadWithMV(const std::shared_ptr<zanfo::ZanfoEffectMV>& mv) override {
        Model(mv);
    }
    void commandDidLoadWithPaster(const std::shared_ptr<zanfo::ZanfoEffectPaster>& p) override {
        Dictionary(p->toDictionary());
    }
    void commandDidLoadWithSubtitle(const std::shared_ptr<zanfo::ZanfoEffectSubtitle>& p) override {
        Dictionary(p->toDictionary());
    }
    void commandDidLoadWithCaption(const std::shared_ptr<zanfo::ZanfoEffectCaption>& p) override {
        Dictionary(p->toDictionary());
    }
    void commandDidLoadWithFilter(const std::string& path) override { sum += path.size(); }
    void commandDidLoadWithMusic(const std::shared_ptr<zanfo::ZanfoEffectMusic>& m) override {
        Model(m);
    }
    void commandDidLoadWithDub(const std::shared_ptr<zanfo::ZanfoEffectDub>& d) override {
        Model(d);
    }
    void commandDidLoadWithVolume(int32_t volume, int32_t mainVolume, bool mute,
                                  int32_t denoise) override {
        sum += static_cast<uint32_t>(volume) + static_cast<uint32_t>(mainVolume) + mute +
               static_cast<uint32_t>(denoise);
    }
    void commandDidLoadWithWatermark(const std::shared_ptr<zanfo::ZanfoEffectImage>& i) override {
        Dictionary(i->toDictionary());
    }
    void commandDidLoadWithTailWatermark(
        const std::shared_ptr<zanfo::ZanfoEffectImage>& i) override {
        Dictionary(i->toDictionary());
    }
    void commandDidLoadWithPaint(const std::shared_ptr<zanfo::ZanfoEffectImage>& i) override {
        Dictionary(i->toDictionary());
    }
    void commandDidLoadWithStaticImage(
        const std::shared_ptr<zanfo::ZanfoEffectStaticImage>& i) override {
        Dictionary(i->toDictionary());
    }
    void commandDidLoadWithAnimationFilter(
        const std::shared_ptr<zanfo::ZanfoEffectFilter>& f) override {
        Model(f);
    }
    void commandDidLoadWithTimeFilter(
        const std::shared_ptr<zanfo::ZanfoEffectTimeFilter>& f) override {
        Model(f);
    }
    void commandDidLoadWithRunningDisplayMode(
        const std::shared_ptr<zanfo::ZanfoEffectRunningDisplayMode>& m) override {
        Model(m);
    }
    void commandDidLoadWithBlurBackground(
        const std::shared_ptr<zanfo::ZanfoEffectBlurBackground>& b) override {
        Model(b);
    }
    void commandDidLoadWithRenderBackgroundColor(uint64_t color) override { sum += color; }
    void commandDidLoadWithObj(const zanfo::ZanfoActionProtocol& object,
                               const ActionList* actions) override {
        sum += static_cast<uint32_t>(object.getNodeID()) + object.isVideoStream();
        if (!actions) return;
        for (const auto& action : *actions)
            if (action) Dictionary(action->toDictionary());
    }
    void commandDidLoadWithClip(const std::shared_ptr<zanfo::ZanfoClip>& clip) override {
        Model(clip);
    }
    void commandDidLoadWithRollCaptionList(
        const std::vector<std::shared_ptr<zanfo::ZanfoRollCaptionItemStyle>>& list) override {
        for (const auto& item : list) Dictionary(item->toDictionary());
    }
    void commandDidLoadWithNewCaption(const std::shared_ptr<zanfo::ZanfoSticker>& s) override {
        Dictionary(s->toDictionary());
    }

  private:
    template <typename T>
    void Model(const std::shared_ptr<T>& model) {
        Dictionary(model->toDictionary());
    }
    void Dictionary(const std::shared_ptr<zanfo::KTPDictionary>& dictionary) {
        if (dictionary) sum += dictionary->size();
    }
};

using LegacyFuzzStep = void (*)(const LegacyFuzzRoot& root, ZanfoProjectClient& client);

void LegacyFuzzReplay(const LegacyFuzzRoot&, ZanfoProjectClient& client) {
    auto toucher = std::make_shared<LegacyFuzzToucher>();
    client.setLoaderDelegate(toucher);
    client.loadAllCommands();
}

// The input as the only project file of another task folder, opened through KTPManager. A failed
// open leaves project.json as it was and writes nothing; a migration writes a project file that
// opens again without migrating and keeps the input as project.json.bak.
void LegacyFuzzMigrate(const LegacyFuzzRoot& root, ZanfoProjectClient&) {
    const std::string input = root.task() + "/" + ZanfoProjectClient::kProjectFileName;
    std::error_code error;
    const uintmax_t size = fs::file_size(input, error);
    if (error || size > kLegacyFuzzMigrationMaxBytes) return;
    const std::string bytes = avbase::util::ReadFile(input);
    const std::string task = root.migrationTask();
    fs::remove_all(task, error);
    fs::create_directories(task, error);
    const std::string old = zanfo::KTPFileSystem::OldProjectFilePath(task);
    const std::string backup = zanfo::KTPFileSystem::OldProjectBackupFilePath(task);
    const std::string projectFile = zanfo::KTPFileSystem::ProjectFilePath(task);
    // Written by the project's own writer, which retries a write the fuzzer's timer interrupts
    // (fs::copy_file gives up on EINTR, leaving an empty file). A harness set-up failure is not a
    // finding: it is reported and the input skipped.
    if (bytes.size() != size || !avbase::util::WriteFile(old, bytes.data(), bytes.size(), false)) {
        std::fprintf(stderr, "legacy_project_fuzz: cannot write %s, input skipped\n", old.c_str());
        return;
    }

    auto manager = zanfo::KTPManager::initWithTaskPath(task, true);
    avbase::MainQueue::RunPending();
    if (!manager) {
        if (avbase::util::ReadFile(old) != bytes || fs::exists(projectFile) || fs::exists(backup))
            abort();
        return;
    }
    if (fs::exists(old) || avbase::util::ReadFile(backup) != bytes) abort();
    const std::string written = avbase::util::ReadFile(projectFile);
    manager.reset();
    auto again = zanfo::KTPManager::initWithTaskPath(task, true);
    avbase::MainQueue::RunPending();
    if (!again || avbase::util::ReadFile(projectFile) != written) abort();
}

void LegacyFuzzSaveAndReread(const LegacyFuzzRoot& root, ZanfoProjectClient& client) {
    if (!client.syncToDisk()) abort();
    // The saved file reads as an object and replays again.
    auto again = ZanfoProjectClient::initWithPath(root.task());
    if (!again->projectJson()->readFromDictionary()) abort();
    LegacyFuzzReplay(root, *again);
}

void LegacyFuzzDeleteClips(const LegacyFuzzRoot& root, ZanfoProjectClient& client) {
    client.deleteLastMediaClip();
    client.deleteAllMediaClips();
    if (!fs::exists(root.sentinel())) {
        fprintf(stderr, "a file outside the task folder was removed\n");
        abort();
    }
}

constexpr LegacyFuzzStep kLegacyFuzzSteps[] = {
    &LegacyFuzzReplay,
    // Before the save, which replaces the input with the client's own writing.
    &LegacyFuzzMigrate,
    &LegacyFuzzSaveAndReread,
    &LegacyFuzzDeleteClips,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const LegacyFuzzRoot root;
    if (size > kLegacyFuzzMaxBytes) return 0;
    std::error_code error;
    fs::remove_all(root.task(), error);
    fs::create_directories(root.task(), error);
    {
        std::ofstream out(root.task() + "/" + ZanfoProjectClient::kProjectFileName,
                          std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) abort();
    }
    auto client = ZanfoProjectClient::initWithPath(root.task());
    for (LegacyFuzzStep step : kLegacyFuzzSteps) step(root, *client);
    avbase::MainQueue::RunPending();
    return 0;
}

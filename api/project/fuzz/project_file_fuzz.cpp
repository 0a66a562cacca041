// Feeds outside bytes as a whole project file. ZanfoEditorProject loads it; what loads is saved,
// loaded and saved again, and both saves must be the same bytes. ZanfoEditorBaseProject loads it
// too (both agree on whether it loads) and must write its "Timeline" back equal by meaning. A
// file that does not load (also one above the size limit, set low here) is never written over.
// The resource-size refreshes the loads schedule run on a host-drained main queue after each input.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/edit/objects/KTPJSON.h"
#include "api/project/ZanfoEditorBaseProject.h"
#include "api/project/ZanfoEditorProject.h"
#include "engine/base/FileUtils.h"
#include "engine/core/task/MainQueue.h"

namespace {

using zanfo::KTPDictionary;
using zanfo::KTPValue;
using zanfo::ZanfoEditorBaseProject;
using zanfo::ZanfoEditorProject;

// Inputs above this are refused by the store; the fuzzer still feeds them.
constexpr uint64_t kProjectFuzzFileLimit = 64 * 1024;

// The files of one run, in a folder of their own (on tmpfs when there is one: saves sync).
class ProjectFuzzFiles {
  public:
    ProjectFuzzFiles() {
        std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        pattern += "/zanfo_project_file_fuzz.XXXXXX";
        if (!mkdtemp(pattern.data())) abort();
        folder_ = pattern;
        avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained);
        ZanfoEditorBaseProject::SetMaxFileBytes(kProjectFuzzFileLimit);
    }
    ~ProjectFuzzFiles() {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    std::string File(const char* name) const { return folder_ + "/" + name; }

  private:
    std::string folder_;
};

void ProjectFuzzWrite(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) abort();
}

[[noreturn]] void ProjectFuzzFail(const char* what, const std::string& first,
                                  const std::string& second) {
    fprintf(stderr, "%s:\n%s\n---\n%s\n", what, first.c_str(), second.c_str());
    abort();
}

// The file's "Timeline" member, or nothing.
std::optional<KTPValue> ProjectFuzzTimeline(std::string_view text) {
    const std::optional<KTPValue> value = zanfo::KTPJSONParse(text);
    if (!value || !value->dictionary()) return std::nullopt;
    const KTPValue* timeline = value->dictionary()->find("Timeline");
    if (!timeline || !timeline->dictionary()) return std::nullopt;
    return *timeline;
}

bool ProjectFuzzFullProject(const ProjectFuzzFiles& files, const std::string& input,
                            std::string_view bytes) {
    auto project = std::make_shared<ZanfoEditorProject>();
    if (!project->load(input)) {
        if (project->save(input) || project->saveWithoutChange(input)) abort();
        if (avbase::util::ReadFile(input) != bytes) abort();
        return false;
    }
    if (bytes.size() > kProjectFuzzFileLimit) abort();
    const std::string first = files.File("first.json");
    const std::string second = files.File("second.json");
    if (!project->saveWithoutChange(first)) {
        // Only a text above the limit is refused.
        const std::optional<std::string> text =
            zanfo::KTPJSONString(KTPValue(project->saveToDictionary()), true);
        if (!text || text->size() <= kProjectFuzzFileLimit) abort();
        return true;
    }
    const std::string firstText = avbase::util::ReadFile(first);
    auto again = std::make_shared<ZanfoEditorProject>();
    if (!again->load(first)) ProjectFuzzFail("a saved project does not load", firstText, "");
    if (!again->saveWithoutChange(second)) abort();
    const std::string secondText = avbase::util::ReadFile(second);
    if (secondText != firstText)
        ProjectFuzzFail("the project changed on reload", firstText, secondText);
    return true;
}

bool ProjectFuzzBaseProject(const ProjectFuzzFiles& files, const std::string& input,
                            std::string_view bytes) {
    auto project = std::make_shared<ZanfoEditorBaseProject>();
    if (!project->load(input)) {
        if (project->save(input)) abort();
        return false;
    }
    const std::string saved = files.File("base.json");
    if (!project->save(saved)) {
        const std::optional<std::string> text =
            zanfo::KTPJSONString(KTPValue(project->saveToDictionary()), true);
        if (!text || text->size() <= kProjectFuzzFileLimit) abort();
        return true;
    }
    const std::string savedText = avbase::util::ReadFile(saved);
    const std::optional<KTPValue> before = ProjectFuzzTimeline(bytes);
    const std::optional<KTPValue> after = ProjectFuzzTimeline(savedText);
    if (before.has_value() != after.has_value() || (before && !(*before == *after)))
        ProjectFuzzFail("the base project changed its timeline", std::string(bytes), savedText);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ProjectFuzzFiles files;
    if (size > (1 << 20)) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string input = files.File("project.zanfovideo.json");
    ProjectFuzzWrite(input, bytes);
    const bool full = ProjectFuzzFullProject(files, input, bytes);
    avbase::MainQueue::RunPending();
    const bool base = ProjectFuzzBaseProject(files, input, bytes);
    avbase::MainQueue::RunPending();
    if (full != base) abort();
    return 0;
}

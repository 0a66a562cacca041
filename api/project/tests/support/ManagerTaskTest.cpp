/*
 * Prepares the main queue, the data root and the task path for tests over a temporary folder, and
 * reads a media file's duration through ffprobe.
 */
#include "api/project/tests/support/ManagerTaskTest.h"

#include <cstdlib>
#include <filesystem>

#include "api/project/KTPFileSystem.h"
#include "engine/core/task/MainQueue.h"
#include "platform/DataRoot.h"

namespace zanfo::project_test {

void ManagerTaskTest::SetUp() {
    avbase::MainQueue::ResetForTesting();
    // A failed ASSERT leaves SetUp here, before the root is set, and gtest then skips the test
    // body.
    ASSERT_TRUE(avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained));
    // Resolved first, since the data root and the task path are both built from this text and must
    // agree on one spelling.
    root_ = std::filesystem::canonical(tmp_.path()).string();
    platform::SetDataRoot(root_ + "/home");
    task_ = root_ + "/home/Documents/task";
}

void ManagerTaskTest::TearDown() {
    platform::SetDataRoot("");
}

std::string ManagerTaskTest::ProjectFile() const {
    return KTPFileSystem::ProjectFilePath(task_);
}

std::optional<double> ProbedSeconds(const std::string& path) {
    const rapidjson::Document probe = testkit::FfprobeJson("-show_format", path);
    if (!probe.IsObject() || !probe.HasMember("format") || !probe["format"].IsObject() ||
        !probe["format"].HasMember("duration") || !probe["format"]["duration"].IsString())
        return std::nullopt;
    char* end = nullptr;
    const char* text = probe["format"]["duration"].GetString();
    const double seconds = std::strtod(text, &end);
    // strtod leaves end at text when it finds no number, as for "N/A"; without this check that
    // would read as 0 seconds.
    if (end == text) return std::nullopt;
    return seconds;
}

}  // namespace zanfo::project_test

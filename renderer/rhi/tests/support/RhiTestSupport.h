#pragma once
// Shared helpers of the RHI tests: a headless device on a real Mesa context, a recorder of the GL
// calls that reach the driver, a capture of renderer-log lines, and a pixel comparison that writes
// the actual image and a diff next to each other in the temp folder when it fails. Temp folders,
// ffmpeg and whole files come from the project-wide kit (testing/TestKit.h).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/FileSystem.h"
#include "renderer/rhi/EngineContext.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RenderLog.h"
#include "testing/TestKit.h"

namespace tolm::testing {

// An engine stand-in: owns the file system and hands out the device.
class TestEngine : public EngineContext {
  public:
    std::shared_ptr<avbase::util::FileSystem> GetFileSystem() override { return files; }
    Ref<GLDevice> GetDevice() override { return device; }

    std::shared_ptr<avbase::util::FileSystem> files;
    Ref<GLDevice> device;
};

// A device made the way the engine makes it: CreateDevice, its own context, Init, the default
// framebuffer. `api` 2 makes OpenGL ES 3 unavailable first, so the device falls back to API 2.
class DeviceTest : public ::testing::Test {
  protected:
    explicit DeviceTest(int api = 3) : api_(api) {}
    void SetUp() override;
    void TearDown() override;

    GLDevice& device() { return *engine_.device; }
    TestEngine engine_;

  private:
    int api_;
};

// Records the names of the GL calls made on this thread while it lives, as the GL call shim of the
// test build (GLCallShim.cpp) sees them reach the driver. Recorders nest: the innermost records.
class GLCallRecorder {
  public:
    GLCallRecorder();
    ~GLCallRecorder();
    GLCallRecorder(const GLCallRecorder&) = delete;
    GLCallRecorder& operator=(const GLCallRecorder&) = delete;

    size_t Count() const { return calls_.size(); }
    size_t Count(const std::string& function) const;
    const std::vector<std::string>& Calls() const { return calls_; }
    std::string Joined() const;
    void Clear() { calls_.clear(); }
    // Called by the shim.
    void Note(const char* function) { calls_.emplace_back(function); }

  private:
    std::vector<std::string> calls_;
    GLCallRecorder* previous_;
};

// Captures the lines both render logs hand to their hook while it lives (they still reach
// standard error as usual). Sets the renderer minimum to `rendererLevel` and restores 5.
class LogCapture {
  public:
    struct Line {
        int level;
        std::string tag;
        std::string file;
        int line;
        std::string message;
    };
    explicit LogCapture(LogLevel rendererLevel = kLogWarning);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> Lines() const;
    // Lines whose message contains `text`.
    size_t CountContaining(const std::string& text) const;
    void Clear();

  private:
    static void Hook(int level, const char* tag, int, const char* file, int line, const char*,
                     const char* message);
};

// Where failing image comparisons write their actual and diff images: the system's temp folder.
std::string FailureImageFolder();

// Compares RGBA images of `width` x `height` (rows packed, row 0 first). Within `tolerance` per
// channel they pass; otherwise the failure names the first differing pixel and the paths of the
// written actual and diff images ("<name>_actual.png", "<name>_diff.png" in the temp folder).
::testing::AssertionResult ImagesMatch(const std::string& name, const std::vector<uint8_t>& actual,
                                       const std::vector<uint8_t>& expected, size_t width,
                                       size_t height, int tolerance = 0);

}  // namespace tolm::testing

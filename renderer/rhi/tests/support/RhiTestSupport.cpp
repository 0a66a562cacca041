/*
 * Brings a test device up and down, counts recorded GL calls, collects render-log lines and
 * compares images. The fixture picks the API level before it creates the device, then makes a
 * context and initialises the device on it. Log lines travel from the log callback into one
 * process-wide list under a mutex, and readers work on copies of that list. Image comparison
 * touches the disk only after a mismatch.
 */
#include "renderer/rhi/tests/support/RhiTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/gl/GLESContext.h"
#include "platform/image/PngFile.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLContext.h"

namespace tolm::testing {
namespace {

// The log hook is a static function with no user pointer, so its lines go to globals that all
// LogCapture objects share. Creating a second capture empties what the first one had gathered.
std::mutex gLogMutex;
std::vector<LogCapture::Line> gLogLines;  // guarded by gLogMutex

}  // namespace

std::string FailureImageFolder() {
    std::error_code error;
    std::filesystem::path dir = std::filesystem::temp_directory_path(error);
    return error ? "/tmp" : dir.string();
}

void DeviceTest::SetUp() {
    // The API limit must be lowered before CreateDevice and the context creation below, which run
    // under it.
    if (api_ == 2) platform::GLESContext::SetHighestAvailableAPI(2);
    engine_.files = avbase::util::CreatePlatformFileSystem();
    RendererDesc desc;
    desc.type = api_ == 2 ? kRendererGles2 : kRendererGles3;
    Ref<Object> instance(new Object());
    instance->SetOwner(&engine_);
    engine_.device = CreateDevice(instance.get(), desc);
    ASSERT_TRUE(engine_.device);
    Ref<GLContext> context = engine_.device->CreateContextWithMode(nullptr, true);
    ASSERT_TRUE(context && context->GetGLESContext())
        << platform::GLESContext::DisplayDescription();
    engine_.device->Init();
    engine_.device->GetStateManager().UseDefaultFramebuffer();
}

void DeviceTest::TearDown() {
    // The device reference goes before the context is unbound. The API limit is static, so it is
    // put back to 3 or later tests in the process would inherit it.
    engine_.device = nullptr;
    platform::GLESContext::SetCurrent(nullptr);
    platform::GLESContext::SetHighestAvailableAPI(3);
}

size_t GLCallRecorder::Count(const std::string& function) const {
    size_t n = 0;
    for (const std::string& call : calls_) n += call == function ? 1 : 0;
    return n;
}

std::string GLCallRecorder::Joined() const {
    std::string text;
    for (const std::string& call : calls_) text += (text.empty() ? "" : " ") + call;
    return text;
}

LogCapture::LogCapture(LogLevel rendererLevel) {
    // Lines left by an earlier capture are dropped before the hook goes in, so counts start from
    // zero.
    Clear();
    SetRendererLogLevel(rendererLevel);
    SetLogCallback(&LogCapture::Hook);
}

LogCapture::~LogCapture() {
    SetLogCallback(nullptr);
    SetLogLevel(kLogVerbose);
    SetRendererLogLevel(kLogWarning);
}

void LogCapture::Hook(int level, const char* tag, int, const char* file, int line, const char*,
                      const char* message) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    // Null strings are stored as empty ones, because building a std::string from a null pointer is
    // undefined.
    gLogLines.push_back(
        Line{level, tag ? tag : "", file ? file : "", line, message ? message : ""});
}

std::vector<LogCapture::Line> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(gLogMutex);
    return gLogLines;
}

size_t LogCapture::CountContaining(const std::string& text) const {
    size_t n = 0;
    // Lines() returns a copy, so the mutex is not held during the search. A line counts once,
    // however often it contains the text.
    for (const Line& line : Lines()) n += line.message.find(text) != std::string::npos ? 1 : 0;
    return n;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLogLines.clear();
}

::testing::AssertionResult ImagesMatch(const std::string& name, const std::vector<uint8_t>& actual,
                                       const std::vector<uint8_t>& expected, size_t width,
                                       size_t height, int tolerance) {
    const size_t bytes = width * height * 4;
    if (actual.size() != bytes || expected.size() != bytes) {
        return ::testing::AssertionFailure() << name << ": image sizes " << actual.size() << " and "
                                             << expected.size() << ", want " << bytes;
    }
    const uint8_t* a = actual.data();
    const uint8_t* e = expected.data();
    size_t differing = 0;
    size_t firstX = 0, firstY = 0;
    for (size_t i = 0; i < bytes; i += 4) {
        bool same = true;
        for (size_t c = 0; c < 4; ++c) {
            if (std::abs(int(a[i + c]) - int(e[i + c])) > tolerance) same = false;
        }
        // The increment makes this true for the first mismatch only. With width 5, i = 28 is pixel
        // 7, which gives (2, 1).
        if (!same && differing++ == 0) {
            firstX = (i / 4) % width;
            firstY = (i / 4) / width;
        }
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    // The difference picture, only for a failure.
    std::vector<uint8_t> diff(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        // Differences are amplified by 8 and capped: 1 becomes 8, and 32 or more becomes 255.
        // Alpha is forced opaque so that the picture can be seen.
        diff[i] = i % 4 == 3 ? 255 : uint8_t(std::min(255, std::abs(int(a[i]) - int(e[i])) * 8));
    }
    const std::string base = FailureImageFolder() + "/" + name;
    platform::WritePngRgba(base + "_actual.png", width, height, actual.data(), width * 4);
    platform::WritePngRgba(base + "_diff.png", width, height, diff.data(), width * 4);
    const size_t i = (firstY * width + firstX) * 4;
    std::ostringstream message;
    message << name << ": " << differing << " pixels differ; first at (" << firstX << ", " << firstY
            << "): actual " << int(actual[i]) << "," << int(actual[i + 1]) << ","
            << int(actual[i + 2]) << "," << int(actual[i + 3]) << " expected " << int(expected[i])
            << "," << int(expected[i + 1]) << "," << int(expected[i + 2]) << ","
            << int(expected[i + 3]) << "; wrote " << base << "_actual.png and " << base
            << "_diff.png";
    return ::testing::AssertionFailure() << message.str();
}

}  // namespace tolm::testing

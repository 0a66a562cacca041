// Every log front of the engine below the editor (the stream log of the real-time base, the two
// render logs, the three system logs, the audio engine's log, the text stand-in and gzip
// inflation) writes through the one logger: its lines land in the session files of their module
// and nothing reaches standard output.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/audio/AudioLog.h"
#include "engine/base/GzipInflate.h"
#include "engine/base/SystemLog.h"
#include "engine/core/async/SystemLog.h"
#include "engine/core/log/LogManager.h"
#include "engine/core/log/LogTypes.h"
#include "engine/core/rtc/RtcLog.h"
#include "engine/core/tests/log_test_util.h"
#include "platform/SystemLog.h"
#include "platform/text/FontCatalog.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/RhiLog.h"
#include "testing/TestKit.h"

namespace {

using umb_logger::LogManager;

// Points standard output at a file while it lives; Text() gives what was written.
class StdoutToFile {
  public:
    explicit StdoutToFile(std::string path) : path_(std::move(path)) {
        // Text buffered earlier goes to the old target first, or it would land in the file and
        // look like captured output.
        std::fflush(stdout);
        // The duplicate keeps the original target reachable, since dup2 below replaces what
        // STDOUT_FILENO refers to.
        saved_ = dup(STDOUT_FILENO);
        const int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (file >= 0) {
            dup2(file, STDOUT_FILENO);
            // STDOUT_FILENO now holds the file open by itself, so this second descriptor is not
            // needed.
            close(file);
        }
    }
    ~StdoutToFile() { Restore(); }
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;
    // Capturing ends with the first call: the restore flushes what stdio still buffers into the
    // file, and only then is the file read.
    std::string Text() {
        Restore();
        return testkit::ReadFileText(path_);
    }

  private:
    // Runs its steps once: saved_ becomes -1, so the destructor does nothing after Text() has
    // already restored the output.
    void Restore() {
        if (saved_ < 0) return;
        // The flush has to come while the descriptor still points at the file; after dup2 the
        // buffered text would go to the real output and be missing from Text().
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

class LogFrontDoorsTest : public ::testing::Test {
  protected:
    // The modules named by the cases below. SetUp switches off their console output, so a case for
    // a further module needs that module here as well.
    static constexpr uint32_t kModules[] = {umb_logger::kModuleCommon, umb_logger::kModuleFramework,
                                            umb_logger::kModuleRtc, umb_logger::kModuleMedia};
    void SetUp() override {
        ASSERT_FALSE(root_.path().empty());
        umb_logger::test::StartLogManagerAt(root_.path());
        for (uint32_t m : kModules) Config(m).SetConsoleEnabled(false);
    }
    void TearDown() override {
        // Sessions end and the console switches go back while the manager is still running,
        // because Config() reaches them through its controllers. Stopping comes last.
        umb_logger::test::EndAllSessions();
        for (uint32_t m : kModules) Config(m).SetConsoleEnabled(true);
        umb_logger::test::StopLogManager();
    }
    static umb_logger::LogConfig& Config(uint32_t module) {
        return LogManager::GetInstance().GetController(module)->GetConfig();
    }
    // Every stored line of the module's sessions.
    static std::vector<std::string> Stored(uint32_t module) {
        // Each directory directly under the module's folder is taken as one session, and the lines
        // of all of them are joined into one list.
        const std::string folder =
            LogManager::GetInstance().GetGlobalConfig().GetModuleFolder(module);
        std::vector<std::string> lines;
        for (const auto& name :
             umb_logger::test::ListNames(folder, avbase::util::kListDirectories)) {
            for (auto& line : umb_logger::test::StoredLines(folder + "/" + name))
                lines.push_back(std::move(line));
        }
        return lines;
    }

    // As a fixture member it lives until after TearDown, so the logger has stopped before the
    // directory object is destroyed.
    testkit::TempDir root_;
};

TEST_F(LogFrontDoorsTest, EachFrontsLineIsInItsModulesSessionFileAndNoneOnStandardOutput) {
    struct Case {
        const char* front;
        std::function<void()> log;
        uint32_t module;
        std::vector<std::string> parts;  // all found in one stored line, in order
    };
    // Nothing creates this file, so adding it as a font has to fail and produce the warning that
    // the case looks for.
    const std::string missing_font = root_.File("missing.ttf");
    const std::vector<Case> cases = {
        {"stream log",
         [] { RTC_LOG(avbase::kRtcLsError) << "stream front " << 1; },
         umb_logger::kModuleRtc,
         {"[E](log_front_doors_test.cpp:", "):stream front 1"}},
        {"engine render log",
         [] {
             TOLM_LOG(tolm::kLogError)
             ("engine render front %d", 2);
         },
         umb_logger::kModuleFramework,
         {"[E](log_front_doors_test.cpp:", "[TOLM]engine render front 2"}},
        {"renderer log",
         [] { RHI_LOG("rhi_front", tolm::kLogError, "renderer front %d", 3); },
         umb_logger::kModuleFramework,
         {"[E](rhi_front:", "[RENDERER]renderer front 3"}},
        {"platform system log",
         [] { PLATFORM_LOG(kError, "plat", "platform front %d", 4); },
         umb_logger::kModuleCommon,
         {"[E](log_front_doors_test.cpp:", "[plat]platform front 4"}},
        {"base system log",
         [] { AVBASE_SYSLOG("base front %d", 5); },
         umb_logger::kModuleCommon,
         {"[W]", " [Line ", "] base front 5"}},
        {"executor system log",
         [] { avbase::async_task::detail::SystemLog("executor front %d", 6); },
         umb_logger::kModuleCommon,
         {"[E]executor front 6"}},
        {"audio engine log",
         [] { zerivo::nerbo::AudioLog("[audio]:audio front %d\n", 7); },
         umb_logger::kModuleMedia,
         {"[I][audio]:audio front 7"}},
        {"text stand-in",
         [&] { EXPECT_FALSE(platform::text::FontCatalog::AddFontFile(missing_font)); },
         umb_logger::kModuleCommon,
         {"[W](FontCatalog.cpp:", "text: fontconfig cannot add font file " + missing_font}},
        {"gzip inflation",
         [] { EXPECT_EQ(avbase::util::GzipInflate("not gzip", 8), ""); },
         umb_logger::kModuleCommon,
         {"[E](GzipInflate.cpp:", "gzip uncompress data error!!"}},
    };
    zerivo::nerbo::AudioLogSetOutput(nullptr);
    StdoutToFile out(root_.File("stdout.txt"));
    for (const Case& c : cases) c.log();
    // Taken before the checks below, since Text() also puts the real standard output back, where
    // gtest reports failures.
    const std::string stdout_text = out.Text();
    // The sessions are closed before Stored() reads their files.
    umb_logger::test::EndAllSessions();

    EXPECT_EQ(stdout_text, "");
    for (const Case& c : cases) {
        const auto lines = Stored(c.module);
        // Each search starts where the previous match ended, so the parts must appear in order and
        // cannot overlap. What lies between them is free: for the stream log, the source line
        // number stands between "log_front_doors_test.cpp:" and "):stream front 1" and need not be
        // known here.
        const auto has_parts = [&](const std::string& line) {
            size_t at = 0;
            for (const auto& part : c.parts) {
                at = line.find(part, at);
                if (at == std::string::npos) return false;
                at += part.size();
            }
            return true;
        };
        // One matching line is enough; other lines in the same module, such as those of the other
        // fronts that share it, do not matter.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), has_parts))
            << c.front << ": no such line in module " << umb_logger::ModuleName(c.module) << " ("
            << lines.size() << " lines), first part \"" << c.parts[0] << "\"";
    }
}

TEST_F(LogFrontDoorsTest, BeforeTheLoggerIsConfiguredTheLowerFloorsWriteOnlyWarningsToStderr) {
    umb_logger::test::StopLogManager();  // no forwarder until a switch is set again
    struct Case {
        platform::SystemLogLevel level;
        const char* text;
        bool on_stderr;
    };
    const Case cases[] = {{platform::SystemLogLevel::kInfo, "floor info", false},
                          {platform::SystemLogLevel::kWarning, "floor warning", true},
                          {platform::SystemLogLevel::kError, "floor error", true}};
    StdoutToFile out(root_.File("stdout.txt"));
    for (const Case& c : cases) {
        // Capturing anew for each case ties unexpected output to the level that caused it.
        testing::internal::CaptureStderr();
        // The text carries its own newline and must come back exactly as given, with no prefix and
        // no second newline; for the info level nothing may come back.
        platform::SystemLogLine(c.level, nullptr, __FILE__, __LINE__, std::string(c.text) + "\n");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.on_stderr ? std::string(c.text) + "\n" : "") << c.text;
    }
    EXPECT_EQ(out.Text(), "");
    // TearDown ends sessions and reaches the controllers of the modules, so the logger is started
    // again for it.
    umb_logger::test::StartLogManagerAt(root_.path());
}

}  // namespace

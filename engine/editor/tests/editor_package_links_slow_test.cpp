// What the process opens for packages with link tricks, watched from outside: this test runs the
// driver below (this executable, filtered to it) under `strace -f -e trace=openat,open,execve`
// over every package kind the editor takes (shader filter and animation filter, MV template,
// animated paster, font effect template), each with every trick. The outside targets are
// sentinel files in a folder of their own: no open may name them, nor any path through the trick
// links, nor open a trick member for reading; the in-package link is read.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorFilterTypes.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "engine/model/FontEffectTemplate.h"
#include "engine/model/GifStickerInfo.h"
#include "engine/model/StickerOptions.h"
#include "engine/tools/tests/support/PackageTricks.h"
#include "renderer/options/LutGlitchOption.h"
#include "renderer/rhi/ImageCodec.h"
#include "testing/TestKit.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;
using packagetest::AllTricks;
using packagetest::TrickFolders;

constexpr const char* kRootVariable = "ZANFO_PACKAGE_LINKS_ROOT";
constexpr const char* kKindVariable = "ZANFO_PACKAGE_LINKS_KIND";
constexpr const char* kMainVariable = "ZANFO_PACKAGE_LINKS_MAIN";

std::vector<std::string> Packages(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        found.push_back(entry.path().string());
    return found;
}

// Reads a file the way the renderer's image loader does.
void ReadAsRenderer(const std::string& path) {
    std::vector<uint8_t> bytes;
    tolm::detail::ReadWholeFile(path, &bytes);
}

// Loads every package (the folders under $ZANFO_PACKAGE_LINKS_ROOT) as $ZANFO_PACKAGE_LINKS_KIND
// through the editor's users and reads what they would hand the renderer. Skipped unless run by
// the test below.
TEST(PackageLinksDriver, LoadsEveryPackageOfOneKind) {
    const char* root = std::getenv(kRootVariable);
    const char* kind = std::getenv(kKindVariable);
    const char* main_clip = std::getenv(kMainVariable);
    if (root == nullptr || kind == nullptr || main_clip == nullptr)
        GTEST_SKIP() << "run under strace by the test below";
    const std::string packages = root;
    const std::string which = kind;
    if (which == "paster") {
        for (const std::string& folder : Packages(packages)) {
            GifStickerInfo gif;
            gif.resourcePath = folder;
            auto option = gif.updateOption(nullptr, 320, 180, nullptr);
            auto* frames = static_cast<GifOption*>(option->RTTI_CastTo(GifOption::RTTI_GetClsId()));
            for (const std::string& path : frames->framePaths) ReadAsRenderer(path);
        }
        return;
    }
    if (which == "font") {
        for (const std::string& folder : Packages(packages)) {
            FontEffectTemplate font;
            if (ReadFontEffectTemplate(font, folder) == 0 && !font.texturePath.empty())
                ReadAsRenderer(font.texturePath);
        }
        return;
    }
    auto core = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service;
    ASSERT_NO_FATAL_FAILURE(StartEditorService(*core, 320, 180, service));
    AddVideoArgs main{main_clip, 0, 4'000'000, {}, 160, 90};
    ASSERT_EQ(service->RunTask("AddVideo", main), 1);
    for (const std::string& folder : Packages(packages)) {
        if (which == "mv") {
            service->RunTask("ApplyMV", folder);
            continue;
        }
        service->RunTask("ApplyFilter", ApplyFilterArgs{folder, 0, 1'000'000, 1});
        for (const auto& [slot, option] : service->FilterState().filters)
            for (const std::string& path : option->lookupPaths) ReadAsRenderer(path);
        service->RunTask("ApplyAnimationFilter", AnimationFilterArgs{folder, 0, 0, 1'000'000, ""});
        for (const auto& [id, entry] : service->FilterState().animationFilters) {
            if (auto lut = std::dynamic_pointer_cast<LutGlitchOption>(entry.option)) {
                ReadAsRenderer(lut->lutPath);
                ReadAsRenderer(lut->noisePath);
            }
        }
    }
    StopEditorService(*service, *core);
}

struct Kind {
    const char* name;
    const char* ext;     // of the member (and sentinel) files
    const char* config;  // @ is the member's name
};

// The lines of an strace log that open a file.
std::vector<std::string> OpenLines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find("open(") != std::string::npos || line.find("openat(") != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

TEST(PackageLinksStraceTest, NoPackageKindOpensAnythingOutsideItsFolder) {
    testkit::TempDir media("package_links_media");
    ASSERT_TRUE(testkit::FfmpegAll({
        "-f lavfi -i testsrc2=s=160x90:r=25:d=4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
            testkit::ShellQuote(media.File("main.mp4")),
        "-f lavfi -i testsrc2=s=160x90:r=25:d=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
            testkit::ShellQuote(media.File("clip.mp4")),
        "-f lavfi -i testsrc2=s=16x16 -frames:v 1 " + testkit::ShellQuote(media.File("image.png")),
    }));
    const Kind kinds[] = {
        {"shader", ".png", R"({"images":["@","real1.png"],"type":2})"},
        {"mv", ".mp4",
         R"({"music":"@","effects":[{"eid":1,"video":"@"},{"eid":2,"video":"main"}]})"},
        {"paster", ".png", R"({"n":"@","frameArry":[{"time":0,"pic":1}],"timeArry":[]})"},
        {"font", ".png", R"({"texture":"@"})"},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string ext = kind.ext;
        const bool paster = std::string(kind.name) == "paster";
        const std::string sample = media.File(ext == ".mp4" ? "clip.mp4" : "image.png");
        const auto fill = [&](std::string name) {
            // A paster names its pictures by prefix: "<n>1.png" is picture 1.
            if (paster) name.resize(name.size() - std::string("1.png").size());
            std::string config = kind.config;
            for (size_t at; (at = config.find('@')) != std::string::npos;)
                config.replace(at, 1, name);
            return config;
        };
        const TrickFolders f(sample, ext, fill("real1" + ext));
        std::string inside;  // the package whose member links inside
        int index = 0;
        for (const auto& c : AllTricks()) {
            const std::string folder =
                f.Make(std::to_string(index++), c.trick, sample, fill(f.MemberName(c.trick)));
            // The lookup tables a shader package of type 2 is drawn with.
            if (std::string(kind.name) == "shader" && c.trick != packagetest::Trick::kConfigFifo &&
                c.trick != packagetest::Trick::kConfigLinkedOut) {
                ASSERT_TRUE(testkit::RunCommand("cp " + testkit::ShellQuote(sample) + " " +
                                                testkit::ShellQuote(folder + "/color.png"))
                                .ok());
            }
            if (c.loads) inside = folder;
        }
        testkit::TempDir run("package_links_run");
        const std::string log = run.File("strace.log");
        // LeakSanitizer cannot run under ptrace: the driver's leak check is left to its own run.
        const std::string command =
            "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" " + std::string(kRootVariable) + "=" +
            testkit::ShellQuote(f.packages()) + " " + kKindVariable + "=" + kind.name + " " +
            kMainVariable + "=" + testkit::ShellQuote(media.File("main.mp4")) +
            " strace -f -s 4096 -e trace=openat,open,execve -o " + testkit::ShellQuote(log) + " " +
            testkit::ShellQuote(std::filesystem::read_symlink("/proc/self/exe").string()) +
            " --gtest_filter=PackageLinksDriver.*";
        const testkit::CommandResult driver = testkit::RunCommand(command, true);
        ASSERT_TRUE(driver.ok()) << driver.output;
        const std::vector<std::string> lines = OpenLines(testkit::ReadFileText(log));
        ASSERT_FALSE(lines.empty());
        size_t inside_reads = 0;
        for (const std::string& line : lines) {
            SCOPED_TRACE(line);
            EXPECT_EQ(line.find(f.outside()), std::string::npos);
            EXPECT_EQ(line.find("root_link/"), std::string::npos);
            EXPECT_EQ(line.find("out_dir/"), std::string::npos);
            // Trick members are only ever looked at as locations, never opened to read.
            const bool location = line.find("O_PATH") != std::string::npos;
            const bool member = line.find("member1") != std::string::npos;
            if (member && !location) EXPECT_NE(line.find(inside + "/"), std::string::npos);
            // The in-package link is read: by its own path, or found beneath the folder.
            if (!location && (line.find(inside + "/member1") != std::string::npos ||
                              line.find("\"real1" + ext + "\", O_RDONLY") != std::string::npos)) {
                ++inside_reads;
            }
        }
        EXPECT_GE(inside_reads, 1u);
        std::cout << kind.name << ": " << lines.size() << " opens watched, " << inside_reads
                  << " of the in-package link\n";
    }
}

}  // namespace
}  // namespace editor_test

// Every package reader against the link tricks: a member or config.json reached through a link
// that leaves the package, a FIFO member or config.json, and a link to a file inside (which still
// loads). Members are found beneath the package folder once, and what is handed on is the file
// found (PackageMember's descriptor), not the name.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine/tools/MvEffectConfig.h"
#include "engine/tools/PackageFile.h"
#include "engine/tools/PackageMember.h"
#include "engine/tools/PasterConfig.h"
#include "engine/tools/ShaderEffectConfig.h"
#include "engine/tools/tests/support/PackageTricks.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo {
namespace {

using detail::PackageMember;
using packagetest::AllTricks;
using packagetest::Trick;
using packagetest::TrickFolders;

// The bytes of the files the tricks try to reach, and of the package's own file.
constexpr const char* kSentinelText = "sentinel: never to be read";
constexpr const char* kRealText = "the package's own file";

class PackageLinksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testkit::WriteFileText(dir_.File("sentinel"), kSentinelText));
        ASSERT_TRUE(testkit::WriteFileText(dir_.File("real"), kRealText));
    }
    // The tricks' folders for members ending in `ext`; the outside config.json is `config`.
    TrickFolders Folders(const std::string& ext, const std::string& config) {
        return TrickFolders(dir_.File("sentinel"), ext, config);
    }
    std::string Real() const { return dir_.File("real"); }

    testkit::TempDir dir_{"package_links"};
};

// Whether two paths open the same file.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The full path of the file `path` names, every link resolved.
std::string Resolved(const std::string& path) {
    return std::filesystem::canonical(path).string();
}

TEST_F(PackageLinksTest, MemberIsFoundBeneathTheFolderAndHeldOpen) {
    const TrickFolders f = Folders(".bin", "{}");
    struct Case {
        const char* name;
        Trick trick;
        PackageMember::Status status;
    };
    const Case cases[] = {
        {"link to /", Trick::kRootLink, PackageMember::Status::kOutside},
        {"linked file", Trick::kLinkedFile, PackageMember::Status::kOutside},
        {"relative link out", Trick::kRelativeOut, PackageMember::Status::kOutside},
        {"linked folder", Trick::kLinkedFolder, PackageMember::Status::kOutside},
        {"FIFO", Trick::kFifo, PackageMember::Status::kNotRegular},
        {"link inside", Trick::kLinkInside, PackageMember::Status::kOk},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = f.Make("m" + std::to_string(index++), c.trick, Real(), "{}");
        const std::string name = f.MemberName(c.trick);
        const auto member = PackageMember::Open(folder, name);
        EXPECT_EQ(member->status(), c.status);
        if (c.status != PackageMember::Status::kOk) {
            EXPECT_EQ(member->fd(), -1);
            EXPECT_TRUE(member->path().empty());
            continue;
        }
        // The resolved path names the file found, not the link: re-pointing the link changes
        // nothing.
        EXPECT_EQ(member->path(), Resolved(folder + "/real1.bin"));
        EXPECT_EQ(testkit::ReadFileText(member->path()), kRealText);
        ASSERT_EQ(::unlink((folder + "/" + name).c_str()), 0);
        ASSERT_EQ(::symlink(f.SentinelFile().c_str(), (folder + "/" + name).c_str()), 0);
        EXPECT_EQ(testkit::ReadFileText(member->path()), kRealText);
        EXPECT_TRUE(S_ISREG(member->info().st_mode));
        // Opened read-only and blocking again once found.
        EXPECT_EQ(::fcntl(member->fd(), F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDONLY);
    }
    const std::string folder = f.Make("plain", Trick::kLinkInside, Real(), "{}");
    EXPECT_EQ(PackageMember::Open(folder, "absent.bin")->status(), PackageMember::Status::kMissing);
    EXPECT_EQ(PackageMember::Open(folder, "")->status(), PackageMember::Status::kNotRegular);
    EXPECT_EQ(PackageMember::Open(folder + "/nowhere", "real1.bin")->status(),
              PackageMember::Status::kError);
}

TEST_F(PackageLinksTest, ShaderPackageRefusesEveryTrick) {
    // The outside config.json names an image that exists in every package.
    const TrickFolders f = Folders(".png", R"({"images":["real1.png"]})");
    int index = 0;
    for (const auto& c : AllTricks()) {
        SCOPED_TRACE(c.name);
        const std::string config =
            R"({"images":[")" + f.MemberName(c.trick) + R"(","real1.png"],"type":0})";
        const std::string folder = f.Make("s" + std::to_string(index++), c.trick, Real(), config);
        testkit::UmbLogCapture log;
        ShaderEffectConfig parsed;
        EXPECT_EQ(ParseShaderEffectConfig(folder.c_str(), parsed), c.loads);
        if (c.loads) {
            // Both names reach the same file and are handed on as its resolved path.
            EXPECT_EQ(parsed.imageCount, 2);
            EXPECT_EQ(parsed.images[0], Resolved(folder + "/real1.png"));
            EXPECT_EQ(parsed.images[1], parsed.images[0]);
        } else {
            EXPECT_TRUE(log.Contains(folder, "ShaderEffectConfig"));
        }
    }
}

TEST_F(PackageLinksTest, ShaderLookupTablesOfTypeTwoMayNotLeave) {
    const TrickFolders f = Folders(".png", "{}");
    const std::string folder = f.Make("lut", Trick::kLinkInside, Real(), R"({"type":2})");
    ASSERT_EQ(::symlink("member1.png", (folder + "/color.png").c_str()), 0);
    ShaderEffectConfig parsed;
    EXPECT_TRUE(ParseShaderEffectConfig(folder.c_str(), parsed));
    // Linked inside (twice over): the file itself; missing: the name, for the renderer to report.
    EXPECT_EQ(parsed.lutPath, Resolved(folder + "/real1.png"));
    EXPECT_EQ(parsed.noisePath, folder + "/color2.png");
    ASSERT_EQ(::symlink(f.SentinelFile().c_str(), (folder + "/color2.png").c_str()), 0);
    testkit::UmbLogCapture log;
    EXPECT_FALSE(ParseShaderEffectConfig(folder.c_str(), parsed));
    EXPECT_TRUE(log.Contains("color2.png leads outside the package", "ShaderEffectConfig"));
    // The same table in a package of another type is not read by anyone.
    EXPECT_TRUE(testkit::WriteFileText(folder + "/config.json", R"({"type":1})"));
    EXPECT_TRUE(ParseShaderEffectConfig(folder.c_str(), parsed));
    EXPECT_TRUE(parsed.lutPath.empty());
    EXPECT_TRUE(parsed.noisePath.empty());
}

TEST_F(PackageLinksTest, MvPackageRefusesEveryTrickInEachNamingKey) {
    const TrickFolders f = Folders(".mp4", R"({"music":"real1.mp4"})");
    // Each key that names a file, the trick's member put in it.
    const std::string keys[] = {
        R"({"music":"@"})",
        R"({"sound":"@"})",
        R"({"effects":[{"eid":1,"video":"@"}]})",
        R"({"filters":[{"name":"LookColor","fragment":"f","images":["real1.mp4","@"]}]})",
    };
    int index = 0;
    for (const std::string& key : keys) {
        for (const auto& c : AllTricks()) {
            SCOPED_TRACE(key + " / " + c.name);
            std::string config = key;
            config.replace(config.find('@'), 1, f.MemberName(c.trick));
            const std::string folder =
                f.Make("mv" + std::to_string(index++), c.trick, Real(), config);
            testkit::UmbLogCapture log;
            const auto parsed = ParseMvEffectConfig(folder.c_str());
            EXPECT_EQ(parsed != nullptr, c.loads);
            if (!parsed) {
                EXPECT_TRUE(log.Contains(folder, "ObCore-RCE-Dev"));
                continue;
            }
            const auto found = parsed->members.find(f.MemberName(c.trick));
            ASSERT_NE(found, parsed->members.end());
            EXPECT_EQ(testkit::ReadFileText(found->second->path()), kRealText);
        }
    }
}

TEST_F(PackageLinksTest, MvMembersAreOpenedOncePerName) {
    const TrickFolders f = Folders(".mp4", "{}");
    std::string effects;
    for (int i = 1; i <= 1000; ++i) {
        effects += (i > 1 ? "," : "") + std::string(R"({"eid":)") + std::to_string(i) +
                   R"(,"video":"real1.mp4"})";
    }
    const std::string folder = f.Make(
        "many", Trick::kLinkInside, Real(),
        R"({"music":"member1.mp4","sound":"absent.mp4","effects":[{"eid":0,"video":"main"},)" +
            effects + "]}");
    const auto parsed = ParseMvEffectConfig(folder.c_str());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->effects.size(), 1001u);
    // "member1.mp4" links to "real1.mp4": two names, each opened once; a missing name and
    // "main" open nothing.
    ASSERT_EQ(parsed->members.size(), 2u);
    EXPECT_EQ(parsed->members.count("main"), 0u);
    EXPECT_EQ(parsed->members.count("absent.mp4"), 0u);
    EXPECT_TRUE(SameFile(parsed->members.at("real1.mp4")->path(),
                         parsed->members.at("member1.mp4")->path()));
}

TEST_F(PackageLinksTest, PasterPackageRefusesEveryTrick) {
    const TrickFolders f =
        Folders(".png", R"({"n":"real","frameArry":[{"time":0,"pic":1}],"timeArry":[]})");
    int index = 0;
    for (const auto& c : AllTricks()) {
        SCOPED_TRACE(c.name);
        // Pictures are n + number + ".png": the member "<n>1.png" is picture 1.
        std::string n = f.MemberName(c.trick);
        n.resize(n.size() - std::string("1.png").size());
        const std::string config = R"({"n":")" + n +
                                   R"(","frameArry":[{"time":0,"pic":1},{"time":0.1,"pic":7}],)"
                                   R"("timeArry":[]})";
        const std::string folder = f.Make("p" + std::to_string(index++), c.trick, Real(), config);
        testkit::UmbLogCapture log;
        const auto parsed = ParsePasterConfig(folder.c_str());
        EXPECT_EQ(parsed != nullptr, c.loads);
        if (!parsed) {
            EXPECT_TRUE(log.Contains(folder, "PasterConfig"));
            continue;
        }
        // Picture 1 is handed on as the file its link leads to; picture 7 is missing: its name
        // is let through for the renderer to report.
        ASSERT_EQ(parsed->picturePaths.size(), 2u);
        EXPECT_EQ(parsed->picturePaths[0], Resolved(folder + "/real1.png"));
        EXPECT_EQ(parsed->picturePaths[1], folder + "/" + n + "7.png");
    }
}

TEST_F(PackageLinksTest, ConfigFileIsOpenedBeneathTheFolder) {
    const TrickFolders f = Folders(".bin", "{}");
    struct Case {
        const char* name;
        Trick trick;
        detail::PackageFile::Status status;
    };
    const Case cases[] = {
        {"linked outside", Trick::kConfigLinkedOut, detail::PackageFile::Status::kOutside},
        {"FIFO", Trick::kConfigFifo, detail::PackageFile::Status::kNotRegular},
        {"regular", Trick::kLinkInside, detail::PackageFile::Status::kOk},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = f.Make("c" + std::to_string(index++), c.trick, Real(), "{}");
        const detail::PackageFile file(folder, "config.json");
        EXPECT_EQ(file.status(), c.status);
        // Only the package's own config.json is read.
        EXPECT_EQ(file.text(), c.status == detail::PackageFile::Status::kOk ? "{}" : "");
    }
    // A config.json linked to another file of the package is read.
    const std::string folder = f.Make("inner", Trick::kLinkInside, Real(), "{}");
    ASSERT_EQ(::rename((folder + "/config.json").c_str(), (folder + "/settings.json").c_str()), 0);
    ASSERT_EQ(::symlink("settings.json", (folder + "/config.json").c_str()), 0);
    EXPECT_EQ(detail::PackageFile(folder, "config.json").status(),
              detail::PackageFile::Status::kOk);
    EXPECT_EQ(detail::PackageFile(folder, "absent.json").status(),
              detail::PackageFile::Status::kNotOpened);
}

}  // namespace
}  // namespace zerivo

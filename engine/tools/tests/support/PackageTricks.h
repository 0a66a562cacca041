#pragma once
// Package folders with link tricks for the tests of every package reader and user: a folder of
// packages and, apart from it, a folder of sentinel files that no package may reach. The tricks
// are the ways a package could name a file outside itself (a link to "/", a linked file, a
// linked folder, config.json itself linked out) and the blocking member (a FIFO).
// Thread contract: the test thread only.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/TestKit.h"

namespace packagetest {

enum class Trick {
    kRootLink,         // "root_link" -> "/", the member named through it
    kLinkedFile,       // the member is a link to the sentinel file (absolute target)
    kRelativeOut,      // the member is a relative link climbing out to the sentinel file
    kLinkedFolder,     // "out_dir" -> the sentinel folder, the member inside it
    kConfigLinkedOut,  // config.json is a link to a config.json outside
    kFifo,             // the member is a FIFO
    kConfigFifo,       // config.json is a FIFO
    kLinkInside,       // the member is a link to a file inside the package: loads
};

struct TrickCase {
    const char* name;
    Trick trick;
    bool loads;
};

inline const std::vector<TrickCase>& AllTricks() {
    static const std::vector<TrickCase> cases = {
        {"link to /", Trick::kRootLink, false},
        {"linked file outside", Trick::kLinkedFile, false},
        {"relative link climbing out", Trick::kRelativeOut, false},
        {"linked folder outside", Trick::kLinkedFolder, false},
        {"config.json linked outside", Trick::kConfigLinkedOut, false},
        {"FIFO member", Trick::kFifo, false},
        {"FIFO config.json", Trick::kConfigFifo, false},
        {"link inside still loads", Trick::kLinkInside, true},
    };
    return cases;
}

// Where the sentinels live, and the packages beside (never inside) them.
class TrickFolders {
  public:
    // `sentinel` is copied as the outside file "sentinel1<ext>" (and into the outside folder
    // "dir/"), `config` as the outside config.json.
    TrickFolders(const std::string& sentinel, const std::string& ext, const std::string& config)
        : ext_(ext) {
        EXPECT_TRUE(testkit::RunCommand("mkdir -p " + testkit::ShellQuote(outside_.File("dir")) +
                                        " " + testkit::ShellQuote(root_.File("pkgs")))
                        .ok());
        EXPECT_TRUE(testkit::RunCommand("cp " + testkit::ShellQuote(sentinel) + " " +
                                        testkit::ShellQuote(SentinelFile()) + " && cp " +
                                        testkit::ShellQuote(sentinel) + " " +
                                        testkit::ShellQuote(outside_.File("dir/sentinel1" + ext)))
                        .ok());
        EXPECT_TRUE(testkit::WriteFileText(outside_.File("config.json"), config));
    }

    const std::string& outside() const { return outside_.path(); }
    // The folder holding every package Make made.
    std::string packages() const { return root_.File("pkgs"); }
    std::string SentinelFile() const { return outside_.File("sentinel1" + ext_); }

    // Makes package `name` holding `real` (copied in as "real1<ext>") and the trick; returns its
    // folder. `config` is the package's config.json, with every member it names spelled as
    // `MemberName(trick)`.
    std::string Make(const std::string& name, Trick trick, const std::string& real,
                     const std::string& config) const {
        const std::string folder = root_.File("pkgs/" + name);
        EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
        EXPECT_TRUE(testkit::RunCommand("cp " + testkit::ShellQuote(real) + " " +
                                        testkit::ShellQuote(folder + "/real1" + ext_))
                        .ok());
        const std::string member = folder + "/" + MemberName(trick);
        switch (trick) {
            case Trick::kRootLink:
                Link("/", folder + "/root_link");
                break;
            case Trick::kLinkedFile:
                Link(SentinelFile(), member);
                break;
            case Trick::kRelativeOut: {
                // From pkgs/<name>/ up to the temp folder that holds both trees.
                std::string up = "../../../";
                Link(up + Base(outside_.path()) + "/sentinel1" + ext_, member);
                break;
            }
            case Trick::kLinkedFolder:
                Link(outside_.File("dir"), folder + "/out_dir");
                break;
            case Trick::kConfigLinkedOut:
                Link(outside_.File("config.json"), folder + "/config.json");
                return folder;
            case Trick::kFifo:
                EXPECT_EQ(::mkfifo(member.c_str(), 0644), 0) << member;
                break;
            case Trick::kConfigFifo:
                EXPECT_EQ(::mkfifo((folder + "/config.json").c_str(), 0644), 0);
                return folder;
            case Trick::kLinkInside:
                Link("real1" + ext_, member);
                break;
        }
        EXPECT_TRUE(testkit::WriteFileText(folder + "/config.json", config));
        return folder;
    }

    // The name a package's config.json gives its member under `trick`.
    std::string MemberName(Trick trick) const {
        switch (trick) {
            case Trick::kRootLink:
                return "root_link" + SentinelFile();
            case Trick::kLinkedFolder:
                return "out_dir/sentinel1" + ext_;
            case Trick::kConfigLinkedOut:
            case Trick::kConfigFifo:
                return "real1" + ext_;
            default:
                return "member1" + ext_;
        }
    }

  private:
    static void Link(const std::string& target, const std::string& at) {
        EXPECT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at << " -> " << target;
    }
    static std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

    // Both under the same temp parent, so a relative link can climb from one to the other.
    testkit::TempDir outside_{"zanfo_outside"};
    testkit::TempDir root_{"zanfo_packages"};
    std::string ext_;
};

}  // namespace packagetest

// The example program: the library's main path as far as it is built. First the plugin framework
// end to end (three plugins in a micro core), then one media file through the engine: media
// information, decoding in a micro core, a headless render of thumbnails and a stitch to MP4;
// then the public media utilities (a thumbnail strip, a passthrough cut and a transcoding crop,
// delivered on the library's main queue); last, the main job: a two-clip edit with a fade and an
// image faded in over it, exported to MP4 by the editor service.
//
// Usage: zanfo_example [media file [second clip]]   (without files the media, public media and
// export sections make test clips; the export uses the file for both clips when no second clip
// is given)
// The engine's log lines go to its persistent log files under the data root's documents (info and
// above) and, at the logger's console level (errors), to standard error; the report goes to
// standard output.
// Exit code: 0 when every section succeeds, 1 otherwise, 2 for bad arguments.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/FileUtils.h"
#include "engine/base/PathUtils.h"
#include "engine/core/log/LogManager.h"
#include "engine/core/log/LogTypes.h"
#include "engine/core/log/PersistExecutor.h"
#include "examples/edit_export.h"
#include "examples/media_demo.h"
#include "examples/plugin_demo.h"
#include "examples/public_media.h"
#include "platform/ThreadName.h"

namespace {

// This process's session folder among the module's log folders ("<pid>_..."), or the module
// folder when it is not found.
std::string SessionFolder(const std::string& moduleFolder) {
    const std::string prefix = std::to_string(getpid()) + "_";
    for (const auto& name : avbase::util::ListEntries(moduleFolder, false, true)) {
        if (name.rfind(prefix, 0) == 0) return avbase::util::JoinPath(moduleFolder, name);
    }
    return moduleFolder;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 3 ||
        (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
        std::fprintf(stderr, "usage: %s [media file [second clip]]\n", argv[0]);
        return 2;
    }
    platform::SetCurrentThreadName("main");
    umb_logger::LogManager& logs = umb_logger::LogManager::GetInstance();
    logs.Start();  // the log folder under the data root
    umb_logger::LogMessageController& framework = *logs.GetController(umb_logger::kModuleFramework);
    framework.GetConfig().SetFileLevel(umb_logger::kLevelInfo);

    const bool plugins = example::RunPluginDemo();
    std::printf("\n");
    const bool media = example::RunMediaDemo(argc >= 2 ? argv[1] : "");
    std::printf("\n");
    const bool publicMedia = example::RunPublicMedia(argc >= 2 ? argv[1] : "");
    std::printf("\n");
    const bool exported =
        example::RunEditExport(argc >= 2 ? argv[1] : "", argc == 3 ? argv[2] : "");

    // Ending the session writes what is pending and closes its files.
    framework.EndSession();
    umb_logger::WaitForPersistExecutor(5000);
    std::printf("\nlog files of this run: %s\n",
                SessionFolder(logs.GetGlobalConfig().GetModuleFolder(umb_logger::kModuleFramework))
                    .c_str());
    const bool ok = plugins && media && publicMedia && exported;
    std::printf("example: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}

// Feeds outside bytes to the effect factory as a package's "config.json": the bytes are written
// into a package folder (which also holds the pictures a1.png and a2.png) and the folder is made
// into an effect, once by its absolute path and once by its name under the data root. Both roads
// give the same kind. Every picture the effect names (frames, kernel picture) lies inside the
// folder; the effect's dictionary form has JSON text and restores into an effect whose form has
// JSON text too.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/edit/objects/ZanfoEffectFactory.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectSubtitle.h"
#include "platform/DataRoot.h"

namespace {

namespace fs = std::filesystem;
using namespace zanfo;

// A data root with the package folder "pkg" in it, made once per process and removed at exit.
class PackageRoot {
  public:
    PackageRoot() {
        char pattern[] = "/tmp/effect_factory_fuzz_XXXXXX";
        if (!mkdtemp(pattern)) abort();
        root_ = pattern;
        platform::SetDataRoot(root_);
        // The factory takes a relative folder under the data root's home: the parent of
        // Documents.
        home_ = fs::path(platform::DocumentsDir()).parent_path().string();
        folder_ = home_ + "/pkg";
        fs::create_directories(folder_);
        for (const char* picture : {"a1.png", "a2.png"}) {
            FILE* out = std::fopen((folder_ + "/" + picture).c_str(), "wb");
            if (!out) abort();
            std::fclose(out);
        }
    }
    ~PackageRoot() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const std::string& folder() const { return folder_; }

  private:
    std::string root_;
    std::string home_;
    std::string folder_;
};

bool Inside(const std::string& path, const std::string& folder) {
    const fs::path normal = fs::path(path).lexically_normal();
    const std::string text = normal.string();
    return text.size() > folder.size() + 1 && text.compare(0, folder.size(), folder) == 0 &&
           text[folder.size()] == '/';
}

template <typename T>
void RoundTrip(const T& effect) {
    const std::shared_ptr<KTPDictionary> form = effect.toDictionary();
    if (!form) abort();
    const std::optional<std::string> text = KTPJSONString(KTPValue(form), false);
    if (!text) abort();  // every written form has JSON text
    const std::optional<KTPValue> parsed = KTPJSONParse(*text);
    if (!parsed || !parsed->dictionary()) abort();
    const std::shared_ptr<T> back = T::initWithRestore(parsed->dictionary().get());
    if (!back) abort();
    if (!KTPJSONString(KTPValue(back->toDictionary()), false)) abort();
}

template <typename T>
void CheckPictures(const T& effect, const std::string& folder) {
    for (const auto& frame : effect.frameItems()) {
        if (frame.picPath && !Inside(*frame.picPath, folder)) abort();
    }
    if (effect.kernelImage() && !Inside(*effect.kernelImage(), folder)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    static const PackageRoot root;
    {
        FILE* out = std::fopen((root.folder() + "/config.json").c_str(), "wb");
        if (!out) abort();
        std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
    const std::shared_ptr<ZanfoEffectPasterBase> effect =
        ZanfoEffectFactory::createEffect(root.folder());
    const std::shared_ptr<ZanfoEffectPasterBase> relative = ZanfoEffectFactory::createEffect("pkg");
    if (bool(effect) != bool(relative)) abort();
    if (!effect) return 0;
    const ZanfoEffectPasterBase& absoluteKind = *effect;
    const ZanfoEffectPasterBase& relativeKind = *relative;
    if (typeid(absoluteKind) != typeid(relativeKind)) abort();
    if (auto caption = std::dynamic_pointer_cast<ZanfoEffectCaption>(effect)) {
        CheckPictures(*caption, root.folder());
        RoundTrip(*caption);
    } else if (auto paster = std::dynamic_pointer_cast<ZanfoEffectPaster>(effect)) {
        if (paster->path() != root.folder()) abort();
        CheckPictures(*paster, root.folder());
        RoundTrip(*paster);
    } else {
        abort();  // a folder never gives a text-only paster
    }
    return 0;
}

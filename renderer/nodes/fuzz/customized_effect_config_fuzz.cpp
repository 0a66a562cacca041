// Feeds package texts to the customized effect loader (paths resolved inside a fixed folder with a
// shader file, a subfolder and a symbolic link to "/") and override texts to the override parser.
// A loaded package must have a root, a finite walk within the component limit, and every stored
// path inside the folder; every param converts to its type's byte count.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "renderer/nodes/CustomizedEffectLoader.h"

namespace {

namespace fs = std::filesystem;

class Folder {
  public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "customized_fuzz_XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = fs::canonical(pattern).string();
        fs::create_directories(path_ + "/sub");
        std::ofstream(path_ + "/frag.glsl") << "void main() { gl_FragColor = vec4(1.0); }\n";
        std::ofstream(path_ + "/sub/vert.glsl") << "void main() {}\n";
        std::error_code ec;
        fs::create_directory_symlink("/", path_ + "/root_link", ec);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

void CheckPath(const std::string& path, const std::string& folder) {
    Check(path.empty() || path == folder || path.rfind(folder + "/", 0) == 0);
}

void CheckParam(const tolm::CustomizedParam& param) {
    param.GetValueData();
    Check(param.GetValueSize() == tolm::CustomizedParam::BytesOfType(param.GetValueType()));
}

void CheckNode(const tolm::CustomizedNodeConfig& node, const std::string& folder,
               std::set<const tolm::CustomizedNodeConfig*>& path, size_t& count) {
    Check(++count <= tolm::CustomizedEffectLoader::kMaxComponents);
    Check(path.insert(&node).second);
    CheckPath(node.fragmentPath, folder);
    CheckPath(node.vertexPath, folder);
    for (const auto& t : node.textures) CheckPath(t->path, folder);
    for (const auto& p : node.params) CheckParam(*p);
    for (const auto& child : node.children) CheckNode(*child, folder, path, count);
    path.erase(&node);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folder folder;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    int code = 0;
    auto config = tolm::CustomizedEffectLoader::LoadConfigText(folder.path(), text, code);
    Check((config != nullptr) == (code == 0));
    if (config) {
        Check(config->root != nullptr);
        std::set<const tolm::CustomizedNodeConfig*> path;
        size_t count = 0;
        CheckNode(*config->root, folder.path(), path, count);
    } else {
        Check(code >= -3 && code <= -2);
    }

    auto params = tolm::CustomizedEffectLoader::ParseConfig(text);
    Check(params != nullptr);
    for (const auto& p : *params) CheckParam(*p);
    return 0;
}

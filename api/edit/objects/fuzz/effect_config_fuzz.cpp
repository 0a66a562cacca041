// Feeds outside bytes to the shader package reader: the bytes before the first NUL are written as
// "config.json" and read with ZanfoEffectConfig::initWithPath, those after it are applied as the
// parameter JSON. The package's parameter JSON is then written, must read back as an array of one
// object per parameter, and is applied to a copy, which leaves the original's text as it was.
// Every value also goes through the getters and the updates.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoEffectConfig.h"

namespace {

using zanfo::ZanfoEffectConfig;
using zanfo::ZanfoValue;

// One file per process, removed at exit.
class ConfigFile {
  public:
    ConfigFile() {
        char pattern[] = "/tmp/effect_config_fuzz_XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) abort();
        ::close(fd);
        path_ = pattern;
    }
    ~ConfigFile() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

void Touch(ZanfoValue& value) {
    value.getINT();
    value.getFLOAT();
    if (ZanfoValue::IntegerComponents(value.type())) {
        value.updateVEC4I(1, -2, INT32_MAX, INT32_MIN);
        value.updateINT(7);
    } else {
        value.updateVEC2F(0.5f, -1e30f);
        value.updateMAT4F(1, 2, 3, 4);
    }
}

size_t ParamCount(const ZanfoEffectConfig& config) {
    size_t count = 0;
    for (const auto& node : config.nodeTree()) count += node->params().size();
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    static const ConfigFile file;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const size_t split = bytes.find('\0');
    const std::string_view config = bytes.substr(0, split);
    const std::string_view params =
        split == std::string_view::npos ? std::string_view() : bytes.substr(split + 1);
    {
        FILE* out = std::fopen(file.path().c_str(), "wb");
        if (!out) abort();
        std::fwrite(config.data(), 1, config.size(), out);
        std::fclose(out);
    }
    std::shared_ptr<ZanfoEffectConfig> package = ZanfoEffectConfig::initWithPath(file.path());
    if (!package) abort();  // a regular file under the size limit always reads
    if (!params.empty()) package->applyParamsJsonString(params);

    const std::optional<std::string> json = package->getParamsJsonString();
    const size_t count = ParamCount(*package);
    if (json.has_value() != (count > 0)) {
        // Only a string that is not valid UTF-8 has no JSON form, and the reader takes none.
        abort();
    }
    if (json) {
        const std::optional<zanfo::KTPValue> back = zanfo::KTPJSONParse(*json);
        if (!back || !back->array() || back->array()->size() != count) abort();
        std::shared_ptr<ZanfoEffectConfig> copy = package->copy();
        copy->applyParamsJsonString(*json);
        if (package->getParamsJsonString() != json) abort();  // the copy shares nothing
    }
    for (const auto& node : package->nodeTree()) {
        for (const auto& param : node->params()) {
            for (const auto& value : {param->value(), param->minValue(), param->maxValue()}) {
                if (!value) abort();
                Touch(*value);
            }
        }
    }
    package->getParamsJsonString();
    return 0;
}

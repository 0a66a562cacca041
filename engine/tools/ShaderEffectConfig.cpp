/*
 * Streams a shader package's JSON through an event handler that writes straight into the caller's
 * record. A key event notes what is awaited, and a later value event stores it and clears the
 * note, so the handler's few pending fields are all the state of the parse. Images are looked up
 * as their names arrive, and a bad one stops the parse with a reason. The extra tables wait until
 * the parse has ended, because "type" may stand anywhere in the file.
 */
#include "engine/tools/ShaderEffectConfig.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstring>
#include <string_view>
#include <utility>

#include "engine/core/log/UmbLog.h"
#include "engine/tools/PackageFile.h"
#include "engine/tools/PackageMember.h"

namespace zerivo {
namespace {

constexpr const char* kShaderEffectConfigTag = "ShaderEffectConfig";
// A package of this type is drawn with the tables "color.png" and "color2.png" of its folder.
constexpr int32_t kLutGlitchType = 2;

#define SHADER_LOG(...)                                                                      \
    UMB_LOG(umb_logger::kLevelWarning, umb_logger::kModuleFramework, kShaderEffectConfigTag, \
            __VA_ARGS__)

// Reacts to the reader's events; returning false stops the parse.
class Handler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Handler> {
  public:
    Handler(ShaderEffectConfig& config, std::string prefix)
        : config_(config), prefix_(std::move(prefix)) {}

    // Without this override the base class would hand keys to String as if they were values. A
    // note made here outlasts later unrelated keys, and depth is not looked at, so a nested "type"
    // counts like one at the top.
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        const std::string_view key(text, length);
        if (key == "fragment") {
            pending_string_ = &config_.fragment;
        } else if (key == "vertex") {
            pending_string_ = &config_.vertex;
        } else if (key == "images") {
            in_images_ = true;
        } else if (key == "type") {
            pending_type_ = true;
        }
        return true;
    }

    bool String(const char* text, rapidjson::SizeType length, bool) {
        const std::string_view value(text, length);
        if (in_images_) {
            // Tested before the slot is written: indexes 0 to 3 are filled, and a fifth name stops
            // the parse.
            if (image_index_ >= ShaderEffectConfig::kMaxImages)
                return Refuse("more than four images");
            if (!detail::IsNameInsidePackage(value))
                return Refuse("image leads outside the package");
            // A missing image is the renderer's to report; one that leaves or is no file is not.
            std::string image = prefix_ + std::string(value);
            // An empty name is not looked up but still takes a slot, so the images after it keep
            // their positions.
            if (!value.empty()) {
                const auto member = detail::PackageMember::Open(prefix_, value);
                if (member->ok()) {
                    image = member->path();
                } else if (member->status() != detail::PackageMember::Status::kMissing) {
                    // Copied because the reader's text is valid only during this event, while the
                    // log line is written after the parse.
                    refused_name_.assign(value);
                    return Refuse(detail::PackageMemberStatusText(member->status()));
                }
            }
            config_.images[image_index_++] = std::move(image);
        }
        if (pending_string_ != nullptr) {
            pending_string_->assign(value);
            pending_string_ = nullptr;
        }
        return true;
    }

    // A value that does not fit leaves pending_type_ set, so a later number can still supply the
    // type.
    bool Uint(unsigned value) {
        // Values above the field's range are treated like the other numbers that do not fit.
        if (pending_type_ && value <= static_cast<unsigned>(INT32_MAX)) {
            config_.type = static_cast<int32_t>(value);
            pending_type_ = false;
        }
        return true;
    }
    // The reader sends numbers with a minus sign here and the others to Uint. Negative ones are
    // skipped without clearing pending_type_.
    bool Int(int value) { return value >= 0 ? Uint(static_cast<unsigned>(value)) : true; }

    // Other arrays end here too, so the flag decides whether the count is stored. image_index_ is
    // not reset, so a second "images" array goes on counting towards the same limit.
    bool EndArray(rapidjson::SizeType) {
        if (in_images_) {
            config_.imageCount = image_index_;
            in_images_ = false;
        }
        return true;
    }

    // Every other event changes nothing.
    bool Default() { return true; }

    const char* refusal() const { return refusal_; }
    // The image a refusal is about; empty for the others.
    const std::string& refused_name() const { return refused_name_; }

  private:
    bool Refuse(const char* why) {
        refusal_ = why;
        return false;
    }

    ShaderEffectConfig& config_;
    const std::string prefix_;
    // Points into config_ while a shader string is awaited, and is null otherwise.
    std::string* pending_string_ = nullptr;
    bool in_images_ = false;
    int32_t image_index_ = 0;
    bool pending_type_ = false;
    const char* refusal_ = nullptr;
    std::string refused_name_;
};

}  // namespace

// Fields whose keys are absent keep what the caller had in the record, "type" included, so a
// reused record carries old values over.
bool ParseShaderEffectConfig(const char* folder, ShaderEffectConfig& config) {
    if (folder == nullptr) {
        SHADER_LOG("config dir nullptr");
        return false;
    }
    std::string prefix(folder);
    // "fx" and "fx/" both give "fx/config.json". The empty test comes first because back() on an
    // empty string is undefined.
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    const std::string path = prefix + "config.json";
    detail::PackageFile file(prefix, "config.json");
    if (file.status() != detail::PackageFile::Status::kOk) {
        SHADER_LOG("%s %s", path.c_str(), detail::PackageFileStatusText(file.status()));
        return false;
    }
    // The stream reads the text in place, so file has to outlive the parse. The encoded stream
    // around it skips a UTF-8 byte order mark.
    rapidjson::MemoryStream stream(file.text().data(), file.text().size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(stream);
    Handler handler(config, prefix);
    rapidjson::Reader reader;
    // The iterative mode keeps deeply nested input from using up the call stack, and the encoding
    // flag makes invalid UTF-8 a parse error.
    const rapidjson::ParseResult result =
        reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(
            input, handler);
    if (!result) {
        // A handler that returns false also surfaces as a parse error, so the stored reason tells
        // a refused package from malformed JSON.
        if (handler.refusal() != nullptr) {
            const std::string& image = handler.refused_name();
            SHADER_LOG("%s refused: %s%s%s", path.c_str(), handler.refusal(),
                       image.empty() ? "" : ": image ", image.c_str());
        } else {
            SHADER_LOG("%s parse error %d at offset %zu", path.c_str(),
                       static_cast<int>(result.Code()), result.Offset());
        }
        return false;
    }
    // Cleared for every type, so that a reused record does not keep the tables of an earlier
    // package.
    config.lutPath.clear();
    config.noisePath.clear();
    if (config.type == kLutGlitchType) {
        const std::pair<const char*, std::string*> tables[] = {{"color.png", &config.lutPath},
                                                               {"color2.png", &config.noisePath}};
        for (const auto& [table, out] : tables) {
            const auto member = detail::PackageMember::Open(prefix, table);
            // The same rule as for images: a missing table gets its plain path, and any other
            // failure refuses the package.
            if (!member->ok() && member->status() != detail::PackageMember::Status::kMissing) {
                SHADER_LOG("%s refused: %s %s", path.c_str(), table,
                           detail::PackageMemberStatusText(member->status()));
                return false;
            }
            *out = member->ok() ? member->path() : prefix + table;
        }
    }
    return true;
}

}  // namespace zerivo

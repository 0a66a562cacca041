/*
 * Reads a font effect folder's config.json into a FontEffectTemplate. The file is opened and
 * parsed first, and a failure there ends the read with -1. After that each key stands alone, so an
 * unusable value is passed over and the rest is still read. Values gather in a working copy that
 * replaces the caller's struct at the end.
 */
#include "engine/model/FontEffectTemplate.h"

#include <string_view>

#include "engine/core/log/UmbLog.h"
#include "engine/model/ParseHexColor.h"
#include "engine/tools/JsonFieldReader.h"
#include "engine/tools/PackageFile.h"
#include "engine/tools/PackageMember.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kFontEffectTemplateTag = "FontEffectTemplate";

#define FONT_EFFECT_LOG(...)                                                                 \
    UMB_LOG(umb_logger::kLevelWarning, umb_logger::kModuleFramework, kFontEffectTemplateTag, \
            __VA_ARGS__)

// Null means the key is absent; a JSON null still yields a pointer, which the callers' type checks
// turn away. The pointer is good only as long as the document lives.
const rapidjson::Value* Member(const rapidjson::Value& object, const char* key) {
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// Needs a string value; the view borrows the document's characters.
std::string_view StringOf(const rapidjson::Value& value) {
    return {value.GetString(), value.GetStringLength()};
}

void ReadOutline(const rapidjson::Value& object, const char* key, Outline& out) {
    const rapidjson::Value* outline = Member(object, key);
    if (outline == nullptr) return;
    if (!outline->IsObject()) {
        FONT_EFFECT_LOG("\"%s\" is not an object, skipped", key);
        return;
    }
    if (const rapidjson::Value* data = Member(*outline, "data")) ReadOutlineData(*data, out);
}

}  // namespace

void ReadOutlineData(const rapidjson::Value& value, Outline& out) {
    if (!value.IsArray()) return;
    const rapidjson::SizeType n = value.Size();
    // Entry i goes to band i even when an earlier one is skipped: in [5, {"width": 2}] band 0
    // stays as it was and band 1 gets width 2. Entries past kBands are ignored.
    for (rapidjson::SizeType i = 0; i < n && i < static_cast<rapidjson::SizeType>(Outline::kBands);
         ++i) {
        const rapidjson::Value& band = value[i];
        if (!band.IsObject()) continue;
        const rapidjson::Value* color = Member(band, "color");
        if (color != nullptr && color->IsString())
            out.color[i].set(ParseHexColor(StringOf(*color)));
        const rapidjson::Value* width = Member(band, "width");
        // The range is checked before narrowing, because converting a double outside float's range
        // is undefined.
        if (width != nullptr && width->IsNumber() &&
            zerivo::detail::FitsFloat(width->GetDouble())) {
            out.width[i] = static_cast<float>(width->GetDouble());
        }
    }
}

int ReadFontEffectTemplate(FontEffectTemplate& out, const std::string& folder) {
    const std::string path = folder + "/config.json";
    zerivo::detail::PackageFile file(folder, "config.json");
    if (file.status() != zerivo::detail::PackageFile::Status::kOk) {
        FONT_EFFECT_LOG("%s: %s", path.c_str(),
                        zerivo::detail::PackageFileStatusText(file.status()));
        return -1;
    }
    rapidjson::Document document;
    zerivo::detail::ParseJsonText(file.text(), document);
    if (document.HasParseError() || !document.IsObject()) {
        FONT_EFFECT_LOG("%s: not a JSON object", path.c_str());
        return -1;
    }

    // Starts from the caller's values, so a key that is absent or skipped keeps what `out` held,
    // including an old texture path when the struct is reused.
    FontEffectTemplate result = out;
    if (const rapidjson::Value* v = Member(document, "version")) {
        // A number written as 2.0 is a double to rapidjson and is skipped here.
        if (v->IsInt()) {
            result.version = v->GetInt();
        } else {
            FONT_EFFECT_LOG("\"version\" is not a 32-bit integer, skipped");
        }
    }
    if (const rapidjson::Value* v = Member(document, "color")) {
        if (v->IsString()) {
            result.color = ParseHexColor(StringOf(*v));
        } else {
            FONT_EFFECT_LOG("\"color\" is not a string, skipped");
        }
    }
    if (const rapidjson::Value* v = Member(document, "texture")) {
        if (!v->IsString()) {
            FONT_EFFECT_LOG("\"texture\" is not a string, skipped");
        } else if (v->GetStringLength() == 0 ||
                   !zerivo::detail::IsNameInsidePackage(StringOf(*v))) {
            FONT_EFFECT_LOG("\"texture\" does not name a file inside the folder, skipped");
        } else {
            const std::string name(StringOf(*v));
            const auto member = zerivo::detail::PackageMember::Open(folder, name);
            if (member->ok()) {
                result.texturePath = member->path();
            } else if (member->status() == zerivo::detail::PackageMember::Status::kMissing) {
                // A missing file still yields a path, such as "fx/a.png" for folder "fx" and name
                // "a.png", so a non-empty texturePath does not prove that the file exists.
                result.texturePath = folder + "/" + name;
            } else {
                FONT_EFFECT_LOG("\"texture\" %s %s, skipped", name.c_str(),
                                zerivo::detail::PackageMemberStatusText(member->status()));
            }
        }
    }
    ReadOutline(document, "outline1", result.outline1);
    ReadOutline(document, "outline2", result.outline2);
    out = std::move(result);
    return 0;
}

}  // namespace zerivo::nerbo

#undef FONT_EFFECT_LOG

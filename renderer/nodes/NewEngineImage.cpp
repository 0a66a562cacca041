/*
 * Turns a picture file into a texture: the file is decoded into an image owned by the engine, from
 * which the engine's device then makes the texture. Each step that fails logs its own line and the
 * caller gets null.
 */
#include "renderer/nodes/NewEngineImage.h"

#include "renderer/engine/Engine.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

Ref<Image> NewEngineImage(Engine* engine) {
    Ref<Image> image = Image::Create(engine);
    image->SetOwner(engine);
    return image;
}

Ref<GLTexture2D> LoadEngineTexture(Engine* engine, const std::string& path) {
    // Tested before decoding, so no file is read that could not become a texture.
    if (!engine || !engine->GetDevice()) {
        TOLM_LOG(kLogError)("picture %s: no engine device to load it with", path.c_str());
        return nullptr;
    }
    Ref<Image> image = NewEngineImage(engine);
    if (!image->DecodeFile(path)) {
        TOLM_LOG(kLogError)("picture %s does not decode", path.c_str());
        return nullptr;
    }
    Ref<GLTexture2D> texture = engine->GetDevice()->AcquireImageTexture(image);
    if (!texture) TOLM_LOG(kLogError)("picture %s: no texture made", path.c_str());
    return texture;
}

}  // namespace tolm

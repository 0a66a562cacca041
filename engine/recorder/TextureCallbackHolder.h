#pragma once
// TextureCallbackHolder: the application's texture callback of the multi-source recorder, kept
// weakly for one video source at a time, with the hooks that the render side runs. update points
// the holder at a source: it writes the source id into the callback and refills the hooks from the
// callback's flags (2 texture render, 8 buffer texture render, 4 buffer render; destroy whenever
// there is a callback). Each hook remembers the source it was made for and calls the application
// only while the callback lives and still serves that source; otherwise it gives its input back
// (0 for the buffer-texture hook, nothing for destroy).
// Thread contract: update and hooks() run on the caller's thread; the hooks run on the render
// thread. One mutex, shared with the hooks, guards the holder and the callback's `sourceId`, so a
// hook never reads the id while update writes it; the application's method runs outside the lock.
// Ownership: held by std::shared_ptr by the plugin; hooks share the lock state, not the holder.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/recorder/NativeRecCallbacks.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/media/SampleBuffer.h"
#include "renderer/loaders/FrameLoader.h"

namespace zerivo::nerbo {

class TextureCallbackHolder {
  public:
    using CustomRenderHook = tolm::FrameLoader::CustomRenderCallback;
    // (texture id, width, height) -> texture id to show.
    using TextureRenderHook = std::function<uint32_t(uint32_t, uint32_t, uint32_t)>;
    // (buffer) -> texture id made from it, 0 for none.
    using BufferTextureRenderHook = tolm::FrameLoader::TextureRenderCallback;
    // (buffer) -> buffer to show.
    using BufferRenderHook = tolm::FrameLoader::BufferRenderCallback;
    using DestroyRenderHook = std::function<void()>;

    // What update made, copied out under the lock.
    struct Hooks {
        uint64_t sourceId = 0;
        CustomRenderHook customRenderHook;  // never filled
        TextureRenderHook textureRenderHook;
        BufferTextureRenderHook bufferTextureRenderHook;
        BufferRenderHook bufferRenderHook;
        DestroyRenderHook destroyRenderHook;
    };

    TextureCallbackHolder() : mShared(std::make_shared<Shared>()) {}
    TextureCallbackHolder(const TextureCallbackHolder&) = delete;
    TextureCallbackHolder& operator=(const TextureCallbackHolder&) = delete;

    // Points the holder at `sourceId` with `callback` (may be null). False when nothing changed:
    // same source and the same live callback, or same source, no live callback and a null one.
    bool update(const std::shared_ptr<NativeRecTextureCallback>& callback, uint64_t sourceId) {
        platform::MutexLock lock(mShared->mutex);
        const std::shared_ptr<NativeRecTextureCallback> held = mShared->callback.lock();
        if (mHooks.sourceId == sourceId && ((held && held == callback) || (!held && !callback))) {
            return false;
        }
        mHooks.sourceId = sourceId;
        if (callback) callback->sourceId = static_cast<int32_t>(sourceId);
        mShared->callback = callback;
        const uint32_t flags = callback ? callback->flags : 0;
        const std::weak_ptr<NativeRecTextureCallback> weak = callback;
        const std::shared_ptr<Shared> shared = mShared;
        mHooks.textureRenderHook = nullptr;
        mHooks.bufferTextureRenderHook = nullptr;
        mHooks.bufferRenderHook = nullptr;
        mHooks.destroyRenderHook = nullptr;
        if (flags & NativeRecTextureCallback::kTextureRender) {
            mHooks.textureRenderHook = [shared, weak, sourceId](uint32_t texture, uint32_t width,
                                                                uint32_t height) -> uint32_t {
                auto cb = Shared::Serving(shared, weak, sourceId);
                if (!cb) return texture;
                return static_cast<uint32_t>(cb->OnTextureRender(static_cast<int32_t>(texture),
                                                                 static_cast<int32_t>(width),
                                                                 static_cast<int32_t>(height)));
            };
        }
        if (flags & NativeRecTextureCallback::kBufferTextureRender) {
            mHooks.bufferTextureRenderHook =
                [shared, weak, sourceId](const std::shared_ptr<platform::SampleBuffer>& sample) {
                    auto cb = Shared::Serving(shared, weak, sourceId);
                    if (!cb || !sample) return 0;
                    return cb->OnBufferTextureRender(sample->ImageBuffer());
                };
        }
        if (flags & NativeRecTextureCallback::kBufferRender) {
            mHooks.bufferRenderHook =
                [shared, weak, sourceId](const std::shared_ptr<platform::SampleBuffer>& sample)
                -> std::shared_ptr<platform::PixelBuffer> {
                std::shared_ptr<platform::PixelBuffer> input =
                    sample ? sample->ImageBuffer() : nullptr;
                auto cb = Shared::Serving(shared, weak, sourceId);
                if (!cb) return input;
                return cb->OnBufferRender(input);
            };
        }
        if (callback) {
            mHooks.destroyRenderHook = [shared, weak, sourceId] {
                if (auto cb = Shared::Serving(shared, weak, sourceId)) cb->OnDestroyRender();
            };
        }
        return true;
    }

    Hooks hooks() const {
        platform::MutexLock lock(mShared->mutex);
        return mHooks;
    }
    uint64_t sourceId() const {
        platform::MutexLock lock(mShared->mutex);
        return mHooks.sourceId;
    }

  private:
    struct Shared {
        platform::Mutex mutex;
        std::weak_ptr<NativeRecTextureCallback> callback;

        // The callback when it lives and still serves `sourceId`.
        static std::shared_ptr<NativeRecTextureCallback> Serving(
            const std::shared_ptr<Shared>& shared,
            const std::weak_ptr<NativeRecTextureCallback>& weak, uint64_t sourceId) {
            platform::MutexLock lock(shared->mutex);
            std::shared_ptr<NativeRecTextureCallback> cb = weak.lock();
            if (!cb || static_cast<uint64_t>(static_cast<uint32_t>(cb->sourceId)) != sourceId) {
                return nullptr;
            }
            return cb;
        }
    };

    const std::shared_ptr<Shared> mShared;
    Hooks mHooks;  // guarded by mShared->mutex
};

}  // namespace zerivo::nerbo

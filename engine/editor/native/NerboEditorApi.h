#pragma once
// The editor's flat function interface: nerbo_editor_create hands out an integer handle to a new
// NativeEditor; every other function takes that handle first, packs its arguments into the shape
// the editor expects, calls one NativeEditor operation and returns its result unchanged (0 or a
// non-negative id on success, a negative code otherwise).
//
// Handles live in a process-wide registry and are never reused: a handle that was never handed out
// or that was released answers -4 (kEditorWrongState) and calls nothing; a second release does
// nothing. Beyond the editor's own checks (-4 not initialised or wrong service state, -2 bad
// argument), the interface refuses with -2, before any call reaches the editor: NaN or infinite
// floats, times and durations outside 0 .. 24 h (times whose sign the editor reads itself:
// outside -24 h .. 24 h), speed rates outside 0.1 .. 10, frame rates outside 1 .. 240
// (NerboEditorLimits.h), missing required texts, display and picture sides above 16384, pixel
// rows shorter than their picture, and media inputs that exist but are no regular file (a FIFO,
// device, socket or folder; probed without blocking). nerbo_editor_init answers Init's code and
// sets the display only after Init succeeded.
//
// Thread contract: any thread may call any function; calls are synchronous (each waits for its
// task on the editor service's queue) and calls on one handle are serialised there. Events
// (progress, end, error, seek done) arrive on the editor service's queue thread; a callback may
// call back into these functions (the task then runs inline). The render slots come on the render
// thread with the engine's GL context current, the packet slots of a stream export on the
// muxer's thread; those must not call back into the editor. A call in flight keeps its editor
// alive. No callback reaches the application once nerbo_editor_release returned; the editor is
// released and destroyed before it returns (of its callbacks only OnRenderDestroy still comes
// meanwhile), or, when it is called from inside one of that editor's callbacks, on another thread
// once the callback returned, without any callback (the process waits for that at exit).
// Ownership: shared objects handed over (Pip, Caption) are shared with the editor; the display
// view is shared with the editor until it is detached or the editor is released.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {
class OffscreenView;
}  // namespace platform

namespace zerivo::nerbo {

class Caption;
class EditorCallback;
class NativeEditor;
class Pip;
struct FrameAniamtionParamStruct;

// A clip's transition as the public layer passes it: type 0 shutter, 1 translate, 2 circle,
// 3 star, 4 fade, 5 custom (path and parameter text, either may be null).
struct TransitionEffectStruct {
    uint32_t type = 4;
    int64_t overlapDuration = 0;  // microseconds
    int64_t orientation = 0;      // only the low 32 bits are kept
    int64_t direction = 0;        // only the low 32 bits are kept
    float lineWidth = 0.0f;
    const char* path = nullptr;
    const char* parameterText = nullptr;
};

// The screen capture's result: the frame time and a reader of the frame's RGBA pixels (top row
// first), width and height.
using ScreenCaptureReader = std::function<int(std::shared_ptr<uint8_t[]>*, uint32_t*, uint32_t*)>;
using ScreenCaptureCallback = std::function<void(int64_t, const ScreenCaptureReader&)>;

// For tests: the editor behind a live handle (to watch the records its service receives); null
// for any other handle.
std::shared_ptr<NativeEditor> NerboEditorForTesting(int64_t handle);

}  // namespace zerivo::nerbo

// Lifecycle and display.
int64_t nerbo_editor_create();
int32_t nerbo_editor_init(int64_t handle, int32_t width, int32_t height,
                          std::shared_ptr<platform::OffscreenView> display, int64_t reporterId,
                          zerivo::nerbo::EditorCallback* callback);
int32_t nerbo_editor_set_glView(int64_t handle, std::shared_ptr<platform::OffscreenView> display);
int32_t nerbo_editor_set_display_size(int64_t handle, int32_t width, int32_t height);
int32_t nerbo_editor_set_display_mode(int64_t handle, int32_t mode);
int32_t nerbo_editor_background_color(int64_t handle, uint64_t color);
int32_t nerbo_editor_set_max_cache_size(int64_t handle, int32_t size);
// Works on an editor that is not initialised: the estimate in bytes, or a negative code.
int64_t nerbo_editor_get_max_estimated_cache_size(int64_t handle, const char* path);
void nerbo_editor_release(int64_t handle);
// Waits until every editor released from inside one of its own callbacks has been torn down. A
// program that may do so calls it before it exits (outside any callback).
void nerbo_editor_wait_releases();

// Timeline.
int32_t nerbo_editor_add_video_element(int64_t handle, const char* path, int64_t start,
                                       int64_t duration,
                                       zerivo::nerbo::TransitionEffectStruct transition);
// A fade of `overlapDuration`; the two values before it are not used.
int32_t nerbo_editor_add_video_element(int64_t handle, const char* path, int64_t start,
                                       int64_t duration, int64_t unused1, int64_t unused2,
                                       int64_t overlapDuration);
int32_t nerbo_editor_add_image_element(int64_t handle, const char* path, int64_t duration,
                                       zerivo::nerbo::TransitionEffectStruct transition);
int32_t nerbo_editor_add_image_element(int64_t handle, const char* path, int64_t duration,
                                       int64_t unused1, int64_t unused2, int64_t overlapDuration);
int32_t nerbo_editor_update_transition(int64_t handle, int32_t streamId, const char* parameters);
int32_t nerbo_editor_update_stream_element(int64_t handle, int32_t streamId, int64_t start,
                                           int64_t duration);
int32_t nerbo_add_pip(int64_t handle, std::shared_ptr<zerivo::nerbo::Pip> pip);
int32_t nerbo_update_pip(int64_t handle, std::shared_ptr<zerivo::nerbo::Pip> pip);
int32_t nerbo_remove_pip(int64_t handle, int32_t streamId);

// Export settings and playback.
int32_t nerbo_editor_set_output_path(int64_t handle, const char* path);
int32_t nerbo_editor_set_mode(int64_t handle, int32_t mode);  // 1 preview, 2 export
// Sent with CRF 23 and an output size of 0 x 0 (the display size stays in force). A bitrate
// below 1000 (negative ones included) makes the export take the quality's default.
int32_t nerbo_editor_set_param(int64_t handle, int32_t fps, int32_t bitrate, int32_t gop,
                               int32_t codec, int32_t quality, int32_t channels,
                               int32_t sampleRate);
int32_t nerbo_editor_set_fps(int64_t handle, double fps);
int32_t nerbo_editor_prepare(int64_t handle);
int32_t nerbo_editor_unPrepare(int64_t handle);
int32_t nerbo_editor_start(int64_t handle);
int32_t nerbo_editor_pause(int64_t handle);
int32_t nerbo_editor_stop(int64_t handle);
int32_t nerbo_editor_seek(int64_t handle, int64_t time);
int32_t nerbo_editor_draw(int64_t handle, int64_t time);
// The out-arguments are written only on 0; null out-arguments answer -2.
int32_t nerbo_editor_draw_to_buffer(int64_t handle, int64_t time,
                                    std::shared_ptr<uint8_t[]>* buffer, uint32_t* width,
                                    uint32_t* height);
int32_t nerbo_editor_async_screen_capture(int64_t handle, int64_t time, int64_t tolerance,
                                          zerivo::nerbo::ScreenCaptureCallback callback);

// Reading state: the value, or -4.
int64_t nerbo_editor_get_duration(int64_t handle);
int64_t nerbo_editor_get_play_time(int64_t handle);
int64_t nerbo_editor_get_stream_duration(int64_t handle);
int64_t nerbo_editor_get_stream_play_time(int64_t handle);
int64_t nerbo_editor_get_clip_startTime_at_index(int64_t handle, int32_t index);
int64_t nerbo_editor_get_mv_audio_streamID(int64_t handle);
int64_t nerbo_editor_get_state(int64_t handle);
int64_t nerbo_editor_get_time_effect(int64_t handle);

// Time effects, audio and batches.
int32_t nerbo_editor_rate(int64_t handle, float rate, int64_t start, int64_t duration,
                          bool needOriginDuration);
int32_t nerbo_editor_repeat(int64_t handle, int32_t times, int64_t start, int64_t duration,
                            bool needOriginDuration);
int32_t nerbo_editor_invert(int64_t handle);
int32_t nerbo_editor_delete_time_effect(int64_t handle, int32_t id);
int32_t nerbo_editor_reset_time_effect(int64_t handle);
int32_t nerbo_editor_reset_mix(int64_t handle);
int32_t nerbo_editor_reset_mv(int64_t handle);
int32_t nerbo_editor_reset_mv_audio(int64_t handle);
int32_t nerbo_editor_audioEffect(int64_t handle, int32_t streamId, int32_t type, float value);
int32_t nerbo_editor_removeAudioEffect(int64_t handle, int32_t streamId, int32_t type);
int32_t nerbo_editor_set_audio_denoise(int64_t handle, int32_t streamId, float level);
int32_t nerbo_editor_set_audio_fade(int64_t handle, int32_t streamId, int32_t shape,
                                    int64_t duration, bool fadeIn);
int32_t nerbo_editor_remove_audio_fade(int64_t handle, int32_t streamId, bool fadeIn);
int32_t nerbo_editor_set_mix(int64_t handle, const char* path, int32_t weight, int64_t start,
                             int64_t duration, int64_t streamStart, int64_t streamDuration);
int32_t nerbo_editor_remove_mix(int64_t handle, int32_t id);
int32_t nerbo_editor_set_mix_alpha(int64_t handle, int32_t id, int32_t weight);
int32_t nerbo_editor_add_dub(int64_t handle, const char* path, int32_t weight, int64_t start,
                             int64_t duration, int64_t streamStart, int64_t streamDuration);
int32_t nerbo_editor_remove_dub(int64_t handle, int32_t id);
int32_t nerbo_editor_set_volume(int64_t handle, int32_t volume);
int32_t nerbo_editor_begin_batch_operation(int64_t handle);
int32_t nerbo_editor_end_batch_operation(int64_t handle);

// Video adjustments, filters and display effects.
// Index 0 brightness, 1 contrast, 2 saturation, 3 sharpness, 4 vignette; any other index -2.
int32_t nerbo_editor_set_vdieo_eq(int64_t handle, int32_t streamId, int32_t index, float value);
int32_t nerbo_editor_set_vdieo_horizontal_flip(int64_t handle, int32_t streamId, bool flip);
int32_t nerbo_apply_filter(int64_t handle, const char* path, int64_t start, int64_t duration);
int32_t nerbo_apply_lut_filter(int64_t handle, const char* path, float intensity, int64_t start,
                               int64_t duration, int32_t tag);
int32_t nerbo_apply_mv(int64_t handle, const char* path, int64_t start, int64_t duration);
int32_t nerbo_apply_animation_filter(int64_t handle, const char* path, int64_t start,
                                     int64_t duration, const char* parameters);
int32_t nerbo_update_animation_filter(int64_t handle, int32_t id, int64_t start, int64_t duration,
                                      const char* parameters);
int32_t nerbo_delete_animation_filter(int64_t handle, int32_t id);
int32_t nerbo_apply_blur_background_display(int64_t handle, int32_t streamId, float radius,
                                            int64_t start, int64_t duration);
int32_t nerbo_delete_blur_background_display(int64_t handle, int32_t id, int32_t streamId);
int32_t nerbo_apply_running_displaymode(int64_t handle, int32_t streamId, int64_t start,
                                        int64_t duration, int32_t mode);
int32_t nerbo_delete_running_displaymode(int64_t handle, int32_t id);
// Do nothing and answer 0 (a live handle) or -4.
int32_t nerbo_editor_switch_eff(int64_t handle, const char* path, int32_t value, int64_t start,
                                int64_t duration);
int32_t nerbo_editor_switch_animation_eff(int64_t handle, const char* path, int32_t value,
                                          int64_t start, int64_t duration);

// Views, roll captions and tail.
int32_t nerbo_editor_add_img_view(int64_t handle, const char* path, float x, float y, float width,
                                  float height, float rotation, int64_t start, int64_t duration,
                                  int32_t viewType);
// Pixel data: RGBA rows of `rowStep` bytes, `pixelHeight` rows; null data answers -2.
int32_t nerbo_editor_add_img_view(int64_t handle, int32_t pixelWidth, int32_t pixelHeight,
                                  int32_t rowStep, const uint8_t* pixels, float x, float y,
                                  float width, float height, float rotation, int64_t start,
                                  int64_t duration, bool isText, int32_t viewType);
int32_t nerbo_editor_add_text(int64_t handle, const char* text, const char* fontName, bool isStroke,
                              uint64_t textColor, uint64_t strokeColor, uint64_t labelColor,
                              float x, float y, float width, float height, float rotation,
                              int64_t start, int64_t duration, int64_t extra);
int32_t nerbo_editor_add_gif_view(int64_t handle, const char* path, float x, float y, float width,
                                  float height, float rotation, bool flip, int64_t start,
                                  int64_t duration, bool isFont);
int32_t nerbo_add_gif_text_view(int64_t handle, const char* path, float x, float y, float width,
                                float height, float rotation, bool flip, int64_t start,
                                int64_t duration, bool isFont, const char* text,
                                const char* fontName, bool isStroke, uint64_t textColor,
                                uint64_t strokeColor, uint64_t labelColor, float textX, float textY,
                                float textWidth, float textHeight, float textRotation,
                                int64_t textStart, int64_t textDuration, int64_t extra);
int32_t nerbo_editor_delete_view(int64_t handle, int32_t viewId, int32_t viewType);
// Deprecated: log and answer 0 (a live handle) or -4.
int32_t nerbo_editor_set_view_pos(int64_t handle, int32_t viewId, float x, float y);
int32_t nerbo_editor_set_view_size(int64_t handle, int32_t viewId, float width, float height);
// Centre normalised to the output size.
int32_t nerbo_editor_set_tail(int64_t handle, const char* path, float width, float height,
                              float centerX, float centerY, int64_t duration);
int32_t nerbo_add_rollCaption_itemView(int64_t handle, int32_t id, float x, float y, float width,
                                       float height, float rotation, int32_t unused1,
                                       int32_t unused2, int64_t start, int64_t end);
int32_t nerbo_apply_rollCaptionEffects(int64_t handle);
int32_t nerbo_clear_rollCaptionEffects(int64_t handle);

// Frame animations. The record is converted by nerbo_editor_parseFrameAnimationParam
// (FrameAnimationParamParser.h); a record that converts to no animation answers -1, one holding a
// NaN or infinite value -2.
int32_t nerbo_editor_addFrameAniamtionParam(int64_t handle,
                                            const zerivo::nerbo::FrameAniamtionParamStruct& record);
int32_t nerbo_editor_remove_action(int64_t handle, int32_t targetId, int32_t actionId,
                                   int32_t scope, bool isStream);

// Captions. A caption is named by its address (as int64) once added; an address the editor does
// not list answers -4 and is never dereferenced.
int32_t nerbo_add_caption(int64_t handle, std::shared_ptr<zerivo::nerbo::Caption> caption);
int32_t nerbo_update_caption(int64_t handle, int64_t caption);
int32_t nerbo_remove_caption(int64_t handle, int64_t caption);
// Appends the listed captions shown at `time` to `captions`; null list -2.
int32_t nerbo_find_captions(int64_t handle, int64_t time,
                            std::vector<std::shared_ptr<zerivo::nerbo::Caption>>* captions);

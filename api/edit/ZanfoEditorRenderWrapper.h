#pragma once
// The preview wrapper: places the editor's GL view inside the application's preview view and
// measures it. Render mode 0 fills the preview; mode 1 keeps the output's aspect ratio at the
// largest size that fits, centred (720 x 1280 in 400 x 400 gives 225 x 400 at x 87.5). The
// platform's layout constraints become this one computation, run when the content view, its
// superview or the mode changes and by updateContentViewConstraints. A content view without a
// superview takes the frame (0, 0, outputSize). After each layout the GL view lays out (its
// delegate, the editor, hears the frame) and the wrapper's delegate hears the new frame.
//
// Thread contract: the library's main queue. The content view and superview are held weakly; the
// delegate weakly.

#include <cstdint>
#include <memory>

#include "api/edit/objects/ZanfoGeometry.h"
#include "platform/gl/OffscreenView.h"
#include "sdk/public/ZanfoNewGLView.h"

namespace zanfo {

class ZanfoEditorRenderWrapper;

class ZanfoEditorRenderWrapperDelegate {
  public:
    virtual ~ZanfoEditorRenderWrapperDelegate() = default;
    virtual void onZanfoEditorRenderWrapperFrameDidChange(ZanfoEditorRenderWrapper& wrapper,
                                                          ZanfoRect frame) = 0;
};

class ZanfoEditorRenderWrapper {
  public:
    static constexpr uint32_t kRenderModeFill = 0;
    static constexpr uint32_t kRenderModeAspectFit = 1;

    explicit ZanfoEditorRenderWrapper(ZanfoSize outputSize) : outputSize_(outputSize) {}

    ZanfoSize outputSize() const { return outputSize_; }
    uint32_t renderMode() const { return renderMode_; }
    // 0 or 1; any other mode is refused with -2 ("only support two render mode" logged).
    int32_t setRenderMode(uint32_t mode);

    std::shared_ptr<ZanfoNewGLView> contentView() const { return contentView_.lock(); }
    std::shared_ptr<platform::OffscreenView> superview() const { return superview_.lock(); }
    // The GL view inside `superview` (none: a view on its own); none at all clears both.
    void setContentView(const std::shared_ptr<ZanfoNewGLView>& view,
                        const std::shared_ptr<platform::OffscreenView>& superview);
    void updateContentViewConstraints();
    // Tells the delegate the current frame.
    void onFrameUpdate();

    std::shared_ptr<ZanfoEditorRenderWrapperDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ZanfoEditorRenderWrapperDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    // The content view's frame in its superview's points; zero without a content view.
    ZanfoRect frame() const;
    // The content view's size times the main screen's native scale; zero without one.
    ZanfoSize renderSize() const;
    // Points between the content view and its superview; unchanged without a content view.
    ZanfoPoint convertPointToSuperview(ZanfoPoint point) const;
    ZanfoPoint convertPointFromSuperview(ZanfoPoint point) const;
    ZanfoRect convertRectToSuperview(ZanfoRect rect) const;
    ZanfoRect convertRectFromSuperview(ZanfoRect rect) const;

    // The layout computation: the content frame for a superview of `bounds` in `mode`.
    static ZanfoRect LayoutFrame(ZanfoSize outputSize, ZanfoSize bounds, uint32_t mode);

  private:
    ZanfoSize outputSize_;
    uint32_t renderMode_ = kRenderModeFill;
    std::weak_ptr<ZanfoNewGLView> contentView_;
    std::weak_ptr<platform::OffscreenView> superview_;
    std::weak_ptr<ZanfoEditorRenderWrapperDelegate> delegate_;
};

}  // namespace zanfo

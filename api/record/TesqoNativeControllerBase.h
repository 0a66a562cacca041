#pragma once
// TesqoNativeControllerBase: what every native controller wrapper answers about its source:
// whether the engine records it (need output) and whether it shows it in the preview (need
// render). Both are the engine controller's flags, read and written through.

namespace zanfo {

class TesqoNativeControllerBase {
  public:
    virtual ~TesqoNativeControllerBase() = default;

    virtual bool needOutput() const = 0;
    virtual void setNeedOutput(bool needOutput) = 0;
    virtual bool needRender() const = 0;
    virtual void setNeedRender(bool needRender) = 0;
};

}  // namespace zanfo

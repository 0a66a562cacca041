#pragma once
// VideoEncoder: the one interface through which the video encoder plugin drives every video
// encoder (the software H.264 encoder, the hardware encoder). Results come back through an
// EncodedImageCallback registered before InitEncode, synchronously inside the calls.
//
// Modes of InitEncode: 2 recording (what the plugin uses), 0 and 1 the real-time settings.
// Requests of Encode: 0 nothing wanted, 1 a key frame wanted, 2 an ordinary frame.
// Results: 0 success, -1 library failure, -4 invalid argument, -7 not ready, -13 busy.
// Thread contract: every operation runs on the caller's (plugin's) thread; not thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/encode/EncodedImageCallback.h"
#include "engine/media/encode/EncoderControlMessage.h"
#include "engine/media/encode/EncoderInfo.h"
#include "engine/media/encode/EncoderInputFrame.h"
#include "engine/media/encode/ParameterText.h"
#include "engine/media/encode/VideoCodecSettings.h"

namespace zerivo::nerbo {

inline constexpr int32_t kEncoderOk = 0;
inline constexpr int32_t kEncoderError = -1;
inline constexpr int32_t kEncoderBadParameter = -4;
inline constexpr int32_t kEncoderUninitialized = -7;
inline constexpr int32_t kEncoderBusy = -13;

inline constexpr int32_t kEncoderModeRealTime = 0;
inline constexpr int32_t kEncoderModeRealTimeFile = 1;
inline constexpr int32_t kEncoderModeRecording = 2;

inline constexpr int32_t kEncodeRequestNone = 0;
inline constexpr int32_t kEncodeRequestKeyFrame = 1;
inline constexpr int32_t kEncodeRequestFrame = 2;

inline constexpr int32_t kManufacturerSoftware = 0;
inline constexpr int32_t kManufacturerHardware = 32;
inline constexpr int32_t kManufacturerUnknown = 65535;

class VideoEncoder {
  public:
    virtual ~VideoEncoder() = default;

    virtual int32_t InitEncode(const VideoCodecSettings& settings, int32_t mode) = 0;
    virtual int32_t Release() = 0;
    // The callback is not owned; it must outlive the encoder's use of it.
    virtual int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) = 0;
    virtual int32_t Encode(const std::shared_ptr<EncoderInputFrame>& frame, int32_t request) = 0;
    virtual int32_t Flush() = 0;
    // Input pixel formats the encoder takes (EncoderInputFrame formats).
    virtual std::vector<int32_t> GetSupportedInputFormats() = 0;
    virtual int32_t SetRates(uint32_t /*bitrateBps*/, uint32_t /*frameRate*/) { return -1; }
    virtual int32_t Control(const std::shared_ptr<EncoderControlMessage>& /*message*/) {
        return -1;
    }
    virtual int32_t Query(const std::shared_ptr<EncoderInfo>& /*info*/) { return -1; }
    virtual int32_t GetManufacturer() { return kManufacturerUnknown; }
    // After Encode or Flush answered kEncoderBusy: the pictures this encoder had accepted and can
    // no longer deliver, oldest first; they leave the encoder. The caller has them encoded
    // elsewhere before the picture that met kEncoderBusy. None by default.
    virtual std::vector<std::shared_ptr<EncoderInputFrame>> TakeUnencodedFrames() { return {}; }
    // Replaces the parameter list and map with the pairs of `text` (ParameterText.h); a repeated
    // key keeps its last value in the map.
    virtual void SetParameters(const std::string& text);

    const std::map<std::string, std::string>& parameters() const { return parameters_; }
    const ParameterList& parameterList() const { return parameterList_; }

  protected:
    std::map<std::string, std::string> parameters_;
    ParameterList parameterList_;
};

}  // namespace zerivo::nerbo

#pragma once
// The engine plugin at the end of every encoding graph: encoded video and audio packets arrive
// on its input links and are written into the output file through an FFmpegMuxer. While writing
// it drives the owner's clock with the media time written; when both streams have reached the
// expected duration it finishes the file and tells the owner (MuxerCompleteMsg). The file then
// ends at that duration: packets decoded at or after it are left out, the audio packet across it
// is cut to end there, and so is the last picture (it lasts one frame, not to the audio's end). A
// write or trailer failure is told instead (MuxerErrorMsg) and never as a completed file. In
// recording, each part file has its own Init/UnInit pair, and GetDuration reports what a part
// holds.
//
// Thread contract: every handler runs on the plugin's own serial queue; Init, UnInit and
// GetDuration post a task there and wait for it. Fields and the muxer need no lock of their own.
// Ownership: held by std::shared_ptr like every plugin; the muxer belongs to the plugin; the
// clock is shared with the owner; packets are shared with their senders.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/ReqBase.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/core/plugin/TypeIdFamily.h"
#include "engine/media/container/FFmpegMuxer.h"
#include "engine/media/container/Packet.h"

namespace zerivo::nerbo {

// An Init while a file is open (UnInit or stop it first).
inline constexpr int32_t kMuxErrorAlreadyOpen = -10001002;

struct MuxerInitParam : ReqBase {
    std::string output;
    int64_t duration = 0;  // expected duration in microseconds; 0 when unknown (recording)
    bool bHasVideo = false;
    int32_t vCodecId = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rotate = 0;
    bool bHasAudio = false;
    int32_t aCodecId = 1000;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t audioformat = -1;
    bool faststart = true;
    MuxerWriteCallback onWrite;  // optional: every block written to the file
    MuxerSeekCallback onSeek;    // optional: every seek in the file
    // With onWrite: no file; the two callables are the output (FFmpegMuxer::SetStreamOutput).
    bool streamOutput = false;
};

struct MuxerUnInitParam : ReqBase {
    uint8_t flag = 0;  // not used
};

struct MuxerDurationParam : ReqBase {
    int64_t* durations = nullptr;  // receives {video end, audio end} in microseconds
};

class MuxerInitReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(MuxerInitReq)
    explicit MuxerInitReq(const MuxerInitParam& p) : PluginMsg(s_type_id), param(p) {}
    const MuxerInitParam param;
};
ZERIVO_TYPE_ID_INITIALIZER(MuxerInitReq, ::zerivo::type_id::kMuxerMsgs)

class MuxerUpdateReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(MuxerUpdateReq)
    explicit MuxerUpdateReq(int64_t d) : PluginMsg(s_type_id), duration(d) {}
    const int64_t duration;
};
ZERIVO_TYPE_ID_INITIALIZER(MuxerUpdateReq, ::zerivo::type_id::kMuxerMsgs)

class MuxerUnInitReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(MuxerUnInitReq)
    explicit MuxerUnInitReq(uint8_t f = 0) : PluginMsg(s_type_id), flag(f) {}
    const uint8_t flag;
};
ZERIVO_TYPE_ID_INITIALIZER(MuxerUnInitReq, ::zerivo::type_id::kMuxerMsgs)

// The file is complete: both streams reached the expected duration and the file was written
// without failure.
class MuxerCompleteMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(MuxerCompleteMsg)
    MuxerCompleteMsg() : PluginMsg(s_type_id) {}
};
ZERIVO_TYPE_ID_INITIALIZER(MuxerCompleteMsg, ::zerivo::type_id::kMuxerMsgs)

// Writing the file failed (the first failure of a file, and a failed finish): the code of the
// muxer. Sent to the event address in place of a completion.
class MuxerErrorMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(MuxerErrorMsg)
    explicit MuxerErrorMsg(int32_t c) : PluginMsg(s_type_id), code(c) {}
    const int32_t code;
};
ZERIVO_TYPE_ID_INITIALIZER(MuxerErrorMsg, ::zerivo::type_id::kMuxerMsgs)

class MuxerPlugin : public TesqoPlugin {
  public:
    static constexpr uint32_t kQueueMode = 1;

    // Plugin id 1.
    explicit MuxerPlugin(MicroCoreHandler* core);
    MuxerPlugin(MicroCoreHandler* core, int32_t id);
    ~MuxerPlugin() override;

    // Opens the output. The muxer's code; kMuxErrorAlreadyOpen while a file is open.
    int32_t Init(const MuxerInitParam& param);
    // Finishes the file. 0, or the first failure of the file (a write or the finish).
    int32_t UnInit(const MuxerUnInitParam& param);
    // Writes {video end, audio end} to param.durations; 0.
    int32_t GetDuration(const MuxerDurationParam& param);
    // Stores the time and hands it to the clock.
    void UpdatePlayedTime(int64_t time_us);

  protected:
    using TesqoPlugin::Init;
    using TesqoPlugin::UnInit;
    int32_t OnStop(const std::shared_ptr<zerivo::PluginMsg>& msg) override;

  private:
    int32_t OnInitReq(const std::shared_ptr<MuxerInitReq>& req);
    int32_t OnUpdateReq(const std::shared_ptr<MuxerUpdateReq>& req);
    int32_t OnUnInitReq(const std::shared_ptr<MuxerUnInitReq>& req);
    int32_t OnPacketData(const std::shared_ptr<zerivo::PluginData>& data);
    int32_t OnPacket(const std::shared_ptr<Packet>& packet, bool video);
    void Progress(int64_t time_us);
    void OnMuxerComplete();
    // Finishes and releases the muxer with the duration limit as end time; the first failure.
    int32_t FinishMuxer();
    void ReportFailure(int32_t code);

    int64_t duration_limit_ = 0;
    int64_t video_end_ = 0;
    int64_t audio_end_ = 0;
    int64_t last_played_ = 0;
    bool audio_ended_ = true;
    bool video_ended_ = true;
    bool completion_sent_ = true;
    std::unique_ptr<FFmpegMuxer> muxer_;
    MuxerConfig config_;
    int32_t failure_ = 0;    // the first failure of the current file
    bool finished_ = false;  // the current file's muxer has been finished
};

}  // namespace zerivo::nerbo

/*
 * Feeds H.264 and HEVC packets to a decompression session and turns the pixel buffers it hands
 * back into frames for the output stage. Decode parses the NAL units, refreshes the format
 * description and session where needed, and passes the packet to decodeFrame, which stores a time
 * record and submits one sample. The session answers through onFetchFrame, which finds that record
 * by its pts, builds the frame and sends it on directly or through the reorder cache. Owner thread
 * and session thread meet in the reorder cache, the time records and a few atomics. Anything that
 * waits for the session must do so without the reorder mutex, and a key frame is needed after each
 * Init, flush, clear or failed submit.
 */
#include "engine/media/decode/video/TesqoHardDecoder.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <string>

#include "engine/media/decode/video/PooledVideoFrame.h"
#include "engine/media/decode/video/VideoDecoderErrors.h"
#include "engine/media/decode/video/VideoDecoderLog.h"
#include "engine/media/decode/video/VideoDecoderOutput.h"
#include "platform/MutexLock.h"
#include "platform/SystemVersion.h"
#include "platform/media/SampleBuffer.h"

namespace zerivo::nerbo {

namespace {

constexpr const char* kImplementationName = "RorezOruVezo";
// These two are compared with VideoPacket::flags as a whole value, not as bits.
constexpr uint32_t kTypeKeyFrame = 5;
constexpr uint32_t kTypeInfo = 9;
// Upper limit of payload bytes dumped per log message, so that a broken stream does not flood the
// log with whole packets.
constexpr int32_t kDetailBytes = 60;

using Session = VirtualDecompressionSession;

// The steady clock does not jump when the wall clock is set, so differences of two readings are
// usable as durations.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Details(const VideoPacket& packet) {
    const auto size = static_cast<int32_t>(packet.payloadSize());
    return video_detail::HexDump(packet.payload(), std::min(size, kDetailBytes));
}

bool EqualsIgnoreCase(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        // The cast matters: tolower is undefined for negative values, which a plain char can hold
        // for bytes above 127.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

int64_t ToMicros(const platform::MediaTime& time) {
    // An invalid time becomes 0, so the callback then looks for a time record with pts 0.
    if (!time.IsValid()) return 0;
    if (time.timescale == 1000000) return time.value;
    return time.value * (1000000 / time.timescale);
}

}  // namespace

TesqoHardDecoder::TesqoHardDecoder() {
    mName = kImplementationName;
    AppStateNotificationHandler& handler = AppStateNotificationHandler::GetInstance();
    // Registration comes before the state is read, so a change that happens in between still
    // arrives as a callback and is not lost.
    handler.RegisterNotiObserver(this);
    platform::MutexLock lock(mStateMutex);
    // A state not known yet counts as active.
    mAppActive = handler.GetAppState() != AppStateNotificationHandler::kStateInactive;
}

// The order matters: first no more application-state callbacks, then the end of the session, whose
// callbacks capture this, and only then the cached frames. The members must outlive both sources
// of callbacks.
TesqoHardDecoder::~TesqoHardDecoder() {
    AppStateNotificationHandler::GetInstance().RemoveNotiObserver(this);
    DestroySession();
    platform::MutexLock lock(mReorderMutex);
    mReorder.Clear();
}

// Runs at start and again from Decode when a new format does not fit the session, then with
// mConfig itself as the argument. It neither creates nor destroys a session; that is left to the
// first packet that needs one.
int32_t TesqoHardDecoder::Init(const VideoDecodeConfig& config) {
    ZANFO_SCOPED_FUNCTION_LOG(scope, video_detail::kScopeLevelWarning, kVideoDecoderTag,
                              "TesqoHardDecoder::Init", false);
    mSubmitted = 0;
    mFirstPoc.reset();
    mConfig = config;
    output().pool().SetBudget(config.mOutputPoolBytes);
    mName = kImplementationName;
    // Expected distance of the order counts of neighbouring pictures. H.264 counts usually rise by
    // 2 per frame (0, 2, 4), HEVC counts by 1 (0, 1, 2), hence the change to 1 in the HEVC case.
    int64_t step = 2;
    switch (config.mCodec) {
        case 4:
            if (GetSystemVersion() < 11.0f) {
                VDEC_LOGE(kVideoDecoderTag, "version below 11.0, not support hevc hard decoder.");
                ReportError(kVdecHwErrorUnsupported);
                return kVdecHwErrorUnsupported;
            }
            mCodecType = CodecType::kHvc1;
            step = 1;
            break;
        case 2:
            mCodecType = CodecType::kMp4v;
            break;
        case 1:
            mCodecType = CodecType::kAvc1;
            break;
        default:
            VDEC_LOGE(kVideoDecoderTag, "unknown codec %d.", static_cast<int>(config.mCodec));
            ReportError(kVdecHwErrorUnknownCodec);
            return kVdecHwErrorUnknownCodec;
    }
    {
        platform::MutexLock lock(mReorderMutex);
        mReorder.Reset(step);
    }
    // A fresh decoder has no reference pictures, so decodeFrame drops packets until a key frame
    // comes.
    mNeedKeyFrame = true;
    mMonitor.decoderType = GetDecoderType();
    bool active = true;
    {
        // The flag is copied in a scope of its own because both state callbacks called below lock
        // mStateMutex themselves.
        platform::MutexLock lock(mStateMutex);
        active = mAppActive;
    }
    // Going through the callbacks makes each successful Init also send the output stage a message
    // with the current application state.
    if (active) {
        appDidBecomeActive();
    } else {
        appWillResignActive();
    }
    return 0;
}

// Parses the packet once and shares the units with createFormatDesc, getPoc and the sample
// rewriting. A return of 0 does not promise a picture: configuration records and packets dropped
// while waiting for a key frame return 0 as well.
int32_t TesqoHardDecoder::Decode(const VideoPacket* packet) {
    if (!packet) {
        VDEC_LOGE(kVideoDecoderTag, "invalid packet. return.");
        ReportError(kVdecHwErrorNullPacket);
        return kVdecHwErrorNullPacket;
    }
    const uint32_t type = packet->flags;
    VDEC_LOGD(kVideoDecoderTag, "decode packet, pts %lld size %d type %d",
              static_cast<long long>(packet->pts), static_cast<int>(packet->payloadSize()),
              static_cast<int>(type));
    H2645NalParser units;
    if (nal_parse(&units, packet->payload(), static_cast<int32_t>(packet->payloadSize()),
                  packet->codec, packet->bitstreamFormat, type == kTypeInfo) < 0) {
        VDEC_LOGE(kVideoDecoderTag, "Parse error.");
        ReportError(kVdecHwErrorParse);
        return kVdecHwErrorParse;
    }

    bool rebuildFormat = false;
    bool submit = true;
    if (packet->bitstreamFormat == kBitstreamLengthPrefixed && type == kTypeInfo) {
        rebuildFormat = true;
        submit = false;  // a configuration record is only parsed
    } else if (packet->bitstreamFormat == kBitstreamAnnexB &&
               (type == kTypeKeyFrame || type == kTypeInfo)) {
        rebuildFormat = true;  // in-band parameter sets travel with key frames
    } else {
        // Other packets are searched for parameter sets only while there is no description, for
        // example after a failed session creation, which resets mFormat.
        rebuildFormat = !mFormat;
    }

    if (rebuildFormat && (mCodecType == CodecType::kAvc1 || mCodecType == CodecType::kHvc1)) {
        VDEC_LOGD(kVideoDecoderTag, "check info packet.");
        std::shared_ptr<const VideoFormatDescription> format;
        const int32_t rv = createFormatDesc(*packet, units, &format);
        if (format) {
            // A session that can take the new description stays in use and meets it through the
            // next sample's format field. Otherwise the old session is flushed first, so that its
            // pictures still leave, then destroyed, and Init restarts the order counts and the
            // key-frame wait.
            if (mSession && !mSession->CanAcceptFormatDescription(*format)) {
                flushCache(false);
                DestroySession();
                Init(mConfig);
            }
            mFormat = std::move(format);
            if (!mSession) {
                // Creating the session here, before the submit, also covers a length-prefixed
                // configuration record, which returns right after this block.
                const int32_t created = createDecompressionSession();
                if (created != 0) {
                    VDEC_LOGE(kVideoDecoderTag, "create Decompression failed. ret %d", created);
                    ReportError(created);
                    return created;
                }
            }
        } else if (!mFormat) {
            // Without a new or an earlier description nothing can be decoded, so the packet is
            // refused. With an earlier one, the branch below only warns and decoding goes on.
            VDEC_LOGE(kVideoDecoderTag, "create format failed. rv %d", rv);
            VDEC_LOGE(kVideoDecoderTag, "packet details: %s", Details(*packet).c_str());
            return kVdecHwErrorNoFormat;
        } else {
            VDEC_LOGW(kVideoDecoderTag, "create format failed. rv %d", rv);
            VDEC_LOGW(kVideoDecoderTag, "packet details: %s", Details(*packet).c_str());
            VDEC_LOGW(kVideoDecoderTag, "using last videoFmt.");
        }
    }
    if (!submit) return 0;
    // Counted before decodeFrame, so packets it drops count too. WaitForSession only asks whether
    // the count is at least 1, so a value that is too high costs no more than one extra wait.
    ++mSubmitted;
    return decodeFrame(*packet, units);
}

// Walks the units in stream order, parses the parameter sets into the stores that getPoc later
// reads, and collects their bytes for the platform description. A set that fails to parse is
// logged and left out, so one bad set does not discard the others.
int32_t TesqoHardDecoder::createFormatDesc(const VideoPacket& packet, const H2645NalParser& units,
                                           std::shared_ptr<const VideoFormatDescription>* out) {
    std::vector<std::vector<uint8_t>> sets;
    for (const H2645NalUnit& unit : units.units) {
        const auto rbspSize = static_cast<int32_t>(unit.rbsp_size);
        int32_t rv = 0;
        const char* skipped = nullptr;
        if (packet.codec == kNalCodecHevc) {
            if (unit.nal_unit_type == 32) {
                HevcVps vps;
                rv = DecodeHevcVps(&vps, unit.rbsp, rbspSize, &mHevcParamSets);
                skipped = "vps";
            } else if (unit.nal_unit_type == 33) {
                auto sps = std::make_unique<HevcSps>();
                rv = DecodeHevcSps(sps.get(), unit.rbsp, rbspSize, &mHevcParamSets, false);
                skipped = "sps";
            } else if (unit.nal_unit_type == 34) {
                auto pps = std::make_unique<HevcPps>();
                rv = DecodeHevcPps(pps.get(), unit.rbsp, rbspSize, &mHevcParamSets);
                skipped = "pps";
            } else {
                continue;
            }
        } else if (packet.codec == kNalCodecH264) {
            if (unit.nal_unit_type == 7) {
                auto sps = std::make_unique<H264Sps>();
                rv = DecodeH264Sps(sps.get(), unit.rbsp, rbspSize, true);
                if (rv == 0) {
                    mH264ParamSets.sps[static_cast<int32_t>(sps->seq_parameter_set_id)] = *sps;
                }
                skipped = "sps";
            } else if (unit.nal_unit_type == 8) {
                auto pps = std::make_unique<H264Pps>();
                // A PPS is parsed against the stored SPS sets, so an SPS of the same packet has to
                // come first. A good one replaces the stored entry with the same id.
                rv = DecodeH264Pps(pps.get(), mH264ParamSets.sps, unit.rbsp, rbspSize, true);
                if (rv == 0) {
                    mH264ParamSets.pps[static_cast<int32_t>(pps->pic_parameter_set_id)] = *pps;
                }
                skipped = "pps";
            } else {
                continue;
            }
        }
        if (rv != 0) {
            VDEC_LOGW(kVideoDecoderTag, "skip wrong %s. rv %d. raw data \n%s", skipped, rv,
                      video_detail::HexDump(unit.start, static_cast<int32_t>(unit.size)).c_str());
            continue;
        }
        // Parsing works on the rbsp bytes, but the description receives the unit's payload, the
        // same form in which decodeFrame writes units into a sample.
        sets.emplace_back(unit.payload, unit.payload + unit.payload_size);
    }
    if (sets.empty()) {
        VDEC_LOGE(kVideoDecoderTag, "no parameter to create SPS/PPS.");
        VDEC_LOGE(kVideoDecoderTag, "packet size %d, details %s",
                  static_cast<int>(packet.payloadSize()), Details(packet).c_str());
        return -1;
    }
    int32_t status = -1;
    if (mCodecType == CodecType::kAvc1) {
        // The 4 agrees with the four-byte length prefix that decodeFrame puts before each unit;
        // the two must change together.
        status = VideoFormatDescription::CreateFromH264ParameterSets(sets, 4, out);
    } else if (mCodecType == CodecType::kHvc1) {
        status = VideoFormatDescription::CreateFromHevcParameterSets(sets, 4, out);
    } else {
        return -1;
    }
    if (status != 0) {
        VDEC_LOGE(kVideoDecoderTag, "failed to create video format description, status %d", status);
        VDEC_LOGE(kVideoDecoderTag, "packet size %d, details %s",
                  static_cast<int>(packet.payloadSize()), Details(packet).c_str());
    }
    return status;
}

// Chooses the session's output format from the stream's colour primaries. Missing or other
// primaries give NV12; the three wide-gamut names, compared without regard to case, give BGRA.
bool TesqoHardDecoder::useYuvOutput() const {
    if (!mFormat || !mFormat->colorPrimaries()) return true;
    const std::string& primaries = *mFormat->colorPrimaries();
    return !(EqualsIgnoreCase(primaries, kColorPrimariesDciP3) ||
             EqualsIgnoreCase(primaries, kColorPrimariesP3D65) ||
             EqualsIgnoreCase(primaries, kColorPrimariesBT2020));
}

int32_t TesqoHardDecoder::createDecompressionSession() {
    if (!mFormat) {
        VDEC_LOGE(kVideoDecoderTag, "no video format");
        return kVdecHwErrorSessionWithoutFormat;
    }
    const bool yuv = useYuvOutput();
    // Stored before the session exists, because onFetchFrame reads it on the session's thread to
    // name the format of each picture.
    mYuvOutput.store(yuv);
    // The callback captures this, so the session must not outlive the decoder; the destructor sees
    // to that through DestroySession. The configured thread count is capped at 64 before it is
    // narrowed to int.
    const int32_t rv = Session::Create(
        mFormat, yuv ? platform::PixelFormat::kNV12VideoRange : platform::PixelFormat::kBGRA32,
        [this](int32_t status, uint32_t infoFlags,
               const std::shared_ptr<platform::PixelBuffer>& image, platform::MediaTime pts,
               platform::MediaTime duration) {
            onFetchFrame(status, infoFlags, image, pts, duration);
        },
        &mSession, static_cast<int>(std::min<uint32_t>(mConfig.mThreads, 64)));
    if (rv != 0) {
        VDEC_LOGE(kVideoDecoderTag, "create seesion failed rv %d", rv);
        // Dropping the description makes the next packet build it again instead of retrying with
        // the one that failed.
        mFormat.reset();
        return kVdecHwErrorSession;
    }
    mSession->SetOutputPoolBudget(mConfig.mOutputPoolBytes);
    mSession->SetIdleCallback([this] { output().OnDeliveryIdle(); });
    // Wide-gamut streams come out as BGRA converted with BT.709.
    if (!yuv) mSession->SetConversionMatrix(platform::kYCbCrMatrixBT709);
    return 0;
}

// Checks come in a fixed order: key frame, application state, session, sample bytes, format. Only
// a packet that passes them all leaves a time record, so early returns leave no stale record
// behind.
int32_t TesqoHardDecoder::decodeFrame(const VideoPacket& packet, const H2645NalParser& units) {
    const uint32_t type = packet.flags;
    // Pictures that refer to lost ones would decode into garbage, so everything before the next
    // key frame is dropped, with 0 as the result so that the caller carries on.
    if (type == kTypeKeyFrame) {
        mNeedKeyFrame = false;
    } else if (mNeedKeyFrame) {
        VDEC_LOGE(kVideoDecoderTag, "HWDEC: throw frame");
        return 0;
    }
    {
        platform::MutexLock lock(mStateMutex);
        if (!mAppActive) {
            VDEC_LOGD(kVideoDecoderTag, "hw bg decoder inactive return resign active");
            return kVdecHwBackground;
        }
    }
    // DestroySession keeps mFormat, so after a lost session a new one can be made here even if the
    // packet carries no parameter sets.
    if (!mSession) {
        const int32_t rv = createDecompressionSession();
        if (rv != 0) {
            VDEC_LOGE(kVideoDecoderTag, "create Decompression failed. ret %d", rv);
            return rv;
        }
    }

    // Samples are length-prefixed: a length-prefixed packet goes as it is, a start-code packet
    // is rewritten into the decoder's sample buffer, which keeps its memory between packets.
    const uint8_t* data = packet.payload();
    int32_t size = static_cast<int32_t>(packet.payloadSize());
    if (packet.bitstreamFormat != kBitstreamLengthPrefixed) {
        mSampleBuffer.clear();
        for (const H2645NalUnit& unit : units.units) {
            const uint32_t length = unit.payload_size;
            // Big-endian length: a unit of 300 bytes (0x12C) gets the prefix 0, 0, 1, 44.
            const uint8_t prefix[4] = {uint8_t(length >> 24), uint8_t(length >> 16),
                                       uint8_t(length >> 8), uint8_t(length)};
            mSampleBuffer.insert(mSampleBuffer.end(), prefix, prefix + 4);
            mSampleBuffer.insert(mSampleBuffer.end(), unit.payload, unit.payload + length);
        }
        data = mSampleBuffer.empty() ? nullptr : mSampleBuffer.data();
        // A buffer too large for int32_t is given size 0, which the check below rejects, as it
        // does a packet without units.
        size = mSampleBuffer.size() > INT32_MAX ? 0 : static_cast<int32_t>(mSampleBuffer.size());
    }
    if (!data || size <= 0) {
        VDEC_LOGE(kVideoDecoderTag, "failed to create mblockbuffer");
        return kVdecHwErrorBlockBuffer;
    }
    if (!mFormat) {
        VDEC_LOGE(kVideoDecoderTag, "failed to create sample buffer");
        return kVdecHwErrorSampleBuffer;
    }
    Session::Sample sample;
    sample.format = mFormat;
    sample.data = data;
    sample.size = static_cast<size_t>(size);
    sample.pts = platform::MediaTime::Make(packet.pts, 1000000);
    sample.dts = platform::MediaTime::Make(packet.dts, 1000000);
    sample.duration = platform::MediaTime::Make(packet.GetDuration(), 1000000);

    // Parsing the slice header is only worth its cost when frames are reordered; otherwise the
    // count is unused and stays 0.
    const int32_t poc = mConfig.mbIsOutputCacheForBFrame ? getPoc(packet, units) : 0;
    uint32_t flags = 0;
    if (!packet.discard) {
        // The record must be stored before DecodeFrame, because the callback may run on the
        // session's thread before that call returns and looks the record up by pts.
        StoreTimeInfo(VideoTimeInfo{poc, packet.pts, packet.GetDuration(), packet.stamp,
                                    type == kTypeKeyFrame, true});
        mMonitor.OnInput(packet.pts);
        flags = mAsync.load() ? Session::kDecodeFlagAsynchronous : 0;
    } else {
        flags = Session::kDecodeFlagDoNotOutput;
        // Its placeholder enters the reorder cache when the session reports the sample, in
        // decoding order behind the pictures submitted before it.
        if (mConfig.mbIsOutputCacheForBFrame) {
            StoreTimeInfo(VideoTimeInfo{poc, packet.pts, packet.GetDuration(), packet.stamp,
                                        type == kTypeKeyFrame, false});
        }
    }

    uint32_t infoFlags = 0;
    const int32_t status = mSession->DecodeFrame(sample, flags, &infoFlags);
    // If the submit of a hidden picture fails and its record is still there, its placeholder is
    // pushed here, so the reorder cache does not wait for a count that will not come.
    if (status != 0 && packet.discard && mConfig.mbIsOutputCacheForBFrame) {
        VideoTimeInfo hidden;
        if (TakeHiddenTimeInfo(packet.pts, &hidden)) outputFrameByPoc(nullptr, hidden.poc);
    }
    // A non-zero status together with the dropped flag is not treated as a failure. Any other one
    // sets the key-frame wait, since later pictures may refer to the one that failed.
    if (status != 0 && !(infoFlags & Session::kInfoFrameDropped)) {
        mNeedKeyFrame = true;
        if (status == Session::kErrorInvalidSession) {
            VDEC_LOGI(kVideoDecoderTag, "HWDEC: decode failed kInvalidSessionErr");
            // Pictures already held in the cache are delivered before the session goes. The
            // description stays, so the next key frame can start a new session.
            flushCache(false);
            DestroySession();
            return kVdecHwErrorSessionInvalid;
        }
        if (status == Session::kErrorBadData) {
            VDEC_LOGE(kVideoDecoderTag, "HWDEC: decode failed kDecoderBadDataErr");
            return kVdecHwBadData;
        }
        VDEC_LOGE(kVideoDecoderTag, "HWDEC: decode failed status=%d", status);
        return kVdecHwErrorDecode;
    }
    return 0;
}

// Reads the count from the first slice unit only, as the slices of one picture share it. With a
// first count of 8, later counts of 16 and 10 give 8 and 2. The parameter-set stores must already
// hold the sets the slice refers to.
int32_t TesqoHardDecoder::getPoc(const VideoPacket& packet, const H2645NalParser& units) {
    // Stays at -3 when the packet has no slice unit; a slice header that fails to parse gives -4
    // for HEVC and -2 for H.264.
    int32_t poc = -3;
    if (packet.codec == kNalCodecHevc) {
        auto slice = std::find_if(units.units.begin(), units.units.end(), [](const auto& u) {
            return u.nal_unit_type <= 9 || (u.nal_unit_type >= 16 && u.nal_unit_type <= 21);
        });
        if (slice != units.units.end()) {
            HevcSliceHeader header;
            int32_t value = 0;
            const int32_t rv = ParseHevcSliceHeader(&value, &header, &mHevcParamSets, *slice);
            if (rv != 0) {
                VDEC_LOGE(kVideoDecoderTag, "decode slice header error. rv %d", rv);
                poc = -4;
            } else {
                // A dependent slice segment carries no count: it belongs to the packet before.
                poc = header.dependent_slice_segment_flag ? static_cast<int32_t>(mLastPoc) : value;
                mLastPoc = poc;
            }
        }
    } else if (packet.codec == kNalCodecH264) {
        auto slice = std::find_if(units.units.begin(), units.units.end(), [](const auto& u) {
            return u.nal_unit_type == 1 || u.nal_unit_type == 5;
        });
        if (slice != units.units.end()) {
            H264SliceInfo info;
            int32_t value = 0;
            const int32_t rv = ParseH264SliceHeader(&value, &info, &mH264ParamSets, *slice);
            if (rv != 0) {
                VDEC_LOGE(kVideoDecoderTag, "decode slice header error. rv %d", rv);
                poc = -2;
            } else {
                poc = value;
                mLastPoc = poc;
            }
        }
    }
    if (!mFirstPoc) mFirstPoc = poc;
    const auto relative = static_cast<int32_t>(poc - *mFirstPoc);
    // A negative result is logged but still returned. With a first count of 8, an unreadable
    // packet at -3 comes out as -11.
    if (relative < 0) {
        VDEC_LOGE(kVideoDecoderTag, "get poc %d pts %lld", relative,
                  static_cast<long long>(packet.pts));
        VDEC_LOGE(kVideoDecoderTag, "packet size %d, details %s",
                  static_cast<int>(packet.payloadSize()), Details(packet).c_str());
    }
    return relative;
}

void TesqoHardDecoder::onFetchFrame(int32_t status, uint32_t infoFlags,
                                    const std::shared_ptr<platform::PixelBuffer>& image,
                                    platform::MediaTime ptsTime, platform::MediaTime durationTime) {
    const int64_t pts = ToMicros(ptsTime);
    const int64_t duration = ToMicros(durationTime);
    // Tested before status, because hidden samples are reported this way. Their record yields an
    // empty frame that fills the picture's place in the reorder cache; a dropped sample without a
    // hidden record leaves nothing there.
    if (infoFlags & Session::kInfoFrameDropped) {
        VideoTimeInfo hidden;
        if (mConfig.mbIsOutputCacheForBFrame && TakeHiddenTimeInfo(pts, &hidden)) {
            outputFrameByPoc(nullptr, hidden.poc);
        }
        return;
    }
    if (status != 0) {
        if (status == Session::kErrorBadData) {
            VDEC_LOGE(kVideoDecoderTag, "onFetchFrame warning. %d pts %lld", status,
                      static_cast<long long>(pts));
            output().OnDecodedMsgHandle(kVdecHwBadDataOutput);
        } else {
            VDEC_LOGE(kVideoDecoderTag, "onFetchFrame err. %d pts %lld", status,
                      static_cast<long long>(pts));
            output().OnDecodedMsgHandle(kVdecHwErrorOutput);
        }
        return;
    }
    if (!image) {
        VDEC_LOGD(kVideoDecoderTag, "imageBuffer nullptr. return. pts %lld",
                  static_cast<long long>(pts));
        return;
    }
    if (!mOutputEnabled.load()) {  // a late frame of a session being torn down: dropped
        VDEC_LOGW(kVideoDecoderTag, "mOutput nullptr. return.");
        return;
    }

    // The base addresses are read only between Lock and Unlock. There is no return between the
    // two, and a new one would have to unlock first.
    image->Lock(platform::kLockReadOnly);
    const auto width = static_cast<uint32_t>(image->Width());
    const auto height = static_cast<uint32_t>(image->Height());
    VideoFrame::Strides strides = {0, 0, 0, 0};
    for (size_t p = 0; p < image->PlaneCount() && p < 4; ++p) {
        strides[p] = static_cast<uint32_t>(image->BytesPerRowOfPlane(p));
    }
    const uint32_t format = mYuvOutput.load() ? IMAGE_FORMAT_NV12 : IMAGE_FORMAT_BGRA;

    const int64_t buildStart = SteadyMs();
    VideoTimeInfo record;
    // Takes the record stored at submit. If none matches, the frame still goes out, with count 0
    // and without a stamp.
    const bool found = TakeTimeInfo(pts, &record);
    if (!found) {
        VDEC_LOGW(kVideoDecoderTag, "get time info failed. pts %lld", static_cast<long long>(pts));
        record.poc = 0;
    }
    RefPtr<VideoFrame> frame;
    if (mConfig.mForceBuffer) {
        if (format == IMAGE_FORMAT_NV12) {
            // The block is laid out with the session's own strides, so each plane can be copied in
            // one piece, padding included.
            frame = MakePooledVideoFrame(output().pool(), width, height, strides, format, pts,
                                         duration);
            for (uint32_t p = 0; frame && p < 2; ++p) {
                uint8_t* to = frame->PlaneData(p);
                const uint8_t* from = image->BaseAddressOfPlane(p);
                if (to && from) std::memcpy(to, from, frame->planeSizes[p]);
            }
        } else {
            // BGRA is packed without row padding. A 100-pixel row takes 400 bytes; if the source
            // stride is 448, the row loop copies 400 and leaves the 48 padding bytes out.
            const uint32_t stride = width * 4;
            frame =
                MakePooledVideoFrame(output().pool(), width, height,
                                     VideoFrame::Strides{stride, 0, 0, 0}, format, pts, duration);
            const uint8_t* from = image->BaseAddressOfPlane(0);
            uint8_t* to = frame ? frame->PlaneData(0) : nullptr;
            if (from && to) {
                if (strides[0] == stride) {
                    std::memcpy(to, from, frame->planeSizes[0]);
                } else {
                    const size_t row = std::min<size_t>(strides[0], stride);
                    for (uint32_t y = 0; y < height; ++y) {
                        std::memcpy(to + size_t(y) * stride, from + size_t(y) * strides[0], row);
                    }
                }
            }
        }
    } else {
        // No pixels are copied here; the frame is built around the session's pixel buffer and
        // keeps its strides.
        frame = MakeRefPtr<VideoFrame>(image, width, height, format, strides, pts, duration, 0,
                                       kColorSpaceUnspecified);
    }
    image->Unlock(platform::kLockReadOnly);
    if (!frame) {
        VDEC_LOGE(kVideoDecoderTag, "no memory for a %ux%u frame. pts %lld", width, height,
                  static_cast<long long>(pts));
        // The callback has no return value, so running out of memory reaches the owner as a
        // message.
        output().OnDecodedMsgHandle(kVdecHwErrorOutput);
        return;
    }
    if (found) frame->stamp = record.stamp;
    const int64_t buildMs = SteadyMs() - buildStart;

    const int64_t sendStart = SteadyMs();
    if (mConfig.mbIsOutputCacheForBFrame) {
        outputFrameByPoc(frame, record.poc);
    } else {
        output().OnDecoded(frame);
    }
    // The local reference is let go before the clock is read, so if it was the last one, the cost
    // of releasing the frame counts as sending time.
    frame.reset();
    const int64_t sendMs = SteadyMs() - sendStart;
    mMonitor.OnOutput(pts, sendMs, buildMs);
}

// Called with a frame for a visible picture and with null for a hidden one. Delivery happens
// inside the lock, so frames released here and those released by flushCache on the owner's thread
// cannot mix their order.
void TesqoHardDecoder::outputFrameByPoc(const RefPtr<VideoFrame>& frame, int64_t poc) {
    platform::MutexLock lock(mReorderMutex);
    mReorder.Push(frame, poc, [this](const RefPtr<VideoFrame>& out) { output().OnDecoded(out); });
}

// Must be called without mReorderMutex: the callbacks it waits for take that mutex in
// outputFrameByPoc, and holding it here would deadlock. With nothing submitted since the last wait
// it returns at once.
void TesqoHardDecoder::WaitForSession() {
    if (mSession && mSubmitted >= 1) {
        mSession->WaitForAsynchronousFrames();
        mSubmitted = 0;
    }
}

// The argument is ignored. The wait comes first so that late pictures still find their time
// records and enter the cache before DeliverAll empties it; clearing the records earlier would
// cost those pictures their count and stamp.
int32_t TesqoHardDecoder::flushCache(bool) {
    ZANFO_SCOPED_FUNCTION_LOG(scope, video_detail::kScopeLevelWarning, kVideoDecoderTag,
                              "TesqoHardDecoder::flushCache", true);
    const int64_t start = SteadyMs();
    mNeedKeyFrame = true;
    WaitForSession();
    {
        platform::MutexLock lock(mReorderMutex);
        mReorder.DeliverAll([this](const RefPtr<VideoFrame>& out) { output().OnDecoded(out); });
    }
    EmptyTimeInfos();
    mMonitor.OnFlush(SteadyMs() - start);
    mFirstPoc.reset();
    return 0;
}

void TesqoHardDecoder::clearCache() {
    ZANFO_SCOPED_FUNCTION_LOG(scope, video_detail::kScopeLevelWarning, kVideoDecoderTag,
                              "TesqoHardDecoder::clearCache", false);
    mNeedKeyFrame = true;
    // Turned off before the wait, so pictures that finish during it are dropped in onFetchFrame
    // instead of being delivered, and turned on again once cache and records are empty.
    mOutputEnabled.store(false);
    WaitForSession();
    {
        platform::MutexLock lock(mReorderMutex);
        mReorder.Clear();
    }
    EmptyTimeInfos();
    mOutputEnabled.store(true);
    mFirstPoc.reset();
}

// Cached frames are dropped, not delivered; call flushCache first to get them. As the description
// goes too, decoding can only resume after a packet that brings parameter sets.
void TesqoHardDecoder::Uninit() {
    ZANFO_SCOPED_FUNCTION_LOG(scope, video_detail::kScopeLevelWarning, kVideoDecoderTag,
                              "TesqoHardDecoder::Uninit", false);
    {
        platform::MutexLock lock(mReorderMutex);
        mReorder.Clear();
    }
    DestroySession();
    mFormat.reset();
}

// Does nothing without a session, so it may be called repeatedly. It leaves the description, the
// cache and the time records to the caller.
void TesqoHardDecoder::DestroySession() {
    if (!mSession) return;
    mSession->Invalidate();
    mSession.reset();
}

void TesqoHardDecoder::SetAsyncDecode(bool async) {
    // Read for each visible packet in decodeFrame, so a change takes effect with the next submit
    // and does not touch samples already in the session.
    mAsync.store(async);
}

bool TesqoHardDecoder::IsDelivering() {
    return mSession && mSession->IsDelivering();
}

// Only sets the flag and sends the message; the session stays. Decode returns kVdecHwBackground
// for packets that reach the state check until the application is active again.
void TesqoHardDecoder::appWillResignActive() {
    platform::MutexLock lock(mStateMutex);
    VDEC_LOGD(kVideoDecoderTag, "hw bg decoder appWillResignActive");
    mAppActive = false;
    output().OnDecodedMsgHandle(kVdecHwResignActive);
}

void TesqoHardDecoder::appDidBecomeActive() {
    platform::MutexLock lock(mStateMutex);
    VDEC_LOGD(kVideoDecoderTag, "hw bg decoder appDidBecomeActive");
    mAppActive = true;
    // Sent with mStateMutex held, as in appWillResignActive, so the messages leave in the same
    // order as the flag changes.
    output().OnDecodedMsgHandle(kVdecHwBecomeActive);
}

}  // namespace zerivo::nerbo

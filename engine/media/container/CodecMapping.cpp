/*
 * Translates between the engine's codec codes and FFmpeg's codec ids by scanning two constant
 * tables from the top; the first matching row wins. Both directions read the same rows, so one new
 * row serves both. PCM audio spreads one engine code over several FFmpeg ids, which only the sound
 * format tells apart.
 */
#include "engine/media/container/CodecMapping.h"

#include "engine/core/media/SoundFormat.h"
#include "engine/media/container/StreamParam.h"

namespace zerivo::nerbo {

namespace {

struct VideoCodecRow {
    AVCodecID id;
    int32_t code;
    const char* name;
};
constexpr VideoCodecRow kVideoCodecs[] = {
    {AV_CODEC_ID_H264, kVideoCodecH264, "h264"},   {AV_CODEC_ID_MPEG4, kVideoCodecMpeg4, "mpeg4"},
    {AV_CODEC_ID_PNG, kVideoCodecPng, "png"},      {AV_CODEC_ID_HEVC, kVideoCodecHevc, "hevc"},
    {AV_CODEC_ID_GIF, kVideoCodecGif, "gif"},      {AV_CODEC_ID_H263, kVideoCodecH263, "h263"},
    {AV_CODEC_ID_MJPEG, kVideoCodecMjpeg, "mjpeg"}};

// sound_format kSoundFormatNone: the row serves every sound format of its code.
struct AudioCodecRow {
    AVCodecID id;
    int32_t code;
    int32_t sound_format;
    const char* name;
};
// FFmpeg has no id for planar 32-bit big-endian PCM, so kAudioCodecPcmBe has one row fewer than
// kAudioCodecPcmLe and that pair ends in AV_CODEC_ID_NONE.
constexpr AudioCodecRow kAudioCodecs[] = {
    {AV_CODEC_ID_AAC, kAudioCodecAac, kSoundFormatNone, "aac"},
    {AV_CODEC_ID_PCM_S16LE, kAudioCodecPcmLe, kSoundFormatS16, "pcm"},
    {AV_CODEC_ID_PCM_S32LE, kAudioCodecPcmLe, kSoundFormatS32, "pcm"},
    {AV_CODEC_ID_PCM_S16LE_PLANAR, kAudioCodecPcmLe, kSoundFormatS16Planar, "pcm"},
    {AV_CODEC_ID_PCM_S32LE_PLANAR, kAudioCodecPcmLe, kSoundFormatS32Planar, "pcm"},
    {AV_CODEC_ID_PCM_S16BE, kAudioCodecPcmBe, kSoundFormatS16, "pcm"},
    {AV_CODEC_ID_PCM_S32BE, kAudioCodecPcmBe, kSoundFormatS32, "pcm"},
    {AV_CODEC_ID_PCM_S16BE_PLANAR, kAudioCodecPcmBe, kSoundFormatS16Planar, "pcm"},
    {AV_CODEC_ID_MP3, kAudioCodecMp3, kSoundFormatNone, "mp3"},
    {AV_CODEC_ID_AMR_NB, kAudioCodecAmrNb, kSoundFormatNone, "amr"},
    {AV_CODEC_ID_AMR_WB, kAudioCodecAmrWb, kSoundFormatNone, "amr"},
    {AV_CODEC_ID_AC3, kAudioCodecAc3, kSoundFormatNone, "ac3"},
    {AV_CODEC_ID_ALAC, kAudioCodecAlac, kSoundFormatNone, "alac"}};

constexpr const char* kUnknownName = "unknow";

}  // namespace

AVCodecID VideoCodecToAVCodecId(int32_t code) {
    for (const VideoCodecRow& row : kVideoCodecs) {
        if (row.code == code) return row.id;
    }
    return AV_CODEC_ID_NONE;
}

AVCodecID AudioCodecToAVCodecId(int32_t code, int32_t sound_format) {
    for (const AudioCodecRow& row : kAudioCodecs) {
        // kAudioCodecPcmLe with kSoundFormatS32 fails on the format of the S16 row and stops at
        // the next one, AV_CODEC_ID_PCM_S32LE.
        if (row.code == code &&
            (row.sound_format == kSoundFormatNone || row.sound_format == sound_format))
            return row.id;
    }
    return AV_CODEC_ID_NONE;
}

int32_t VideoCodecFromAVCodecId(AVCodecID id, const char** name) {
    for (const VideoCodecRow& row : kVideoCodecs) {
        if (row.id == id) {
            if (name) *name = row.name;
            return row.code;
        }
    }
    if (name) *name = kUnknownName;
    return kVideoCodecUnknown;
}

// Several ids give the same PCM code, so sample width and layout are lost here; the way back needs
// the sound format alongside. The name points at a string literal and is not to be freed.
int32_t AudioCodecFromAVCodecId(AVCodecID id, const char** name) {
    for (const AudioCodecRow& row : kAudioCodecs) {
        if (row.id == id) {
            if (name) *name = row.name;
            return row.code;
        }
    }
    if (name) *name = kUnknownName;
    return kAudioCodecUnknown;
}

}  // namespace zerivo::nerbo

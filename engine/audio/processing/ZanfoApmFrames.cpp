// The module's audio entry points: re-framing through the staging rings, the capture treatments
// of AdapMode 6-9, de-interleaving, rate conversion to and from the internal rate, and the calls
// of the capture and render cores.
#include <algorithm>
#include <cstdint>

#include "engine/audio/processing/ZanfoApm.h"
#include "engine/audio/processing/ZanfoApmDiagnostics.h"

namespace zanfo_apm {

namespace apm_frames_detail {

// Stereo input L0 R0 L1 R1 becomes L0 L1 in row 0 and R0 R1 in row 1; n counts samples per
// channel.
void Deinterleave(const int16_t* in, int32_t channels, int32_t n, int16_t (*frames)[kApmFrameMax]) {
    if (channels == 1) {
        std::copy(in, in + n, frames[0]);
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t c = 0; c < channels; ++c) frames[c][i] = in[i * channels + c];
    }
}

void Interleave(int16_t (*frames)[kApmFrameMax], int32_t channels, int32_t n, int16_t* out) {
    if (channels == 1) {
        std::copy(frames[0], frames[0] + n, out);
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t c = 0; c < channels; ++c) out[i * channels + c] = frames[c][i];
    }
}

// 10 ms at 22050 Hz would be 220.5 samples, so with this rate on either side an outer frame covers
// 20 ms and holds two internal frames.
bool Uses22050(const ZanfoAPHandle* h) {
    return h->NearRate == 22050 || h->OutRate == 22050;
}

// The limits are tested before the cast because converting a float outside the 16-bit range is
// undefined. 20000 times 2 gives 32767; fractions are cut toward zero.
int16_t ScaleSat(int16_t x, float g) {
    const float v = static_cast<float>(x) * g;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<int16_t>(v);
}

// Whether `samples` more fit the staging ring, and the output they make fits the output ring.
bool CaptureFits(ZanfoAPHandle* h, int32_t samples) {
    const int64_t queued = zanfo_aem::queuehave_API(&h->NearRing);
    if (samples > kApmStagingRoom - queued) return false;
    const int64_t frameIn = static_cast<int64_t>(h->MicNum) * h->NearFrameLen;
    const int64_t frameOut = static_cast<int64_t>(h->MicNum) * h->OutFrameLen;
    // The division comes first so that only whole frames count. With one channel, 160 samples in
    // and 480 out per frame, 100 queued and 400 new samples make 3 frames, or 1440 output samples.
    const int64_t made = (queued + samples) / frameIn * frameOut;
    return made <= kApmStagingRoom - zanfo_aem::queuehave_API(&h->OutRing);
}

// Queues the input, processes as many whole frames as there are and queues their output. An
// incomplete frame stays in the input ring for the next call, so the output of a call need not
// stem from its own input.
int32_t ReframeCapture(ZanfoAPHandle* h, const int16_t* nearPcm, int32_t samples, int16_t* outPcm,
                       int32_t* outSamples) {
    const int32_t frameIn = h->MicNum * h->NearFrameLen;
    const int32_t frameOut = h->MicNum * h->OutFrameLen;
    zanfo_aem::putinbuf_loop(&h->NearRing, nearPcm, samples);
    while (zanfo_aem::queuehave_API(&h->NearRing) >= frameIn) {
        zanfo_aem::putout_forReframe_loop(&h->NearRing, h->Interleaved, frameIn);
        const int32_t r = ZanfoAP_ProcessCaptureFrame(h, h->Interleaved, h->LocalOut);
        // The failed frame has already left the input ring, and *outSamples keeps the value the
        // caller had in it.
        if (r != kApmOk) return r;
        zanfo_aem::putinbuf_loop(&h->OutRing, h->LocalOut, frameOut);
    }
    int32_t count = samples;
    if (h->NearRate != h->OutRate) {
        const float exact = static_cast<float>(samples) * static_cast<float>(h->OutRate) /
                            static_cast<float>(h->NearRate);
        count = static_cast<int32_t>(exact);
        const float dropped = exact - static_cast<float>(count);
        if (dropped > 0.000001f) {
            // Carries the fraction over so the output keeps pace with the input. 100 samples from
            // 16000 to 44100 Hz are 275.625: the first call asks for 275 and keeps 0.625, the
            // second reaches 1.25, asks for 276 and keeps 0.25.
            h->OutFraction += dropped;
            if (h->OutFraction > 1.0f) {
                count += 1;
                h->OutFraction -= 1.0f;
            }
        }
    }
    *outSamples = zanfo_aem::putout_forReframe_0_loop(&h->OutRing, outPcm, count) != 0 ? count : 0;
    // Too little output in the ring is no failure: the caller gets kApmOk with a count of 0.
    return kApmOk;
}

}  // namespace apm_frames_detail

// Validates the call, then takes one of two ways: exactly one frame is processed directly into
// outPcm, and any other size goes through the rings. The AdapMode treatments further down belong
// to the direct way only.
int32_t ZanfoAP_ProcessCaptureAudio(ZanfoAPHandle* h, const int16_t* nearPcm, int32_t samples,
                                    int16_t* outPcm, int32_t* outSamples) {
    if (!h) {
        APM_LOG(kApmSource, "the pointer to struct ZanfoAPHandle is not valid.\n");
        return kApmBadArg;
    }
    if (!nearPcm || !outPcm || !outSamples) {
        APM_LOG(kApmSource, "the pointer to audio is not valid.\n");
        return kApmBadArg;
    }
    if (!h->Inited) {
        APM_LOG(kApmSource,
                "APM initialization fails, ZanfoAP_ProcessCaptureAudio() doesn't process near and "
                "return out signal\n");
        return kApmNotReady;
    }
    if (samples < 0) {
        APM_LOG(kApmSource, "the count of near samples %d is not valid.\n", samples);
        return kApmBadArg;
    }
    // The leading 5 marks a capture call in the meta stream; render calls write 4.
    const int32_t record[] = {5, samples};
    ZanfoAP_MetaRecord(h, record, 2);
    if (samples != h->MicNum * h->NearFrameLen) {
        if (!apm_frames_detail::CaptureFits(h, samples)) {
            APM_LOG(kApmSource, "%d near samples exceed the room of the staging rings.\n", samples);
            return kApmBadArg;
        }
        return apm_frames_detail::ReframeCapture(h, nearPcm, samples, outPcm, outSamples);
    }

    *outSamples = static_cast<int32_t>(static_cast<int64_t>(samples) * h->OutRate / h->NearRate);
    const uint16_t mode = h->AgcConfig.gainAdaptiveMode;
    const int16_t* input = nearPcm;
    // The three modes differ in where the gain acts. Mode 7 only measures it here, feeds the core
    // the original input and scales the output; mode 8 feeds the scaled copy and leaves it so;
    // mode 9 feeds the scaled copy and takes the gain out again afterwards.
    if (h->AGCon && mode >= 7 && mode <= 9) {
        // Works on a copy because the caller's input is const and mode 7 still needs it unscaled.
        std::copy(nearPcm, nearPcm + samples, h->Interleaved);
        // FarLevel was written by the last render frame, so the decision follows the far signal
        // only as closely as render calls arrive.
        const int32_t bypass = h->FarLevel > -21.0f ? 1 : 0;
        levelvad_gainproc(&h->AgcPre, h->Interleaved, samples, h->Interleaved, bypass, 6.0f);
        if (mode != 7) input = h->Interleaved;
    }
    const int32_t r = ZanfoAP_ProcessCaptureFrame(h, input, outPcm);
    if (h->AGCon) {
        const int32_t n = *outSamples;
        if (mode == 6) {
            mixautogain(h->Mix, outPcm, n, outPcm, 10.0f);
        } else if (mode == 7) {
            for (int32_t i = 0; i < n; ++i)
                outPcm[i] = apm_frames_detail::ScaleSat(outPcm[i], h->AgcPre.gain);
        } else if (mode == 9 && h->AgcPre.gain > 0.0f) {
            // The test for a positive gain keeps this from dividing by zero. With a gain of 2 the
            // output is multiplied by 0.5.
            const float undo = 1.0f / h->AgcPre.gain;
            for (int32_t i = 0; i < n; ++i)
                outPcm[i] = apm_frames_detail::ScaleSat(outPcm[i], undo);
        }
    }
    return r;
}

// Frame is the working buffer from start to end: the input is split into its rows, then resampled,
// processed and resampled again in place, and joined into outFrame as the last step. On a failure
// outFrame is not written.
int32_t ZanfoAP_ProcessCaptureFrame(ZanfoAPHandle* h, const int16_t* nearFrame, int16_t* outFrame) {
    ZanfoAP_DumpPcm(h, kApmDumpNear, nearFrame, h->MicNum * h->NearFrameLen);
    apm_frames_detail::Deinterleave(nearFrame, h->MicNum, h->NearFrameLen, h->Frame);
    if (h->NearRate != h->SampleRate) {
        for (int32_t c = 0; c < h->MicNum; ++c) {
            // Input and output are the same row, so a row needs room for the longer of the two.
            if (zerivo::nerbo::PcmResampler_Process(h->NearRs[c], h->Frame[c], h->Frame[c],
                                                    h->NearFrameLen) != 0) {
                APM_LOG(kApmSource, "something wrong when resampling.");
                return kApmFrameFail;
            }
        }
    }
    int16_t* frames[kApmMaxChannels] = {h->Frame[0], h->Frame[1]};
    const int32_t internalFrames = apm_frames_detail::Uses22050(h) ? 2 : 1;
    for (int32_t k = 0; k < internalFrames; ++k) {
        // The second internal frame starts FrameLen samples into each row. The two must run in
        // time order, because the core's filters carry state from one to the next.
        int16_t* part[kApmMaxChannels] = {frames[0] + k * h->FrameLen, frames[1] + k * h->FrameLen};
        if (ZanfoAP_ProcessCaptureCore(h, part) != 0) {
            APM_LOG(kApmSource, "something wrong when processing capture audio.");
            return kApmFrameFail;
        }
    }
    if (h->SampleRate != h->OutRate) {
        for (int32_t c = 0; c < h->MicNum; ++c) {
            if (zerivo::nerbo::PcmResampler_Process(h->OutRs[c], h->Frame[c], h->Frame[c],
                                                    h->FrameLen * internalFrames) != 0) {
                APM_LOG(kApmSource, "something wrong when resampling.");
                return kApmFrameFail;
            }
        }
    }
    apm_frames_detail::Interleave(h->Frame, h->MicNum, h->OutFrameLen, outFrame);
    ZanfoAP_DumpPcm(h, kApmDumpOut, outFrame, h->MicNum * h->OutFrameLen);
    return kApmOk;
}

int32_t ZanfoAP_ProcessRenderAudio(ZanfoAPHandle* h, const int16_t* farPcm, int32_t samples) {
    if (!h) {
        APM_LOG(kApmSource, "the pointer to struct ZanfoAPHandle is not valid.\n");
        return kApmBadArg;
    }
    // Recorded before the remaining checks, so the meta stream also shows calls that are then
    // refused.
    const int32_t record[] = {4, samples};
    ZanfoAP_MetaRecord(h, record, 2);
    if (!farPcm) {
        APM_LOG(kApmSource, "the pointer to audio is not valid.\n");
        return kApmBadArg;
    }
    // Without a frame geometry there is no far frame to cut the input into.
    if (!h->Inited) {
        APM_LOG(kApmSource,
                "APM initialization fails, ZanfoAP_ProcessRenderAudio() doesn't process far "
                "signal\n");
        return kApmNotReady;
    }
    if (samples < 0) {
        APM_LOG(kApmSource, "the count of far samples %d is not valid.\n", samples);
        return kApmBadArg;
    }
    // The far signal is dropped when echo cancellation is off, so such a call does not refresh
    // FarLevel either.
    if (!h->AECon) return kApmOk;
    const int32_t frame = h->RefNum * h->FarFrameLen;
    if (samples == frame) return ZanfoAP_ProcessRenderFrame(h, farPcm);
    // The whole block is refused before any of it is queued, so the ring keeps its frame
    // alignment.
    if (samples > kApmStagingRoom - zanfo_aem::queuehave_API(&h->FarRing)) {
        APM_LOG(kApmSource, "%d far samples exceed the room of the staging ring.\n", samples);
        return kApmBadArg;
    }
    zanfo_aem::putinbuf_loop(&h->FarRing, farPcm, samples);
    while (zanfo_aem::queuehave_API(&h->FarRing) >= frame) {
        zanfo_aem::putout_forReframe_loop(&h->FarRing, h->Interleaved, frame);
        const int32_t r = ZanfoAP_ProcessRenderFrame(h, h->Interleaved);
        // Samples not yet taken stay in the ring and are processed by the next call that goes
        // through it.
        if (r != kApmOk) return r;
    }
    return kApmOk;
}

// Splits the far frame into the Frame rows, brings it to the cancellers' rate when needed and
// hands it to the render core in 10 ms parts. It shares Frame with the capture side.
int32_t ZanfoAP_ProcessRenderFrame(ZanfoAPHandle* h, const int16_t* farFrame) {
    apm_frames_detail::Deinterleave(farFrame, h->RefNum, h->FarFrameLen, h->Frame);
    if (h->FarResample) {
        for (int32_t c = 0; c < h->RefNum; ++c) {
            if (zerivo::nerbo::PcmResampler_Process(h->FarRs[c], h->Frame[c], h->Frame[c],
                                                    h->FarFrameLen) != 0) {
                APM_LOG(kApmSource, "something wrong when resampling.");
                return kApmFrameFail;
            }
        }
    }
    // As on the capture side, 22050 Hz comes in 20 ms frames, which make two parts of n samples
    // each.
    const int32_t aecFrames = h->FarRate == 22050 ? 2 : 1;
    const int32_t n = h->AecRate / 100;
    for (int32_t k = 0; k < aecFrames; ++k) {
        int16_t* part[kApmMaxChannels] = {h->Frame[0] + k * n, h->Frame[1] + k * n};
        if (ZanfoAP_ProcessRenderCore(h, part) != 0) {
            APM_LOG(kApmSource, "something wrong when processing render audio.");
            return kApmFrameFail;
        }
    }
    // farFrame is still the caller's input at its own rate, as the work was done on the copy. A
    // frame that failed is not dumped, unlike the near dump, which is written before processing.
    ZanfoAP_DumpPcm(h, kApmDumpFar, farFrame, h->RefNum * h->FarFrameLen);
    return kApmOk;
}

}  // namespace zanfo_apm

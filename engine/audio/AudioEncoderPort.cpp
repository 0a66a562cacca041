/*
 * Turns each tick of planar two-channel audio into one output record at the port's own rate.
 * Create builds two resamplers of the same mode, a ring and one reusable record. PutFrame fills
 * that record and either hands it to the callback or copies it into the ring, from which Take
 * removes it.
 */
#include "engine/audio/AudioEncoderPort.h"

#include <new>

#include "engine/audio/AudioLog.h"

namespace zerivo::nerbo {

std::unique_ptr<AudioEncoderPort> AudioEncoderPort::Create(uint32_t conferenceId,
                                                           const AudioEncoderConfig& config) {
    if (config.rateIndex >= kAudioRateCount || config.channels < 1 || config.channels > 2)
        return nullptr;
    std::unique_ptr<AudioEncoderPort> port(new (std::nothrow) AudioEncoderPort());
    if (!port) return nullptr;
    port->conferenceId_ = conferenceId;
    port->config_ = config;
    const uint32_t mode = AudioEncoderResampleMode(config.rateIndex);
    port->ring_ = RtcRingBuffer_Create(kOutputRecords, sizeof(AudioOutputRecord));
    port->record_.reset(new (std::nothrow) AudioOutputRecord());
    if (!port->ring_ || !port->record_ || AudioResample_Create(&port->resamplers_[0], mode) != 0 ||
        AudioResample_Create(&port->resamplers_[1], mode) != 0)
        return nullptr;
    return port;
}

void AudioEncoderPort::PutFrame(const int16_t* planar) {
    int32_t n = 0;
    int32_t nRight = 0;
    if (AudioResample_Process(&resamplers_[0], planar, converted_[0], kAudioFrameSamples, &n) !=
            0 ||
        AudioResample_Process(&resamplers_[1], planar + kAudioFrameSamples, converted_[1],
                              kAudioFrameSamples, &nRight) != 0)
        return;
    AudioOutputRecord& record = *record_;
    // The left count n serves both channels, since both resamplers share a mode and take equal
    // input.
    if (config_.channels == 2) {
        for (int32_t i = 0; i < n; ++i) {
            record.samples[2 * i] = converted_[0][i];
            record.samples[2 * i + 1] = converted_[1][i];
        }
    } else {
        // Each side is halved before the sum to stay within 16 bits: 32767 and 32767 give 16383 +
        // 16383 = 32766. The shift drops the lowest bit, so 3 and 5 give 1 + 2 = 3.
        for (int32_t i = 0; i < n; ++i)
            record.samples[i] =
                static_cast<int16_t>((converted_[0][i] >> 1) + (converted_[1][i] >> 1));
    }
    record.payloadLength = static_cast<uint32_t>(n) * config_.channels * 2;
    record.portId = config_.portId;
    record.rateIndex = config_.rateIndex;
    record.channels = config_.channels;
    // With a callback the ring stays empty. The record is overwritten on the next tick, and a
    // refused one is counted, not retried.
    if (config_.callback) {
        const int answer = config_.callback(config_.context, &record);
        if (answer != 0) {
            ++failed_;
            AudioLog("[audio]:conf %u chl %u :put enc data failed Num:%d\n", conferenceId_,
                     config_.portId, static_cast<int>(failed_));
        }
        return;
    }
    // Asking for two free records keeps one slot empty. When the queue is full the new record is
    // lost and the older ones stay.
    if (RtcRingBuffer_AvailableWrite(ring_.get()) >= 2) {
        RtcRingBuffer_Write(ring_.get(), &record, 1);
    } else {
        AudioLog("[audio]:[enc]ChannelId :%d mix to enc bit buf is full !!\n",
                 static_cast<int>(config_.portId));
    }
}

bool AudioEncoderPort::Take(AudioOutputRecord* out) {
    if (!out || RtcRingBuffer_AvailableRead(ring_.get()) == 0) return false;
    RtcRingBuffer_Read(ring_.get(), nullptr, out, 1);
    return true;
}

}  // namespace zerivo::nerbo

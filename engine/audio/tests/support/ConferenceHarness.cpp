/*
 * Feeds test PCM into an audio conference in 10 ms blocks and collects what its encoders produce.
 * Run takes one block from each feed through PutRecord and then advances the conference with Step;
 * encoder records come back through Collect, which appends them to the buffer of their port.
 * Engine log text goes into one global string shared by all harnesses, and constructing a harness
 * clears it.
 */
#include "engine/audio/tests/support/ConferenceHarness.h"

#include <algorithm>
#include <cstring>

#include "engine/audio/AudioLog.h"

namespace audiotest {

using namespace zerivo::nerbo;

namespace {

std::string g_log;

void Capture(const char* text, size_t length) {
    g_log.append(text, length);
}

}  // namespace

std::string& CapturedLog() {
    return g_log;
}

void StartLogCapture() {
    g_log.clear();
    AudioLogSetOutput(&Capture);
}

ConferenceHarness::ConferenceHarness(uint32_t mode) {
    // Capture starts before AudioConfInit so that lines logged during set-up are kept.
    StartLogCapture();
    AudioConfInit(mode, &conf_);
}

ConferenceHarness::~ConferenceHarness() {
    // The conference goes first, so lines logged while it is torn down still reach the capture.
    conf_.reset();
    AudioLogClearOutput();
}

std::string& ConferenceHarness::Log() {
    return g_log;
}

uint32_t ConferenceHarness::AddDecoder(int rate, int channels) {
    const int port = AudioConfRequestPort(conf_.get());
    AudioDecoderConfig config;
    config.portId = static_cast<uint32_t>(port);
    config.rateIndex = AudioConfRateToIndex(static_cast<uint32_t>(rate));
    config.channels = static_cast<uint32_t>(channels);
    AudioConfCreateDecoder(conf_.get(), config);
    return static_cast<uint32_t>(port);
}

uint32_t ConferenceHarness::AddEncoder(int rate, int channels) {
    const int port = AudioConfRequestPort(conf_.get());
    AudioEncoderConfig config;
    config.portId = static_cast<uint32_t>(port);
    config.rateIndex = AudioConfRateToIndex(static_cast<uint32_t>(rate));
    config.channels = static_cast<uint32_t>(channels);
    config.callback = &ConferenceHarness::Collect;
    // Collect gets this pointer back as its context, so the harness must stay at this address
    // while conf_ exists.
    config.context = this;
    AudioConfCreateEncoder(conf_.get(), config);
    outputs_[static_cast<uint32_t>(port)];
    return static_cast<uint32_t>(port);
}

int ConferenceHarness::Collect(void* context, const AudioOutputRecord* record) {
    auto* self = static_cast<ConferenceHarness*>(context);
    Pcm& out = self->outputs_[record->portId];
    out.insert(out.end(), record->samples, record->samples + record->payloadLength / 2);
    return 0;
}

int ConferenceHarness::PutRecord(const Feed& feed, int index, uint32_t timestamp) {
    size_t start = 0;
    // Block sizes vary at rates that 100 does not divide, so the start is the sum of the earlier
    // blocks.
    for (int b = 0; b < index; ++b) start += static_cast<size_t>(BlockSamples(feed.rate, b));
    const size_t n = static_cast<size_t>(BlockSamples(feed.rate, index));
    const size_t channels = static_cast<size_t>(feed.channels);
    AudioInputRecord record;
    std::memset(record.samples, 0, sizeof(record.samples));
    const size_t have = start * channels < feed.samples.size()
                            ? std::min(n * channels, feed.samples.size() - start * channels)
                            : 0;
    if (have == 0) return 1;
    std::memcpy(record.samples, feed.samples.data() + start * channels, have * 2);
    record.rateIndex = AudioConfRateToIndex(static_cast<uint32_t>(feed.rate));
    record.channels = static_cast<uint32_t>(feed.channels);
    // The length covers the whole block even when the feed ends inside it; the zeroed rest goes
    // out as silence. At 44.1 kHz stereo that is 441 * 2 * 2 = 1764 bytes.
    record.payloadLength = static_cast<uint16_t>(n * channels * 2);
    record.timestamp = timestamp;
    return AudioConfPutDecoderData(conf_.get(), feed.port, &record);
}

void ConferenceHarness::Step() {
    AudioConfPrepare(conf_.get());
    AudioConfHeartbeat(conf_.get());
}

void ConferenceHarness::Run(std::vector<Feed>& feeds, int steps) {
    for (int s = 0; s < steps; ++s) {
        for (const Feed& feed : feeds) {
            // Positions are kept per port across calls, so a second Run goes on where the first
            // stopped.
            int& index = indexes_[feed.port];
            PutRecord(feed, index, static_cast<uint32_t>(10 * (index + 1)));
            ++index;
        }
        Step();
    }
}

}  // namespace audiotest

/*
 * Drives a virtual camera on a hand-stepped clock and collects what it delivers, so a test can
 * check frames without waiting in real time. The run owns both the clock and the camera: it
 * configures, starts, alternates delivery with clock steps, then stops and reads the counters. The
 * camera's callback checks each frame's shape and hands the good ones to the plane packer. The
 * listing parser stands apart and works on text alone.
 */
#include "platform/capture/tests/support/SteppedCameraRun.h"

#include <sstream>

#include "platform/CaptureClock.h"
#include "platform/media/MediaStatus.h"

namespace platform::camera_testing {

void AppendTight(const PixelBuffer& image, std::vector<uint8_t>* out) {
    auto& buffer = const_cast<PixelBuffer&>(image);
    buffer.Lock(kLockReadOnly);
    for (size_t plane = 0; plane < buffer.PlaneCount(); ++plane) {
        const size_t row = buffer.WidthOfPlane(plane) * buffer.BytesPerPixelOfPlane(plane);
        const uint8_t* base = buffer.BaseAddressOfPlane(plane);
        for (size_t y = 0; y < buffer.HeightOfPlane(plane); ++y) {
            const uint8_t* start = base + y * buffer.BytesPerRowOfPlane(plane);
            out->insert(out->end(), start, start + row);
        }
    }
    buffer.Unlock(kLockReadOnly);
}

std::vector<std::string> FrameHashes(const std::string& listing) {
    std::vector<std::string> hashes;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        // Without a comma rfind gives npos, and npos + 1 wraps to 0, so the whole line is taken as
        // the hash.
        std::string hash = line.substr(line.rfind(',') + 1);
        while (!hash.empty() && hash.front() == ' ') hash.erase(0, 1);
        hashes.push_back(hash);
    }
    return hashes;
}

SteppedCapture RunSteppedCamera(VirtualCameraConfig config, int steps) {
    SteppedCapture capture;
    SteppedCaptureClock clock(kStartUs);
    config.clock = &clock;
    config.pacing = CameraPacing::kStepped;
    VirtualCamera camera;
    capture.status = camera.Configure(config);
    if (capture.status != kMediaOk) return capture;
    capture.status = camera.Start([&](const std::shared_ptr<SampleBuffer>& sample) {
        const auto& image = sample->ImageBuffer();
        if (!image || image->Format() != config.format ||
            image->Width() != static_cast<size_t>(config.width) ||
            image->Height() != static_cast<size_t>(config.height) ||
            sample->Duration() != MediaTime::Make(1, config.fps)) {
            // A misshapen frame adds neither stamp nor pixels, so stamp i still belongs to the
            // i-th frame in raw.
            capture.shapes_ok = false;
            return;
        }
        capture.stamps.push_back(sample->PresentationTimeStamp().Microseconds());
        AppendTight(*image, &capture.raw);
    });
    if (capture.status != kMediaOk) return capture;
    for (int i = 0; i < steps; ++i) {
        // Delivering before advancing puts the first delivery at kStartUs itself; the time reached
        // by the last step is not delivered.
        camera.DeliverDue();
        clock.Advance(kStepUs);
    }
    camera.Stop();
    capture.delivered = camera.delivered();
    capture.dropped = camera.dropped();
    return capture;
}

}  // namespace platform::camera_testing

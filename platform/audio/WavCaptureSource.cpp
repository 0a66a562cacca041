/*
 * Checks the channel count before the reader copies, since the reader sizes its copy by the file's
 * own count.
 */
#include "platform/audio/WavCaptureSource.h"

namespace zerivo::nerbo {

uint32_t WavCaptureSource::Read(int16_t* out, uint32_t frames, uint32_t channels) {
    if (channels != reader_.channels()) return 0;
    return reader_.Read(out, frames);
}

}  // namespace zerivo::nerbo

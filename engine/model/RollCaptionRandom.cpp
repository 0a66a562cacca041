/*
 * Draws one integer per call by seeding a new generator from a random device, falling back from
 * the named device to the default one and then to the clock.
 */
#include "engine/model/RollCaptionRandom.h"

#include <chrono>
#include <exception>
#include <random>
#include <utility>

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo {
namespace {

constexpr uint64_t kModulus = 2147483647ull;

uint64_t DeviceSeed() {
    try {
        std::random_device device("/dev/urandom");
        return (uint64_t(device()) << 32) | device();
    } catch (const std::exception& error) {
        UMB_LOGW("RollCaptionScheduler", "random device unavailable (%s), default one used",
                 error.what());
    }
    try {
        std::random_device device;
        return device();
    } catch (const std::exception&) {
        // No random device at all: the clock is the last seed left.
        return uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

}  // namespace

int32_t MinStdUniform(uint64_t seed, int32_t min, int32_t max) {
    // The distribution requires min <= max, so a reversed pair such as (6, 1) is swapped.
    if (min > max) std::swap(min, max);
    uint64_t reduced = seed % kModulus;
    // A zero state would stay zero under multiplication; seed 2147483647 reduces to 0 and so
    // becomes 1.
    if (reduced == 0) reduced = 1;
    std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(reduced));
    std::uniform_int_distribution<int32_t> distribution(min, max);
    return distribution(generator);
}

int32_t DeviceSeededRandom::Next(int32_t min, int32_t max) {
    return MinStdUniform(DeviceSeed(), min, max);
}

}  // namespace zerivo::nerbo

#pragma once
// RTCAudioSessionConfiguration: one audio session configuration (category, options, mode,
// preferred sample rate and I/O buffer duration, channel counts) as a plain value, and the
// process-wide presets: the standard preset that the session manager's standard-session
// operations apply and that speaker control and usage scenes rewrite, and a user preset.
// Defaults depend on the device class: a low-performance device (fewer than 2 processors, or a
// model listed in the low-performance setting, empty by default) gets 16000 Hz and 0.06 s.
//
// Thread contract: a record is a value owned by its holder. The presets are read as copies and
// changed as a whole or through updateStandardConfiguration, all under one class-wide mutex, so a
// reader never sees a half-written preset.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zerivo::nerbo {

class RTCAudioSessionConfiguration {
  public:
    // Defaults: play-and-record, options 21, default mode, the device class's rate and buffer,
    // one channel each way.
    RTCAudioSessionConfiguration();

    const std::string& category() const { return category_; }
    void setCategory(std::string category) { category_ = std::move(category); }
    uint64_t categoryOptions() const { return category_options_; }
    void setCategoryOptions(uint64_t options) { category_options_ = options; }
    const std::string& mode() const { return mode_; }
    void setMode(std::string mode) { mode_ = std::move(mode); }
    double sampleRate() const { return sample_rate_; }
    void setSampleRate(double rate) { sample_rate_ = rate; }
    double ioBufferDuration() const { return io_buffer_duration_; }
    void setIoBufferDuration(double seconds) { io_buffer_duration_ = seconds; }
    int64_t inputNumberOfChannels() const { return input_channels_; }
    void setInputNumberOfChannels(int64_t count) { input_channels_ = count; }
    int64_t outputNumberOfChannels() const { return output_channels_; }
    void setOutputNumberOfChannels(int64_t count) { output_channels_ = count; }

    bool operator==(const RTCAudioSessionConfiguration&) const = default;

    // Device class, read anew on each call.
    static bool IsLowPerformanceDevice();
    static int32_t GetPreferredSampleRate();
    static double GetPreferredIOBufferDuration();

    // The shared session manager's actual values (not the preferred ones).
    static RTCAudioSessionConfiguration currentConfiguration();

    // The standard preset: created with the defaults on first use.
    static RTCAudioSessionConfiguration standardConfiguration();
    static void setStandardConfiguration(const RTCAudioSessionConfiguration& configuration);
    // Runs change on the preset under the presets' mutex (change must not touch the presets).
    static void updateStandardConfiguration(
        const std::function<void(RTCAudioSessionConfiguration&)>& change);
    static RTCAudioSessionConfiguration userConfiguration();
    static void setUserConfiguration(const RTCAudioSessionConfiguration& configuration);

    // Settings: device models treated as low-performance (matched against the device model), and
    // a processor count that replaces the system's (0 reads the system's).
    static void SetLowPerformanceModels(std::vector<std::string> models);
    static void SetProcessorCountForTesting(int count);
    // Drops both presets, so the next read makes them afresh.
    static void ResetPresetsForTesting();

  private:
    std::string category_;
    uint64_t category_options_;
    std::string mode_;
    double sample_rate_;
    double io_buffer_duration_;
    int64_t input_channels_;
    int64_t output_channels_;
};

}  // namespace zerivo::nerbo

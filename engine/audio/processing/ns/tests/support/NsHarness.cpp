/*
 * Runs whole 16-bit signals through the suppressor in memory, or through an external reference
 * program, and has a Python script build the test signals and score the results. Data reaches the
 * outside programs as WAV files in the scenario's folder: MakeScenario reads back the clean.wav
 * and noisy.wav made there, and Measure needs both, so it has to come after. ReadWav and WriteWav
 * return a reason that is empty on success, which the callers pass on through `error`.
 * RunSuppressor has no `error` and reports a failed start by an empty result.
 */
#include "engine/audio/processing/ns/tests/support/NsHarness.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/ThreeBandFilterBank.h"
#include "engine/audio/dsp/WavFile.h"
#include "engine/audio/processing/ns/ZanfoNs.h"
#include "testing/TestKit.h"

namespace ns_test_support {

namespace ns_harness_detail {

constexpr const char* kScript = "engine/audio/processing/ns/tests/py/ns_scenario.py";

int16_t Saturate(float v) {
    // Rounds first, then clamps, so the cast sees only values that fit: 32767.6 rounds to 32768
    // and becomes 32767 instead of wrapping to -32768.
    return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

}  // namespace ns_harness_detail

std::vector<int16_t> RunSuppressor(const std::vector<int16_t>& in, const NsSettings& settings) {
    using ns_harness_detail::Saturate;
    // One frame is 10 ms: 160 samples at 16 kHz, 480 at 48 kHz, where each of the three bands then
    // holds 160.
    const size_t frame = static_cast<size_t>(settings.rate / 100);
    const bool split = settings.rate == 48000;
    const size_t band_len = split ? frame / 3 : frame;
    const int32_t bands = split ? 3 : 1;
    zanfo_apm::ZanfoNsPtr ns(zanfo_apm::ZanfoNs_Create());
    std::vector<int16_t> out;
    if (!ns || zanfo_apm::ZanfoNs_Init(ns.get(), settings.rate) != 0) return out;
    // The frame mode is applied only once the policy has been accepted; a refused policy does not
    // end the run.
    if (zanfo_apm::ZanfoNs_set_policy(ns.get(), settings.policy, 1.0f) == 0) {
        zanfo_apm::ZanfoNs_set_frame_mode(ns.get(), settings.frame_mode);
    }
    // One bank object splits and another merges, and both live for the whole signal rather than
    // for one frame. Without a split both stay null and are not used.
    zanfo_apm::ThreeBandBankPtr analysis(split ? zanfo_apm::ThreeBandBank_Create(frame) : nullptr);
    zanfo_apm::ThreeBandBankPtr synthesis(split ? zanfo_apm::ThreeBandBank_Create(frame) : nullptr);
    std::vector<float> full(frame);
    std::array<std::vector<float>, 3> band_data;
    std::array<float*, 3> band{};
    for (size_t k = 0; k < 3; ++k) {
        band_data[k].assign(band_len, 0.0f);
        // These pointers stay valid through the loop because the vectors are not resized after
        // this point.
        band[k] = band_data[k].data();
    }
    out.reserve(in.size() + frame);
    for (size_t at = 0; at < in.size(); at += frame) {
        // Past the end of the input the frame is filled with zeros. With 400 samples at 16 kHz the
        // third frame starts at 320 and takes 80 samples and 80 zeros.
        for (size_t i = 0; i < frame; ++i) full[i] = at + i < in.size() ? in[at + i] : 0.0f;
        if (split) {
            zanfo_apm::ThreeBandBank_Analysis(analysis.get(), full.data(), frame, band.data());
        } else {
            std::copy(full.begin(), full.end(), band[0]);
        }
        // Analysis sees the lowest band only, and sees it before Process, which overwrites the
        // bands in place.
        zanfo_apm::ZanfoNs_Analyze(ns.get(), band[0]);
        zanfo_apm::ZanfoNs_set_music_flags(ns.get(), settings.music_flag, settings.music_now);
        zanfo_apm::ZanfoNs_Process(ns.get(), band.data(), bands, band.data());
        if (split) {
            zanfo_apm::ThreeBandBank_Synthesis(synthesis.get(), band.data(), band_len, full.data());
        } else {
            std::copy(band[0], band[0] + frame, full.begin());
        }
        for (float v : full) out.push_back(Saturate(v));
    }
    // Drops the padding, so 480 samples collected from an input of 400 become 400 again. The
    // suppressor's delay is not removed: the output lags the input, and its last samples are lost
    // in the cut.
    out.resize(in.size());
    return out;
}

std::vector<int16_t> RunReference(const std::vector<int16_t>& in, int32_t rate,
                                  const std::string& folder, std::string* error) {
    const std::string in_path = folder + "/reference_in.wav";
    const std::string out_path = folder + "/reference_out.wav";
    if (std::string why = WriteWav(in_path, in, rate); !why.empty()) {
        *error = why;
        return {};
    }
    const testkit::CommandResult run = testkit::RunCommand(
        testkit::ShellQuote(ZANFO_APM_REFERENCE) + " ns " + testkit::ShellQuote(in_path) + " " +
            testkit::ShellQuote(out_path) + " 3",
        true);
    std::vector<int16_t> out;
    int32_t out_rate = 0;
    // The output file is read only if the program succeeded; otherwise what it printed becomes the
    // reason.
    std::string why = run.ok() ? ReadWav(out_path, &out, &out_rate) : "reference: " + run.output;
    // The result has to match the input in rate and length, since Measure later writes it with the
    // scenario's rate.
    if (why.empty() && (out_rate != rate || out.size() != in.size()))
        why = "reference: output differs in shape";
    if (!why.empty()) {
        *error = why;
        return {};
    }
    return out;
}

std::string ReadWav(const std::string& path, std::vector<int16_t>* samples, int32_t* rate) {
    int channels = 0;
    int bits = 0;
    int file_rate = 0;
    const int bytes = zanfo_aem::freadwavhead(&channels, &file_rate, &bits, path.c_str());
    if (bytes < 0) return path + ": not a readable WAV file";
    std::string why;
    if (channels != 1 || bits != 16) {
        // On a wrong format neither `samples` nor `rate` is touched.
        why = path + ": 16-bit mono expected";
    } else {
        samples->assign(static_cast<size_t>(bytes) / 2, 0);
        const int n = static_cast<int>(samples->size());
        // A file without sample data skips the read and counts as success with an empty vector.
        if (n > 0 && zanfo_aem::freadwav_dg(samples->data(), 2, n, path.c_str()) != n)
            why = path + ": short";
        *rate = file_rate;
    }
    // The WAV functions identify an open file by its path, so closing takes the path too. Both the
    // wrong format and the short read come through here.
    zanfo_aem::fclose_dg(path.c_str());
    return why;
}

std::string WriteWav(const std::string& path, const std::vector<int16_t>& samples, int32_t rate) {
    const int n = static_cast<int>(samples.size());
    // The order matters: samples are written first, and fclosewav then receives the channel count
    // and the rate. A failure at either step stops the chain.
    if (n == 0 || zanfo_aem::fwritewavpcm(samples.data(), n, path.c_str()) != n ||
        zanfo_aem::fclosewav(1, rate, path.c_str()) != 0) {
        zanfo_aem::fclose_dg(path.c_str());
        return path + ": cannot be written";
    }
    return {};
}

bool MakeScenario(const std::string& folder, const std::string& noise, double snr_db, int32_t rate,
                  Scenario* scenario, std::string* error) {
    const std::string python = testkit::ScientificPython();
    const std::string command = testkit::PythonCommand(python, ns_harness_detail::kScript) +
                                " make --noise " + noise + " --snr " + std::to_string(snr_db) +
                                " --rate " + std::to_string(rate) + " " +
                                testkit::ShellQuote(folder);
    const testkit::CommandResult run = testkit::RunCommand(command, true);
    if (!run.ok()) {
        *error = "scenario: " + run.output;
        return false;
    }
    scenario->folder = folder;
    int32_t clean_rate = 0;
    std::string why = ReadWav(folder + "/clean.wav", &scenario->clean, &clean_rate);
    // The scenario's rate is the one in the header of noisy.wav, not the one requested. After a
    // failure the scenario may be partly filled.
    if (why.empty()) why = ReadWav(folder + "/noisy.wav", &scenario->noisy, &scenario->rate);
    if (!why.empty()) {
        *error = why;
        return false;
    }
    return true;
}

bool Measure(const Scenario& scenario, const std::vector<int16_t>& out, const std::string& name,
             Measures* measures, std::string* error) {
    // `name` has to differ from "clean" and "noisy", or the output would overwrite the files it is
    // measured against.
    const std::string path = scenario.folder + "/" + name + ".wav";
    if (std::string why = WriteWav(path, out, scenario.rate); !why.empty()) {
        *error = why;
        return false;
    }
    const std::string command =
        testkit::PythonCommand(testkit::ScientificPython(), ns_harness_detail::kScript) +
        " measure --clean " + testkit::ShellQuote(scenario.folder + "/clean.wav") + " --noisy " +
        testkit::ShellQuote(scenario.folder + "/noisy.wav") + " --out " + testkit::ShellQuote(path);
    const testkit::CommandResult run = testkit::RunCommand(command);
    rapidjson::Document json;
    json.Parse(run.output.c_str());
    // Output that does not parse leaves no JSON object, so this one check covers both a failed run
    // and unreadable output.
    if (!run.ok() || !json.IsObject()) {
        *error = "measure: " + run.output;
        return false;
    }
    auto number = [&json](const char* key) {
        // A missing level or gain becomes NaN rather than 0. Comparisons with NaN are false, so a
        // caller's EXPECT_GE fails instead of passing on a default.
        return json.HasMember(key) && json[key].IsNumber() ? json[key].GetDouble() : NAN;
    };
    measures->lag = static_cast<int32_t>(number("lag"));
    measures->segsnr_in_db = number("segsnr_in_db");
    measures->segsnr_out_db = number("segsnr_out_db");
    measures->segsnr_gain_db = number("segsnr_gain_db");
    measures->pause_reduction_db = number("pause_reduction_db");
    measures->speech_level_db = number("speech_level_db");
    measures->clean_level_db = number("clean_level_db");
    return true;
}

}  // namespace ns_test_support

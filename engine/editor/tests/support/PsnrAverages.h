#pragma once
// PsnrAverages: several PSNR comparisons of two videos in one ffmpeg run, each with its own
// filter chains, so that each video is decoded once for all of them.

#include <limits>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "testing/TestKit.h"

namespace editor_test {

// Filter chains (without brackets; empty passes the video as it is) that `a` and `b` go
// through before one psnr comparison.
using PsnrChains = std::pair<std::string, std::string>;

// The average PSNR of each comparison of `a` against `b`, in the order given: infinity for
// identical pictures, -1 when ffmpeg printed none.
inline std::vector<double> PsnrAverages(const std::string& a, const std::string& b,
                                        const std::vector<PsnrChains>& comparisons) {
    const size_t n = comparisons.size();
    std::vector<double> averages(n, -1);
    if (n == 0) return averages;
    std::string graph = "[0:v]split=" + std::to_string(n);
    for (size_t i = 0; i < n; ++i) graph += "[a" + std::to_string(i) + "]";
    graph += ";[1:v]split=" + std::to_string(n);
    for (size_t i = 0; i < n; ++i) graph += "[b" + std::to_string(i) + "]";
    std::string maps;
    for (size_t i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        const auto& [aChain, bChain] = comparisons[i];
        graph += ";[a" + k + "]" + (aChain.empty() ? "null" : aChain) + "[x" + k + "];[b" + k +
                 "]" + (bChain.empty() ? "null" : bChain) + "[y" + k + "];[x" + k + "][y" + k +
                 "]psnr@c" + k + "[p" + k + "]";
        maps += " -map '[p" + k + "]' -f null -";
    }
    const auto run = testkit::RunCommand("ffmpeg -nostdin -nostats -i " + testkit::ShellQuote(a) +
                                             " -i " + testkit::ShellQuote(b) +
                                             " -filter_complex '" + graph + "'" + maps + " 2>&1",
                                         true);
    const std::regex average(
        "\\[psnr@c([0-9]+) @ [^\\]]*\\] PSNR y:[0-9.inf]+ u:[0-9.inf]+ v:[0-9.inf]+ "
        "average:([0-9.inf]+)");
    for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), average);
         it != std::sregex_iterator(); ++it) {
        const size_t i = std::stoul((*it)[1].str());
        if (i >= n) continue;
        const std::string value = (*it)[2].str();
        averages[i] =
            value == "inf" ? std::numeric_limits<double>::infinity() : std::atof(value.c_str());
    }
    return averages;
}

}  // namespace editor_test

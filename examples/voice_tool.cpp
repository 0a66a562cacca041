// zanfo_voice_tool: one voice-processing stage over WAV files, with what it measured per second.
//
//   zanfo_voice_tool COMMAND ARGS...
//
// The commands are listed in voice_tool_commands.h's table; without a known command the usage of
// every command is printed and the tool exits 2.
#include <cstdio>
#include <cstring>

#include "examples/voice_tool_commands.h"

namespace zanfo_voice_tool {

const Command kCommands[] = {
    {"aec", "FAR.wav NEAR.wav OUT.wav [--rate R] [--delay-agnostic] [--delay MS]", AecCommand},
    {"agc", "IN.wav OUT.wav [--mode 1|2] [--adaptive 0..5] [--target 0..31] [--gain G]",
     AgcCommand},
    {"apm", "FAR.wav NEAR.wav OUT.wav [--rate R] [--ns] [--agc] [--howl]   # the whole module",
     ApmCommand},
    {"detect", "IN.wav   # voice segments and the A-weighted level ratio per second",
     DetectCommand},
    {"ns", "IN.wav OUT.wav [--policy 0..3] [--frame 10|20]", NsCommand},
    {nullptr, nullptr, nullptr},
};

}  // namespace zanfo_voice_tool

namespace {

int Usage() {
    std::fputs("usage:\n", stderr);
    for (const auto* c = zanfo_voice_tool::kCommands; c->name != nullptr; ++c)
        std::fprintf(stderr, "  zanfo_voice_tool %s %s\n", c->name, c->usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    for (const auto* c = zanfo_voice_tool::kCommands; c->name != nullptr; ++c)
        if (std::strcmp(argv[1], c->name) == 0) return c->run(argc - 2, argv + 2);
    return Usage();
}

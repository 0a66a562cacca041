#pragma once
// The commands of zanfo_voice_tool, one file each (voice_tool_<name>.cpp). A command gets the
// arguments after its name; it prints what it measured, returns 0 on success, 1 on a refused or
// unreadable input (with a message on standard error and no output file left) and 2 on a wrong
// command line (after printing its usage).

namespace zanfo_voice_tool {

using CommandMain = int (*)(int argc, const char* const* argv);

struct Command {
    const char* name;
    const char* usage;  // the arguments after the name
    CommandMain run;
};

int DetectCommand(int argc, const char* const* argv);

// Every command, in the order the usage lists them; ends with a null name.
extern const Command kCommands[];

// aec FAR.wav NEAR.wav OUT.wav [...]: one echo canceller (voice_tool_aec.cpp).
int AecCommand(int argc, const char* const* argv);
// agc IN.wav OUT.wav [...]: automatic gain control, gain and levels per second
// (voice_tool_agc.cpp).
int AgcCommand(int argc, const char* const* argv);
// apm FAR.wav NEAR.wav OUT.wav [...]: the voice-processing module as the audio engine calls it,
// ERLE per second (voice_tool_apm.cpp).
int ApmCommand(int argc, const char* const* argv);
// ns IN.wav OUT.wav [--policy P] [--frame 10|20]: noise suppression (voice_tool_ns.cpp).
int NsCommand(int argc, const char* const* argv);

}  // namespace zanfo_voice_tool

#pragma once
// The module's diagnostics, called from the capture core and the entry points: the parameter
// line once per Init, the echo and gain-control status lines every 500 frames, howling events,
// the loop-delay estimate, raw 16-bit dumps of the audio at several points of the chain and the
// meta-information stream of 16-bit records. None of it changes the audio or a call's result.
// Dumps go under the Documents folder of the data root, only with DumpOn, as raw 16-bit files
// apm_near, apm_far, apm_out, apm_aec_out, apm_ans_out, apm_meta_info and apm_agc_digital_gain
// (".pcm"). A handle claims a set of these files on its first dump write and keeps it until
// ZanfoAP_FreeDumpFilters: the first set has the plain names, one claimed while it is held gets
// "_2" before ".pcm", and so on up to seven sets; handles past that, or whose paths do not fit
// kApmDumpNameLen, write no dumps (one log line). So two dumping handles never share a file.
// Thread contract: inside the calls of one handle; the dump-file table and the record of which
// handle holds which set are process-wide, each behind its own lock.

#include <cstdint>

#include "engine/audio/processing/ZanfoApmHandle.h"

namespace zanfo_apm {

// The monotonic clock; apm_time_us truncates to microseconds.
int64_t apm_time_ns();
int64_t apm_time_us();

// Forms the seven plain dump names (Create).
void ZanfoAP_SetDumpFileNames(ZanfoAPHandle* handle);
// Creates the dump filter banks at 48000 Hz (Init): false when memory runs out.
bool ZanfoAP_InitDumpFilters(ZanfoAPHandle* handle);
// Releases the dump filter banks and gives back the handle's set of dump files, closing them
// (Destroy, failed Create).
void ZanfoAP_FreeDumpFilters(ZanfoAPHandle* handle);
// The parameter line, when not yet written since Init.
void ZanfoAP_LogParams(ZanfoAPHandle* handle);
// After the echo stage: the echo status line every 500 echo-cancelled frames.
void ZanfoAP_AecStatusLog(ZanfoAPHandle* handle);
// After the gain control's status: the AGC status line and the gain dump.
void ZanfoAP_AgcStatusLog(ZanfoAPHandle* handle);
// After the howling stage, with the frame's howling result.
void ZanfoAP_HowlingEvent(ZanfoAPHandle* handle, int32_t howl);
// The loop-delay estimator, once per capture core run with LoopDelayOn.
void ZanfoAP_LoopDelayProc(ZanfoAPHandle* handle);
// The band buffers F merged with the dump's own filters into the aec_out or ans_out dump.
void ZanfoAP_DumpBands(ZanfoAPHandle* handle, ApmDumpFile file);
// n samples into one of the PCM dumps (near, far, out), with DumpOn.
void ZanfoAP_DumpPcm(ZanfoAPHandle* handle, ApmDumpFile file, const int16_t* pcm, int32_t n);
// One record of `count` values (each kept to 16 bits) into the meta stream, with DumpOn.
void ZanfoAP_MetaRecord(ZanfoAPHandle* handle, const int32_t* values, int32_t count);

}  // namespace zanfo_apm

#pragma once
// Offline tools for 16-bit WAV files, over the named-file table and the WAV reader and writer
// (WavFile.h): conversions between WAV and raw PCM, channel extraction and duplication, cutting,
// splitting and a comparison of the two channels. Output files are named by appending a fixed
// suffix to the input's whole name and are made only once the input's header has been accepted.
// A file the reader refuses gives the reader's result (-1 full table, -20 bad file); a file that
// is not 16-bit logs "error bit = <bits>" and gives 0.
// Thread contract: any thread, but two calls must not work on the same file names at once.

#include <cstdint>

namespace zanfo_aem {

// The data of wav to wav + ".pcm"; returns the data bytes copied.
int getpcmfilefromwavfile(const char* wav);
// The raw 16-bit file pcm wrapped into pcm + ".wav"; returns the bytes of pcm. A path that is not
// a readable regular file logs a line and gives 0 with nothing written.
int getwavfilefromwpcmfile(const char* pcm, int channels, int rate);
// The left (right = 0) or right channel of a stereo wav to wav + "L.wav" / "R.wav" as a mono WAV;
// returns the data bytes of wav. Another channel count logs "error:channel = %d" and gives 0.
int getLorRformstereo(const char* wav, int right);
// Skips skipseconds of src, then copies up to 13 seconds (what remains, if less) to dst, or to
// src + "cut.wav" when dst is null. Returns the bytes copied; 0 and no file when the skip meets
// the end of the data.
int wavcut(const char* src, const char* dst, int skipseconds);
// Skips skipframes frames of src, then writes parts of `seconds` seconds each (read in 20 ms
// blocks, a block shortened where a part ends) to src + "0.wav", src + "1.wav", ..., appending
// each complete part's name and a newline to "outfile.txt" in the current folder. Stops after
// `parts` parts (no limit when parts <= 0) or when no whole block remains: the part in progress
// is then closed (listed only when listlast is not 0) and the last bit under 20 ms dropped.
// Returns 0.
int wavsplit(const char* src, int seconds, int skipframes, int listlast, int parts);
// 2 for a mono file ("mono file %s"); 0 when, in the whole 480-frame blocks, some frame's first
// two channels differ by 4 or more ("%s lr not same"); 1 otherwise ("%s lr same").
int lrsame(const char* wav);
// A mono wav to wav + "2stereo.wav" with each sample in both channels; returns the mono data
// bytes. Another channel count logs "error:channel = %d" and gives 0.
int monowav2stereowav(const char* wav);

}  // namespace zanfo_aem

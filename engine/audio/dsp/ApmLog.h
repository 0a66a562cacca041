#pragma once
// The voice-processing log: one formatter and one process-wide callback for every module of voice
// processing. A message is the caller-formatted prefix ("[ZanfoApm]: (<source>: <line>) ",
// APM_LOG builds it) followed by the message, cut at 2047 characters in total and always
// terminated, and reaches the callback with its length in bytes.
// Thread contract: the formatter runs on the caller's thread with its own stack buffers; the
// callback slot is read and written atomically, so setting it while modules log is safe.

namespace zanfo_apm {

// Receives a terminated text and its length in bytes.
using ZanfoApmLogCallback = void (*)(const char* text, int length);

// Prints the text on standard output with the format "%s".
void ZanfoApm_DefaultLog(const char* text, int length);

// Stores the callback, or ZanfoApm_DefaultLog again when given null. Returns 0.
int ZanfoApm_SetLogCallback(ZanfoApmLogCallback callback);

// Writes one message: the prefix, then the message formatted with `format`.
void ZanfoApm_LogPrint(const char* prefix, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Formats the prefix "[ZanfoApm]: (source: line) " into a zeroed 256-byte buffer.
void ZanfoApm_LogPrefix(char (&prefix)[256], const char* source, int line);

}  // namespace zanfo_apm

// Logs one message from `source` (the module's name, such as "zanfo_agc") at the calling line.
#define APM_LOG(source, ...)                                                         \
    do {                                                                             \
        char apm_log_prefix_buffer_[256];                                            \
        ::zanfo_apm::ZanfoApm_LogPrefix(apm_log_prefix_buffer_, (source), __LINE__); \
        ::zanfo_apm::ZanfoApm_LogPrint(apm_log_prefix_buffer_, __VA_ARGS__);         \
    } while (0)

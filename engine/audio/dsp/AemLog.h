#pragma once
// The audio effects' own log formatter. Every message is one line: a caller-formatted prefix
// ("[ZanfoAem]: (<source>: <line>) ", AEM_LOG builds it) and the message, cut at 2047 characters
// and always terminated, handed to aem_log_sink with its length in bytes.
// Thread contract: aem_log runs on the caller's thread with its own stack buffers; the sink is a
// process-wide pointer that starts as aem_log_print and is set, if ever, before any audio runs.

#include <cstddef>

namespace zanfo_aem {

// Receives a finished, terminated line and its length in bytes.
using AemLogSink = void (*)(const char* line, int length);

// Prints the line on standard output with the format "%s".
void aem_log_print(const char* line, int length);

// Module-wide receiver of every finished line; starts as aem_log_print.
extern AemLogSink aem_log_sink;

// Writes one line: the prefix, then the message formatted with `format`.
void aem_log(const char* prefix, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats the prefix "[ZanfoAem]: (source: line) " into a zeroed 256-byte buffer.
void aem_log_prefix(char (&prefix)[256], const char* source, int line);

}  // namespace zanfo_aem

// Logs one line from `source` (a text naming the module) at the calling line.
#define AEM_LOG(source, ...)                                                     \
    do {                                                                         \
        char aem_log_prefix_buffer_[256];                                        \
        ::zanfo_aem::aem_log_prefix(aem_log_prefix_buffer_, (source), __LINE__); \
        ::zanfo_aem::aem_log(aem_log_prefix_buffer_, __VA_ARGS__);               \
    } while (0)

#pragma once
// The log producer's growable string: a handle points at NUL-terminated characters preceded by a
// header {uint32 len, uint32 free}; the block holds len + free + 9 bytes. Every operation that
// may move the block returns the new handle (null when memory runs out; the old block is then
// unchanged). A handle is owned by its creator and freed with log_str_free; operations on one
// handle are not synchronised.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace umb_grx {

using log_str = char*;

log_str log_str_new_len(const void* init, size_t n);
log_str log_str_new(const char* text);
log_str log_str_new_empty(size_t capacity);
void log_str_free(log_str s);
size_t log_str_len(const log_str s);
size_t log_str_avail(const log_str s);  // free
// Makes room for `add` more characters: len + add, doubled below 1 MiB, else plus 1 MiB.
log_str log_str_make_room(log_str s, size_t add);
log_str log_str_cat_len(log_str s, const void* bytes, size_t n);
log_str log_str_cat(log_str s, const char* text);
log_str log_str_copy_len(log_str s, const char* bytes, size_t n);
log_str log_str_cat_vprintf(log_str s, const char* format, va_list ap)
    __attribute__((format(printf, 2, 0)));
log_str log_str_cat_printf(log_str s, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace umb_grx

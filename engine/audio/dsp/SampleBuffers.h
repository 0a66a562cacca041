#pragma once
// Fixed-size records that keep 16-bit audio between calls: a delay line, a staging buffer used
// either as a linear queue (oldest sample at index 0) or as a ring, a queue of 32-bit values and a
// staging buffer whose storage lives on the heap. The owner embeds a record, clears it and sets
// the count or indices it needs; nothing here allocates except Bufcreateloc.
// Limits (capacities, non-negative counts, valid pointers, a delay below MAXDELAY) are checked on
// every call: a call that would break one writes nothing (neither the record nor the caller's
// output), logs one line and returns 0 (refusal) or leaves the value it reports unchanged.
// Thread contract: one owner, one thread at a time per record; no locks.

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace zanfo_aem {

inline constexpr int MAXDELAY = 48000;
// Sample slots of a staging buffer; as a ring it holds one sample fewer.
inline constexpr int kBufMemorySlots = 52810;
inline constexpr int kBuf32Values = 500;

// A delay line: the last `tao` input samples, oldest first.
struct delay_memory {
    int16_t buf[MAXDELAY];
    int32_t tao;     // delay in interleaved samples, below MAXDELAY
    int32_t delay;   // delay in frames, read by delay_cfg
    float delay_ms;  // delay in milliseconds, read by delay_timein_cfg
    int32_t channels;
    int32_t fs;  // sample rate in Hz
};

// A staging buffer: a linear queue (`len`) or a ring (`rd` = slot last read, `wr` = slot last
// written; rd == wr is empty), never both.
struct buf_memory {
    int16_t buf[kBufMemorySlots];
    int32_t len;
    int32_t rd;
    int32_t wr;
};

// A queue of 32-bit values, oldest at index 0.
struct buf32_memory {
    uint32_t buf[kBuf32Values];
    int32_t len;
};

struct LocStorageFree {
    void operator()(int16_t* p) const { std::free(p); }
};

// A staging buffer with heap storage of `cap` samples, live from Bufcreateloc to Buffreeloc.
struct loc_buffer {
    std::unique_ptr<int16_t[], LocStorageFree> storage;
    int32_t len = 0;
    int32_t cap = 0;
};

// Delay line.
// Zeroes the stored samples; `tao` and the configuration stay.
void delay_reset(delay_memory* d);
// tao = delay * channels; returns tao. A result outside 0..MAXDELAY-1 is refused: tao stays
// (0 when it was itself out of range).
int delay_cfg(delay_memory* d);
// tao = trunc(fs * delay_ms / 1000, in double) * channels; returns tao. Refused as delay_cfg.
int delay_timein_cfg(delay_memory* d);
// out = the input delayed by tao samples; `in` may equal `out`. Allocates nothing.
void delay_proc(delay_memory* d, const int16_t* in, int n, int16_t* out);

// Staging buffer, linear use.
// Zeroes every slot; len, rd and wr stay.
void bufclear(buf_memory* b);
// Appends n samples (n <= 0 appends nothing).
void putinbuf(buf_memory* b, const int16_t* in, int n);
// Appends n floats scaled by 32768, saturated to 16 bits, truncated toward zero (NaN gives 0).
void putinbuf_iNormalize(buf_memory* b, const float* in, int n);
// Hands out n samples, zeros past the queued ones, and drops them; returns the zero count.
int putoutbuf(buf_memory* b, int16_t* out, int n);
// Drops n samples from the front.
void putoutbuf_onlymove(buf_memory* b, int n);
// With at least n queued: hands out and drops n samples, returns 1; otherwise returns 0 and
// leaves queue and output alone.
int putout_forReframe(buf_memory* b, int16_t* out, int n);
// As putout_forReframe, but a shortfall (n >= 1) zeroes the n output samples.
int putout_forReframe_0(buf_memory* b, int16_t* out, int n);
// putinbuf then putoutbuf; returns putoutbuf's zero count.
int delaybybufproc(buf_memory* b, const int16_t* in, int n, int16_t* out);

// Staging buffer, ring use.
// Writes n samples (n <= 0 writes nothing); at most kBufMemorySlots - 1 may be queued.
void putinbuf_loop(buf_memory* b, const int16_t* in, int n);
// Reads n samples, zeros once the ring is empty; returns the zero count.
int putoutbuf_loop(buf_memory* b, int16_t* out, int n);
// The number of queued samples.
int queuehave_API(buf_memory* b);
// putinbuf_loop then putoutbuf_loop; returns the zero count.
int delaybybufproc_loop(buf_memory* b, const int16_t* in, int n, int16_t* out);
// With at least n queued: reads n samples and returns 1 (n = 0 reads nothing); otherwise 0 and
// nothing changes.
int putout_forReframe_loop(buf_memory* b, int16_t* out, int n);
// As putout_forReframe_loop, but a shortfall zeroes the n output samples.
int putout_forReframe_0_loop(buf_memory* b, int16_t* out, int n);

// Queue of 32-bit values.
void buf_32uint_reset(buf32_memory* b);
void putin_32uint(buf32_memory* b, const uint32_t* in, int n);
void putout_32uint_nottooutput(buf32_memory* b, int n);

// Heap staging buffer.
// Allocates bufflen zeroed samples (replacing earlier storage); returns bufflen, 0 on failure or
// bufflen <= 0.
int Bufcreateloc(loc_buffer* b, int bufflen);
// Frees the storage (len and cap become 0); returns 1, or 0 when there was none.
int Buffreeloc(loc_buffer* b);
void putinloc(loc_buffer* b, const int16_t* in, int n);
void putout_onlymoveloc(loc_buffer* b, int n);
void discardloc(loc_buffer* b);

}  // namespace zanfo_aem

/*
 * Delays and queues 16-bit samples, so that blocks can leave in other sizes than they came in. A
 * delay line keeps the last tao samples between calls and puts them in front of the next block.
 * Queues use one record in two layouts: linear calls keep the oldest sample at index 0 and count
 * with len, the _loop calls follow rd and wr, so a record has to stay with one family. Blocks that
 * do not fit are refused whole. The 32-bit queue and the heap-backed buffer work the linear way.
 */
#include "engine/audio/dsp/SampleBuffers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "engine/audio/dsp/AemLog.h"

namespace zanfo_aem {

namespace bufopt {
namespace {

constexpr const char* kSource = "bufopt";
constexpr int kRingSlots = kBufMemorySlots;

bool ValidLen(int len, int cap) {
    return len >= 0 && len <= cap;
}

bool ValidSlot(int slot) {
    return slot >= 0 && slot < kRingSlots;
}

int RingQueued(const buf_memory& b) {
    // rd and wr name the slots last read and last written, so equal positions mean empty. With 8
    // slots, rd 6 and wr 2 give (2 - 6 + 8) % 8 = 4 queued; adding the slot count keeps the
    // remainder from going negative.
    return (b.wr - b.rd + kRingSlots) % kRingSlots;
}

// Removes `n` elements from the front of a linear queue of `len`; the rest moves to index 0.
template <typename T>
void DropFront(T* data, int32_t& len, int n) {
    const int drop = std::min(n, static_cast<int>(len));
    if (drop <= 0) return;
    // Source and target overlap when less than half is dropped, so memcpy would not do.
    std::memmove(data, data + drop, static_cast<size_t>(len - drop) * sizeof(T));
    len -= drop;
}

bool Overlaps(const int16_t* a, const int16_t* b, int n) {
    // std::less orders pointers into unrelated arrays too, where a plain < has no specified
    // result. Ranges that only touch do not overlap.
    const std::less<const int16_t*> before;
    return before(a, b + n) && before(b, a + n);
}

// Checks a linear staging buffer; logs and returns false when the record or pointer is unusable.
bool LinearOk(const char* name, const buf_memory* b, const void* data, int n) {
    if (!b) {
        AEM_LOG(kSource, "%s: no buffer\n", name);
        return false;
    }
    if (!ValidLen(b->len, kBufMemorySlots)) {
        AEM_LOG(kSource, "%s: queue length %d outside 0..%d\n", name, b->len, kBufMemorySlots);
        return false;
    }
    if (n > 0 && !data) {
        AEM_LOG(kSource, "%s: no samples for n=%d\n", name, n);
        return false;
    }
    return true;
}

bool RingOk(const char* name, const buf_memory* b, const void* data, int n) {
    if (!b) {
        AEM_LOG(kSource, "%s: no buffer\n", name);
        return false;
    }
    if (!ValidSlot(b->rd) || !ValidSlot(b->wr)) {
        AEM_LOG(kSource, "%s: ring positions rd=%d wr=%d outside 0..%d\n", name, b->rd, b->wr,
                kRingSlots - 1);
        return false;
    }
    if (n > 0 && !data) {
        AEM_LOG(kSource, "%s: no samples for n=%d\n", name, n);
        return false;
    }
    return true;
}

bool CountOk(const char* name, int n) {
    if (n >= 0) return true;
    AEM_LOG(kSource, "%s: negative count %d\n", name, n);
    return false;
}

bool RoomOk(const char* name, int len, int n, int cap) {
    // Comparing with the free room avoids the sum len + n, which could overflow for a huge n.
    if (n <= cap - len) return true;
    AEM_LOG(kSource, "%s: %d samples exceed the free room %d\n", name, n, cap - len);
    return false;
}

bool LinearReadOk(const char* name, const buf_memory* b, const void* out, int n) {
    return LinearOk(name, b, out, n) && CountOk(name, n);
}

bool RingReadOk(const char* name, const buf_memory* b, const void* out, int n) {
    return RingOk(name, b, out, n) && CountOk(name, n);
}

// Appends without checks (the caller checked room and pointers).
void AppendLinear(buf_memory* b, const int16_t* in, int n) {
    if (n <= 0) return;
    std::memcpy(b->buf + b->len, in, static_cast<size_t>(n) * sizeof(int16_t));
    b->len += n;
}

int TakeLinear(buf_memory* b, int16_t* out, int n) {
    if (n <= 0) return 0;
    // Missing samples become zeros and their count is the result: 100 queued and n 160 give 100
    // samples, 60 zeros and the result 60.
    const int have = std::min(n, static_cast<int>(b->len));
    std::memcpy(out, b->buf, static_cast<size_t>(have) * sizeof(int16_t));
    std::fill(out + have, out + n, int16_t{0});
    DropFront(b->buf, b->len, have);
    return n - have;
}

void AppendRing(buf_memory* b, const int16_t* in, int n) {
    if (n <= 0) return;
    // Writing starts at wr + 1; with wr on the last slot, first is 0 and the whole block goes to
    // the start. With 8 slots, wr 5 and n 4, slots 6 and 7 take two samples, slots 0 and 1 the
    // other two, and wr becomes 1.
    int first = std::min(n, kRingSlots - 1 - b->wr);
    std::memcpy(b->buf + b->wr + 1, in, static_cast<size_t>(first) * sizeof(int16_t));
    std::memcpy(b->buf, in + first, static_cast<size_t>(n - first) * sizeof(int16_t));
    b->wr = (b->wr + n) % kRingSlots;
}

// Reads `count` queued samples (count <= queued) into out.
void ReadRing(buf_memory* b, int16_t* out, int count) {
    if (count <= 0) return;
    const int first = std::min(count, kRingSlots - 1 - b->rd);
    std::memcpy(out, b->buf + b->rd + 1, static_cast<size_t>(first) * sizeof(int16_t));
    std::memcpy(out + first, b->buf, static_cast<size_t>(count - first) * sizeof(int16_t));
    b->rd = (b->rd + count) % kRingSlots;
}

int TakeRing(buf_memory* b, int16_t* out, int n) {
    const int have = std::min(n, RingQueued(*b));
    ReadRing(b, out, have);
    std::fill(out + have, out + n, int16_t{0});
    return n - have;
}

int16_t NormalizeSample(float x) {
    const float v = x * 32768.0f;
    // NaN and the range are handled before the cast, which is undefined for them. 0.5 gives 16384,
    // 1.0 gives 32768 and is held at 32767, and fractions are cut toward zero.
    if (std::isnan(v)) return 0;
    if (v < -32768.0f) return -32768;
    return static_cast<int16_t>(std::min(v, 32767.0f));
}

// Validates a tao computed by a configuration call; a refused one leaves the record's tao.
int SetTao(delay_memory* d, const char* name, double tao) {
    // The negated range refuses NaN too. The test is made on the double because converting an
    // out-of-range one to int32_t would be undefined.
    if (!(tao >= 0.0 && tao < MAXDELAY)) {
        AEM_LOG(kSource, "%s: delay of %.0f samples outside 0..%d\n", name, tao, MAXDELAY - 1);
        if (d->tao < 0 || d->tao >= MAXDELAY) d->tao = 0;
        return d->tao;
    }
    d->tao = static_cast<int32_t>(tao);
    return d->tao;
}

}  // namespace
}  // namespace bufopt

void delay_reset(delay_memory* d) {
    if (!d) {
        AEM_LOG(bufopt::kSource, "delay_reset: no delay line\n");
        return;
    }
    // The history turns to zeros while tao stays, so the next tao output samples are zeros.
    std::fill(std::begin(d->buf), std::end(d->buf), int16_t{0});
}

int delay_cfg(delay_memory* d) {
    if (!d) {
        AEM_LOG(bufopt::kSource, "delay_cfg: no delay line\n");
        return 0;
    }
    // tao counts interleaved samples: 100 frames on 2 channels give 200. Multiplying in double
    // lets SetTao see a product that is too large instead of an overflowed one.
    return bufopt::SetTao(d, "delay_cfg", static_cast<double>(d->delay) * d->channels);
}

int delay_timein_cfg(delay_memory* d) {
    if (!d) {
        AEM_LOG(bufopt::kSource, "delay_timein_cfg: no delay line\n");
        return 0;
    }
    // Cutting to whole frames before the channel factor keeps the channels aligned: 15 ms at 44100
    // is 661.5, so 661 frames and, on 2 channels, 1322 samples.
    const double frames = std::trunc(d->fs * (static_cast<double>(d->delay_ms) / 1000.0));
    return bufopt::SetTao(d, "delay_timein_cfg", frames * d->channels);
}

void delay_proc(delay_memory* d, const int16_t* in, int n, int16_t* out) {
    if (!d) {
        AEM_LOG(bufopt::kSource, "delay_proc: no delay line\n");
        return;
    }
    if (n < 0 || (n > 0 && (!in || !out)) || d->tao < 0 || d->tao >= MAXDELAY) {
        AEM_LOG(bufopt::kSource, "delay_proc: bad arguments n=%d tao=%d\n", n, d->tao);
        return;
    }
    if (n == 0) return;
    const int tao = d->tao;
    const size_t bytes = sizeof(int16_t);
    if (tao == 0) {
        if (in != out) std::memmove(out, in, static_cast<size_t>(n) * bytes);
        return;
    }
    int16_t* buf = d->buf;
    if (!bufopt::Overlaps(in, out, n)) {
        // S = buf ++ in; out = S[0, n), buf = S[n, n + tao).
        if (n >= tao) {
            // With tao 3, buf a b c and input 1 2 3 4 5, the output is a b c 1 2 and buf keeps 3 4
            // 5.
            std::memcpy(out, buf, static_cast<size_t>(tao) * bytes);
            std::memcpy(out + tao, in, static_cast<size_t>(n - tao) * bytes);
            std::memcpy(buf, in + n - tao, static_cast<size_t>(tao) * bytes);
        } else {
            // The block is shorter than the delay, so the output comes from the history alone. The
            // remaining tao - n samples move down before the input goes in behind them.
            std::memcpy(out, buf, static_cast<size_t>(n) * bytes);
            std::memmove(buf, buf + n, static_cast<size_t>(tao - n) * bytes);
            std::memcpy(buf + tao - n, in, static_cast<size_t>(n) * bytes);
        }
        return;
    }
    // In place, without a working copy: the last m = min(n, tao) input samples trade places with
    // the m oldest stored ones, then both ranges rotate into order.
    if (in != out) std::memmove(out, in, static_cast<size_t>(n) * bytes);
    // For input 1 2 3 4 5 and buf a b c, m is 3: the swap gives 1 2 a b c and leaves 3 4 5 in buf,
    // and the first rotation gives a b c 1 2. When tao exceeds n, the second rotation matters
    // instead: it puts the new samples behind the older ones.
    const int m = std::min(n, tao);
    std::swap_ranges(out + n - m, out + n, buf);
    std::rotate(out, out + n - m, out + n);
    std::rotate(buf, buf + m, buf + tao);
}

void bufclear(buf_memory* b) {
    if (!b) {
        AEM_LOG(bufopt::kSource, "bufclear: no buffer\n");
        return;
    }
    // Only sample values are zeroed; len, rd and wr stay, so what was queued remains queued as
    // zeros.
    std::fill(std::begin(b->buf), std::end(b->buf), int16_t{0});
}

void putinbuf(buf_memory* b, const int16_t* in, int n) {
    if (!bufopt::LinearOk("putinbuf", b, in, n)) return;
    if (n <= 0 || !bufopt::RoomOk("putinbuf", b->len, n, kBufMemorySlots)) return;
    bufopt::AppendLinear(b, in, n);
}

void putinbuf_iNormalize(buf_memory* b, const float* in, int n) {
    if (!bufopt::LinearOk("putinbuf_iNormalize", b, in, n)) return;
    if (n <= 0 || !bufopt::RoomOk("putinbuf_iNormalize", b->len, n, kBufMemorySlots)) return;
    int16_t* dst = b->buf + b->len;
    for (int i = 0; i < n; ++i) dst[i] = bufopt::NormalizeSample(in[i]);
    b->len += n;
}

int putoutbuf(buf_memory* b, int16_t* out, int n) {
    if (!bufopt::LinearReadOk("putoutbuf", b, out, n)) return 0;
    // The result counts the zeros added at the end, so 0 means a full block or refused arguments.
    return bufopt::TakeLinear(b, out, n);
}

void putoutbuf_onlymove(buf_memory* b, int n) {
    if (!bufopt::LinearOk("putoutbuf_onlymove", b, nullptr, 0) ||
        !bufopt::CountOk("putoutbuf_onlymove", n))
        return;
    bufopt::DropFront(b->buf, b->len, n);
}

int putout_forReframe(buf_memory* b, int16_t* out, int n) {
    if (!bufopt::LinearReadOk("putout_forReframe", b, out, n)) return 0;
    // Tested before taking, so a short queue keeps its samples for a later call and out is not
    // padded.
    if (b->len < n) return 0;
    bufopt::TakeLinear(b, out, n);
    return 1;
}

int putout_forReframe_0(buf_memory* b, int16_t* out, int n) {
    if (!bufopt::LinearReadOk("putout_forReframe_0", b, out, n)) return 0;
    if (b->len < n) {
        std::fill(out, out + n, int16_t{0});
        return 0;
    }
    bufopt::TakeLinear(b, out, n);
    return 1;
}

int delaybybufproc(buf_memory* b, const int16_t* in, int n, int16_t* out) {
    if (!bufopt::LinearReadOk("delaybybufproc", b, in, n)) return 0;
    if (n > 0 && !out) {
        AEM_LOG(bufopt::kSource, "delaybybufproc: no output for n=%d\n", n);
        return 0;
    }
    if (!bufopt::RoomOk("delaybybufproc", b->len, n, kBufMemorySlots)) return 0;
    // Samples queued beforehand set the delay: with 80 queued and n 160, the output is those 80
    // and the first 80 new ones, and 80 stay. The input is stored before out is written, so both
    // may be the same block.
    bufopt::AppendLinear(b, in, n);
    return bufopt::TakeLinear(b, out, n);
}

void putinbuf_loop(buf_memory* b, const int16_t* in, int n) {
    if (!bufopt::RingOk("putinbuf_loop", b, in, n)) return;
    // The limit is one slot less than the array has: filling the last one would bring wr round to
    // rd, and the ring would read as empty.
    if (n <= 0 ||
        !bufopt::RoomOk("putinbuf_loop", bufopt::RingQueued(*b), n, bufopt::kRingSlots - 1))
        return;
    bufopt::AppendRing(b, in, n);
}

int putoutbuf_loop(buf_memory* b, int16_t* out, int n) {
    if (!bufopt::RingReadOk("putoutbuf_loop", b, out, n)) return 0;
    return bufopt::TakeRing(b, out, n);
}

int queuehave_API(buf_memory* b) {
    if (!bufopt::RingOk("queuehave_API", b, nullptr, 0)) return 0;
    return bufopt::RingQueued(*b);
}

int delaybybufproc_loop(buf_memory* b, const int16_t* in, int n, int16_t* out) {
    if (!bufopt::RingReadOk("delaybybufproc_loop", b, in, n)) return 0;
    if (n > 0 && !out) {
        AEM_LOG(bufopt::kSource, "delaybybufproc_loop: no output for n=%d\n", n);
        return 0;
    }
    if (!bufopt::RoomOk("delaybybufproc_loop", bufopt::RingQueued(*b), n, bufopt::kRingSlots - 1))
        return 0;
    bufopt::AppendRing(b, in, n);
    return bufopt::TakeRing(b, out, n);
}

int putout_forReframe_loop(buf_memory* b, int16_t* out, int n) {
    if (!bufopt::RingReadOk("putout_forReframe_loop", b, out, n)) return 0;
    if (bufopt::RingQueued(*b) < n) return 0;
    bufopt::ReadRing(b, out, n);
    return 1;
}

int putout_forReframe_0_loop(buf_memory* b, int16_t* out, int n) {
    if (!bufopt::RingReadOk("putout_forReframe_0_loop", b, out, n)) return 0;
    if (bufopt::RingQueued(*b) < n) {
        std::fill(out, out + n, int16_t{0});
        return 0;
    }
    bufopt::ReadRing(b, out, n);
    return 1;
}

void buf_32uint_reset(buf32_memory* b) {
    if (!b) {
        AEM_LOG(bufopt::kSource, "buf_32uint_reset: no queue\n");
        return;
    }
    std::fill(std::begin(b->buf), std::end(b->buf), 0u);
}

namespace bufopt {
namespace {

bool Queue32Ok(const char* name, const buf32_memory* b, const void* data, int n) {
    if (!b || !ValidLen(b->len, kBuf32Values) || (n > 0 && !data)) {
        AEM_LOG(kSource, "%s: bad queue or arguments n=%d\n", name, n);
        return false;
    }
    return true;
}

bool LocOk(const char* name, const loc_buffer* b, const void* data, int n) {
    // A buffer with cap 0 and no storage passes here; the room test in putinloc then refuses a
    // positive count.
    if (!b || !ValidLen(b->len, b->cap) || (b->cap > 0 && !b->storage) || (n > 0 && !data)) {
        AEM_LOG(kSource, "%s: bad buffer or arguments n=%d\n", name, n);
        return false;
    }
    return true;
}

}  // namespace
}  // namespace bufopt

void putin_32uint(buf32_memory* b, const uint32_t* in, int n) {
    if (!bufopt::Queue32Ok("putin_32uint", b, in, n)) return;
    if (n <= 0 || !bufopt::RoomOk("putin_32uint", b->len, n, kBuf32Values)) return;
    std::memcpy(b->buf + b->len, in, static_cast<size_t>(n) * sizeof(uint32_t));
    b->len += n;
}

void putout_32uint_nottooutput(buf32_memory* b, int n) {
    if (!bufopt::Queue32Ok("putout_32uint_nottooutput", b, nullptr, 0) ||
        !bufopt::CountOk("putout_32uint_nottooutput", n))
        return;
    bufopt::DropFront(b->buf, b->len, n);
}

int Bufcreateloc(loc_buffer* b, int bufflen) {
    if (!b || bufflen <= 0) {
        AEM_LOG(bufopt::kSource, "Bufcreateloc: bad arguments bufflen=%d\n", bufflen);
        return 0;
    }
    // The new block is allocated before the old one is given up, and samples queued in the old one
    // are not carried over.
    b->storage.reset(
        static_cast<int16_t*>(std::calloc(static_cast<size_t>(bufflen), sizeof(int16_t))));
    b->len = 0;
    if (!b->storage) {
        b->cap = 0;
        AEM_LOG(bufopt::kSource, "Bufcreateloc: no memory for %d samples\n", bufflen);
        return 0;
    }
    b->cap = bufflen;
    return bufflen;
}

int Buffreeloc(loc_buffer* b) {
    if (!b || !b->storage) return 0;
    b->storage.reset();
    b->len = 0;
    b->cap = 0;
    return 1;
}

void putinloc(loc_buffer* b, const int16_t* in, int n) {
    if (!bufopt::LocOk("putinloc", b, in, n)) return;
    if (n <= 0 || !bufopt::RoomOk("putinloc", b->len, n, b->cap)) return;
    std::memcpy(b->storage.get() + b->len, in, static_cast<size_t>(n) * sizeof(int16_t));
    b->len += n;
}

void putout_onlymoveloc(loc_buffer* b, int n) {
    if (!bufopt::LocOk("putout_onlymoveloc", b, nullptr, 0) ||
        !bufopt::CountOk("putout_onlymoveloc", n))
        return;
    // After Buffreeloc the checks still pass although there is no storage to move samples in.
    if (b->storage) bufopt::DropFront(b->storage.get(), b->len, n);
}

void discardloc(loc_buffer* b) {
    if (!b) {
        AEM_LOG(bufopt::kSource, "discardloc: no buffer\n");
        return;
    }
    // Storage and capacity stay, so the buffer can be filled again without allocating.
    b->len = 0;
}

}  // namespace zanfo_aem

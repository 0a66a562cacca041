#pragma once
// Type ids of plugin message classes and link-configuration classes.
//
// Each family is one counter with a fixed starting value; the first class of a family that is
// initialised gets start + 1. A message class declares its id in its header:
//
//   class MyMsg : public zerivo::PluginMsg {
//   public:
//       ZERIVO_TYPE_ID_MEMBERS(MyMsg)
//       MyMsg() : PluginMsg(s_type_id) {}
//   };
//   ZERIVO_TYPE_ID_INITIALIZER(MyMsg, ::zerivo::type_id::kMuxerMsgs)
//
// Every translation unit that includes the header runs the initialiser at load time; only the
// first finds the assigned flag clear and takes an id, so a class has exactly one id however many
// translation units include it. Code compares ids only with the id variables, never with numbers;
// the order of classes within a family follows initialisation order.
// Thread contract: load-time initialisers run on one thread, so the assigned flag is a plain byte;
// the counter is atomic all the same.

#include <atomic>
#include <cstdint>

namespace zerivo::type_id {

class Family {
  public:
    constexpr explicit Family(uint64_t start) : counter_(start) {}
    Family(const Family&) = delete;
    Family& operator=(const Family&) = delete;

    uint64_t Next() { return counter_.fetch_add(1, std::memory_order_relaxed) + 1; }

  private:
    std::atomic<uint64_t> counter_;
};

// One object per family for the whole process (constant-initialised before any load-time code).
inline constinit Family kControlMsgs{100100};  // prepare, play, pause, stop, unprepare, time
inline constinit Family kLinkConfigs{3000};    // PluginLinkConfig subclasses
inline constinit Family kMuxerMsgs{1000};
inline constinit Family kVideoEncoderMsgs{3000};  // overlaps link configurations; never compared
inline constinit Family kVideoDecoderMsgs{4000};
inline constinit Family kAudioDecoderMsgs{6000};
inline constinit Family kAudioFrameRequest{200000};
inline constinit Family kAudioProcessMsgs{201000};
inline constinit Family kAudioRenderMsgs{202000};
inline constinit Family kAudioPoolMsgs{203000};
inline constinit Family kFrameCacheMsgs{204000};
inline constinit Family kAudioSourceMsgs{205000};  // the audio source plugin's messages
inline constinit Family kVideoPoolMsgs{301000};
inline constinit Family kRecorderMsgs{302000};
inline constinit Family kRenderMsgs{303000};
inline constinit Family kMediaSourceMsgs{400000};
inline constinit Family kEditorEventMsgs{401000};
inline constinit Family kTimelineMsgs{402000};
inline constinit Family kMediaSourceExtraMsgs{500000};

namespace detail {

// The per-translation-unit load-time initialiser of one class's id.
template <typename X>
struct Initializer {
    explicit Initializer(Family& family) {
        if (!X::s_type_id_assigned) {
            X::s_type_id = family.Next();
            X::s_type_id_assigned = true;
        }
    }
};

}  // namespace detail
}  // namespace zerivo::type_id

// The id variable and the assigned flag of a class, one object each across translation units.
#define ZERIVO_TYPE_ID_MEMBERS(X)                 \
    static inline uint64_t s_type_id = 0;         \
    static inline uint8_t s_type_id_assigned = 0; \
    static uint64_t TypeId() {                    \
        return s_type_id;                         \
    }

#define ZERIVO_TYPE_ID_CONCAT_INNER(a, b) a##b
#define ZERIVO_TYPE_ID_CONCAT(a, b) ZERIVO_TYPE_ID_CONCAT_INNER(a, b)

// Placed at namespace scope after the class (in its header): this translation unit's initialiser.
#define ZERIVO_TYPE_ID_INITIALIZER(X, family)                                               \
    namespace {                                                                             \
    [[maybe_unused]] const ::zerivo::type_id::detail::Initializer<X> ZERIVO_TYPE_ID_CONCAT( \
        zerivo_type_id_init_, __COUNTER__){family};                                         \
    }

#pragma once
// A small SNTP server for tests: answers client requests on 127.0.0.2 with its own clock (the
// device clock plus an offset), on a free UDP port, from a thread of its own.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zanfo_test {

class SntpResponder {
  public:
    enum class Mode {
        kNormal,
        kSpoofFirst,   // a reply with a wrong time from another port comes first
        kBadStratum,   // stratum 0 (kiss-o'-death)
        kWrongOrigin,  // does not echo the request's transmit timestamp
        kShort,        // a 40-byte reply
        kNoReceive,    // leaves the receive timestamp zero
        kSilent,       // never answers
    };
    static constexpr const char* kAddress = "127.0.0.2";

    SntpResponder(int64_t clock_offset_ms, Mode mode = Mode::kNormal);
    ~SntpResponder();
    bool ok() const { return port_ > 0; }
    uint16_t port() const { return port_; }
    int requests() const { return requests_.load(); }
    // While held, requests are received but answered only after Release.
    void Hold();
    void Release();

  private:
    void Serve();
    int fd_ = -1;
    int spoof_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    const int64_t offset_ms_;
    const Mode mode_;
    std::atomic<int> requests_{0};
    std::mutex hold_mutex_;
    std::condition_variable hold_cv_;
    bool held_ = false;  // guarded by hold_mutex_
    std::thread thread_;
};

}  // namespace zanfo_test

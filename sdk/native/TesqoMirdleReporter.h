#pragma once
// The engine's adapter to the report objects: engine services hold only the integer id under
// which the public layer registered its report object and send through this class. Each call
// looks the id up anew, so a released report object is never reached. Texts are formatted into a
// 4096-byte buffer (longer texts arrive cut to 4095 characters) and sent as the argument of "%s".
// Failures are swallowed: Report always answers 0; SendEventById answers -1 only for a negative
// id. Thread contract: any thread; the id is fixed for the reporter's life.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zerivo::nerbo {

class TesqoMirdleReporter {
  public:
    static constexpr size_t kTextBytes = 4096;

    static std::unique_ptr<TesqoMirdleReporter> Create(int64_t report_id);
    explicit TesqoMirdleReporter(int64_t report_id) : report_id_(report_id) {}
    virtual ~TesqoMirdleReporter();
    TesqoMirdleReporter(const TesqoMirdleReporter&) = delete;
    TesqoMirdleReporter& operator=(const TesqoMirdleReporter&) = delete;

    // priority: its low 8 bits are the statistics priority (0 low, 1 high).
    virtual int32_t Report(uint32_t event_id, int priority, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    static int32_t SendEventById(int64_t report_id, uint32_t event_id, const char* text,
                                 int priority);

    int64_t report_id() const { return report_id_; }

  private:
    int64_t report_id_;
};

}  // namespace zerivo::nerbo

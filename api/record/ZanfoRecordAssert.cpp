/*
 * Sends each assertion report either to one process-wide handler or to the SDK logger. report
 * packs its arguments into a ZanfoRecordAssertion, copies the installed handler and calls the
 * copy, falling back to logAssertion when it is empty. setHandler swaps the same handler under the
 * same mutex.
 */
#include "api/record/ZanfoRecordAssert.h"

#include <mutex>
#include <utility>

#include "api/record/ZanfoRecordLog.h"
#include "sdk/ZanfoSDKLogger.h"

namespace zanfo {
namespace record_assert_detail {

std::mutex& HandlerMutex() {
    static std::mutex mutex;
    return mutex;
}

ZanfoRecordAssert::Handler& InstalledHandler() {
    static ZanfoRecordAssert::Handler handler;
    return handler;
}

}  // namespace record_assert_detail

void ZanfoRecordAssert::report(const char* description, const char* function, const char* file,
                               int line) {
    ZanfoRecordAssertion assertion;
    // Building a std::string from a null pointer is undefined, so null text becomes "".
    assertion.description = description ? description : "";
    assertion.function = function ? function : "";
    assertion.file = ZanfoSDKLogger::FileName(file);
    assertion.line = line;
    Handler handler;
    {
        // Copying under the lock and calling after it lets a handler call setHandler itself
        // without deadlocking on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(record_assert_detail::HandlerMutex());
        handler = record_assert_detail::InstalledHandler();
    }
    if (handler) {
        handler(assertion);
    } else {
        logAssertion(assertion);
    }
}

ZanfoRecordAssert::Handler ZanfoRecordAssert::setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(record_assert_detail::HandlerMutex());
    return std::exchange(record_assert_detail::InstalledHandler(), std::move(handler));
}

void ZanfoRecordAssert::logAssertion(const ZanfoRecordAssertion& assertion) {
    ZanfoSDKLogger::SharedLogger().logWithLevel(
        record_detail::kRecordSdkError, assertion.file.c_str(), assertion.line,
        assertion.function.c_str(), "assertion: " + assertion.description);
}

}  // namespace zanfo

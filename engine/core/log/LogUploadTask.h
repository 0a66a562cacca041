#pragma once
// An upload request of the persistent logger: which session folders of which modules go to the
// log service. Five kinds (the numbers order the upload queue, highest first):
//   0 "datetime"        folders of the listed modules whose time lies in [begin, end]
//   1 "session"         exactly the one folder named in the task
//   2 "crash"           folders of all eight modules whose time lies in [begin, end]
//   3 "white"           folders of one module in [begin, end] whose "cfg.txt" matches an entry
//   4 "session_unsent"  folders of the listed modules in [begin, end] with the upload flag on
// Tasks are shared between the queue, the executor's current slot and the running upload session.
// Once queued, `folders` is written only on the persist executor.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace umb_logger {

enum UploadTaskType : uint32_t {
    kUploadDateTime = 0,
    kUploadSession = 1,
    kUploadCrash = 2,
    kUploadWhite = 3,
    kUploadUnsent = 4,
};

// "datetime", "session", "crash", "white", "session_unsent"; "" for any other number.
const char* UploadTaskTypeText(uint32_t type);

// One condition of a white task; an empty text matches any value. Folder time t is selected when
// begin <= t < end.
struct WhiteFilterEntry {
    std::string install_id;           // cfg.txt key "0"
    std::string trace_id;             // key "3"
    std::string business_session_id;  // key "1"
    std::string process_session_id;   // key "2"
    int64_t begin = 0;                // seconds since 1970
    int64_t end = 0;

    bool operator==(const WhiteFilterEntry&) const = default;
};

struct UploadTask {
    uint32_t type = kUploadDateTime;
    std::vector<WhiteFilterEntry> white_filter;  // type 3 only
    int64_t begin = 0;                           // seconds since 1970; 0 for type 1
    int64_t end = 0;
    // Module -> folders still to upload (filled by the executor; type 1 holds its one folder).
    std::map<int32_t, std::vector<std::string>> folders;
};

// "[" + for each entry: install|trace|business|process|begin|end + "," + "]".
std::string FormatWhiteFilter(const std::vector<WhiteFilterEntry>& entries);

}  // namespace umb_logger

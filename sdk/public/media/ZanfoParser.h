#pragma once
// ZanfoParser: the engine's media information parser (ob_parser_*) handing out its texts by key,
// for callers that want the raw values (the video crop reads the codecs of its input with it).
//
// Lifecycle: made empty (every key reads "unknow") or parsing a file at once, on the caller's
// thread. reset closes the parsed file (its texts stay readable); destroy ends the engine parser,
// after which handle() is 0, every key reads "unknow" and reset and destroy do nothing. Destroying
// the object ends the engine parser when destroy was not called.
// Thread contract: one thread at a time.

#include <cstdint>
#include <string>

namespace zanfo {

class ZanfoParser {
  public:
    // An engine parser with nothing parsed.
    ZanfoParser();
    // An engine parser over `path`, parsed at once; a file that does not parse is logged.
    explicit ZanfoParser(const std::string& path);
    ~ZanfoParser();
    ZanfoParser(const ZanfoParser&) = delete;
    ZanfoParser& operator=(const ZanfoParser&) = delete;

    // The engine parser; 0 after destroy.
    int64_t handle() const { return handle_; }
    // The engine's answer to the parse: 0, or its failure code (0 when nothing was parsed).
    int64_t startResult() const { return startResult_; }
    // The engine's text under `key`; "unknow" for a key without a value.
    std::string fmtWithKey(int32_t key) const;
    // Closes the parsed file.
    void reset();
    // Ends the engine parser.
    void destroy();

  private:
    int64_t handle_ = 0;
    int64_t startResult_ = 0;
};

}  // namespace zanfo

/*
 * Converts a session record to and from its small text file. Writing formats the whole record in
 * memory and then stores it in one go; reading collects the text and hands it to the parser. The
 * numeric keys are the link between the two directions, so the formatter and the parser must
 * change together.
 */
#include "engine/core/log/SessionConfig.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace umb_logger {
namespace {

void AppendLine(std::string& out, int key, const std::string& value) {
    out += std::to_string(key);
    out += ':';
    // A line break inside a value would start a new line that the parser reads as another key, so
    // each one becomes a space.
    for (char c : value) out += (c == '\n' || c == '\r') ? ' ' : c;
    out += '\n';
}

const char* Flag(bool on) {
    return on ? "1" : "0";
}

// std::unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches
// fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::string FormatSessionConfig(const SessionConfig& c) {
    std::string out;
    // These numbers are the stored format: giving one a new meaning would misread files already on
    // disk.
    AppendLine(out, 0, c.install_id);
    AppendLine(out, 1, c.business_session_id);
    AppendLine(out, 2, c.stat_session_id);
    AppendLine(out, 3, c.trace_id);
    AppendLine(out, 4, c.app_ids);
    AppendLine(out, 5, Flag(c.upload));
    AppendLine(out, 6, Flag(c.use_network_time));
    AppendLine(out, 7, Flag(c.network_time_synced));
    AppendLine(out, 8, std::to_string(c.network_time_offset_ms));
    AppendLine(out, 9, std::to_string(c.encoding_version));
    AppendLine(out, 10, c.process_name);
    return out;
}

SessionConfig ParseSessionConfig(const std::string& text) {
    SessionConfig c;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without its line break is still read.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only the first colon separates, so a value may hold more: "10:app:remote" gives key "10"
        // and value "app:remote".
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        const std::string value = line.substr(colon + 1);
        // When a key occurs twice, the later line wins.
        if (key == "0") {
            c.install_id = value;
        } else if (key == "1") {
            c.business_session_id = value;
        } else if (key == "2") {
            c.stat_session_id = value;
        } else if (key == "3") {
            c.trace_id = value;
        } else if (key == "4") {
            c.app_ids = value;
        } else if (key == "5") {
            // Any text other than "1" reads as false.
            c.upload = value == "1";
        } else if (key == "6") {
            c.use_network_time = value == "1";
        } else if (key == "7") {
            c.network_time_synced = value == "1";
        } else if (key == "8") {
            // A value without leading digits reads as 0, not as the default of the field.
            c.network_time_offset_ms = std::strtoll(value.c_str(), nullptr, 10);
        } else if (key == "9") {
            c.encoding_version = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (key == "10") {
            c.process_name = value;
        }
    }
    return c;
}

bool WriteSessionConfig(const std::string& path, const SessionConfig& config) {
    const std::string text = FormatSessionConfig(config);
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) return false;
    if (std::fwrite(text.data(), 1, text.size(), f.get()) != text.size()) return false;
    // Small writes may still sit in the stdio buffer, and the closer drops the result of fclose,
    // so the flush is where a late write error shows.
    return std::fflush(f.get()) == 0;
}

bool ReadSessionConfig(const std::string& path, SessionConfig* config) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) return false;
    std::string text;
    char buf[1024];
    size_t n;
    // A session config is a few hundred bytes; 64 KiB bounds a corrupt or foreign file.
    while ((n = std::fread(buf, 1, sizeof(buf), f.get())) > 0 && text.size() < 65536) {
        text.append(buf, n);
    }
    // The record is replaced as a whole, so an empty file gives the defaults. With a null `config`
    // the call only tells whether the file opens.
    if (config) *config = ParseSessionConfig(text);
    return true;
}

}  // namespace umb_logger

#include "testing/TestKit.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

namespace testkit {

TempDir::TempDir(const std::string& prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
    if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += "'";
    return out;
}

CommandResult RunCommand(const std::string& command, bool with_stderr) {
    CommandResult result;
    const std::string full = with_stderr ? "(" + command + ") 2>&1" : command;
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) return result;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) result.output.append(buf, n);
    const int status = pclose(pipe);
    result.status = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return result;
}

bool Ffmpeg(const std::string& args) {
    return RunCommand("ffmpeg -hide_banner -loglevel error -nostdin -y " + args + " 2>&1").ok();
}

bool FfmpegAll(const std::vector<std::string>& arg_lists) {
    const size_t width = std::max(2u, std::thread::hardware_concurrency());
    bool ok = true;
    for (size_t start = 0; start < arg_lists.size(); start += width) {
        std::vector<std::future<bool>> running;
        for (size_t i = start; i < std::min(arg_lists.size(), start + width); ++i)
            running.push_back(std::async(std::launch::async, Ffmpeg, arg_lists[i]));
        for (auto& r : running) ok = r.get() && ok;
    }
    return ok;
}

rapidjson::Document FfprobeJson(const std::string& args, const std::string& file) {
    rapidjson::Document doc;
    const CommandResult r =
        RunCommand("ffprobe -v error -of json " + args + " " + ShellQuote(file));
    if (!r.ok() || doc.Parse(r.output.c_str()).HasParseError()) doc.SetNull();
    return doc;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteFileBytes(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    return static_cast<bool>(out);
}

bool WriteFileText(const std::string& path, const std::string& text) {
    return WriteFileBytes(path, text.data(), text.size());
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t count) {
    if (count == 0) return 999.0;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    if (sum == 0) return 999.0;
    const double mse = sum / static_cast<double>(count);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::string SourceDir() {
    const char* dir = std::getenv("ZANFO_SOURCE_DIR");
    return (dir && *dir) ? dir : std::filesystem::current_path().string();
}

}  // namespace testkit

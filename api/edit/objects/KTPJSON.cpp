#include "api/edit/objects/KTPJSON.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/writer.h>

// After the others, so that the sanitizers name RapidJSON's stack by its own path
// (tools/ubsan.supp).
#include <rapidjson/error/en.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/base/FileUtils.h"
#include "engine/core/log/UmbLog.h"
#include "platform/WriteAll.h"
#include "platform/text/Utf8.h"

namespace zanfo {
namespace {

constexpr const char* kJSONTag = "KTPJSON";

// Builds the tree from RapidJSON's events with an explicit stack (the reader runs iteratively),
// so deep input costs no native stack.
class TreeBuilder {
  public:
    bool Null() { return Add(KTPValue()); }
    bool Bool(bool b) { return Add(KTPValue::Bool(b)); }
    bool Int(int i) { return Add(KTPValue::Int(i)); }
    bool Uint(unsigned u) { return Add(KTPValue::Int(u)); }
    bool Int64(int64_t i) { return Add(KTPValue::Int(i)); }
    bool Uint64(uint64_t u) {
        return Add(u > static_cast<uint64_t>(INT64_MAX) ? KTPValue::UInt(u)
                                                        : KTPValue::Int(static_cast<int64_t>(u)));
    }
    bool Double(double d) { return Add(KTPValue::Double(d)); }
    // Numbers arrive as text and convert here, exactly (std::from_chars).
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
        const char* end = s + n;
        if (std::string_view(s, n).find_first_of(".eE") == std::string_view::npos) {
            int64_t i = 0;
            if (std::from_chars(s, end, i).ec == std::errc()) return Add(KTPValue::Int(i));
            uint64_t u = 0;
            if (std::from_chars(s, end, u).ec == std::errc()) return Add(KTPValue::UInt(u));
        }
        double d = 0.0;
        const auto result = std::from_chars(s, end, d);
        if (result.ec == std::errc()) return Add(KTPValue::Double(d));
        // Out of range: too small reads as zero of its sign; too large is refused.
        const size_t e = std::string_view(s, n).find_first_of("eE");
        if (e != std::string_view::npos && s[e + 1] == '-')
            return Add(KTPValue::Double(s[0] == '-' ? -0.0 : 0.0));
        tooLarge_ = true;
        return false;
    }
    // Every string and key is checked here, strictly, once: raw bytes that are no UTF-8 and a
    // lone surrogate escape ("\udc00", which the reader decodes into such bytes) are refused, as
    // such text could not be written back. Bytes outside strings are JSON syntax.
    bool String(const char* s, rapidjson::SizeType n, bool) {
        if (!ValidText(s, n)) return false;
        return Add(KTPValue(std::string(s, n)));
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        if (!ValidText(s, n)) return false;
        key_.assign(s, n);
        return true;
    }
    bool StartObject() { return Open(KTPValue(std::make_shared<KTPDictionary>())); }
    bool EndObject(rapidjson::SizeType) { return Close(); }
    bool StartArray() { return Open(KTPValue(std::make_shared<KTPArray>())); }
    bool EndArray(rapidjson::SizeType) { return Close(); }

    bool tooDeep() const { return tooDeep_; }
    bool tooLarge() const { return tooLarge_; }
    bool badText() const { return badText_; }
    KTPValue take() { return std::move(root_); }

  private:
    // A container's items and members gather in buffers kept per depth, and move into a list of
    // their exact count when it closes: no slack of a growing list stays in the tree.
    struct Frame {
        KTPValue container;
        KTPArray* array;                 // the container, when an array
        KTPDictionary* dictionary;       // the container, when a dictionary
        std::string key;                 // the member this container is stored under in its parent
        std::vector<KTPValue> items;     // an array's items
        KTPDictionary::Entries members;  // a dictionary's members, sorted once it closes
    };

    struct Spare {
        std::vector<KTPValue> items;
        KTPDictionary::Entries members;
    };

    template <typename T>
    static std::vector<T> Exact(std::vector<T>& gathered) {
        std::vector<T> exact;
        exact.reserve(gathered.size());
        std::move(gathered.begin(), gathered.end(), std::back_inserter(exact));
        gathered.clear();
        return exact;
    }

    bool ValidText(const char* s, rapidjson::SizeType n) {
        if (platform::text::IsValidUtf8(std::string_view(s, n))) return true;
        badText_ = true;
        return false;
    }

    bool Add(KTPValue value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return true;
        }
        Frame& top = stack_.back();
        if (top.array) {
            top.items.push_back(std::move(value));
        } else {
            top.members.emplace_back(std::move(key_), std::move(value));
        }
        return true;
    }

    bool Open(KTPValue container) {
        if (stack_.size() >= kKTPJSONMaxDepth) {
            tooDeep_ = true;
            return false;
        }
        KTPArray* array = container.array().get();
        KTPDictionary* dictionary = container.dictionary().get();
        if (spares_.size() <= stack_.size()) spares_.resize(stack_.size() + 1);
        Spare& spare = spares_[stack_.size()];
        stack_.push_back(Frame{std::move(container), array, dictionary, std::move(key_),
                               std::move(spare.items), std::move(spare.members)});
        return true;
    }

    bool Close() {
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        if (frame.array) frame.array->items() = Exact(frame.items);
        if (frame.dictionary) frame.dictionary->assign(Exact(frame.members));
        Spare& spare = spares_[stack_.size()];
        spare.items = std::move(frame.items);
        spare.members = std::move(frame.members);
        key_ = std::move(frame.key);
        return Add(std::move(frame.container));
    }

    std::vector<Frame> stack_;
    std::vector<Spare> spares_;  // by depth
    std::string key_;
    KTPValue root_;
    bool tooDeep_ = false;
    bool tooLarge_ = false;
    bool badText_ = false;
};

// RapidJSON output streams for writing into the answered std::string itself, in two passes:
// the first counts the bytes, the string is then sized once, and the second fills it. The text
// never grows by copying, nor sits in a buffer of the writer's, so its memory is its own size.
class CountingOutput {
  public:
    using Ch = char;
    void Put(char) { ++count_; }
    void Flush() {}
    size_t count() const { return count_; }

  private:
    size_t count_ = 0;
};

class FillingOutput {
  public:
    using Ch = char;
    explicit FillingOutput(std::string& text) : next_(text.data()), end_(next_ + text.size()) {}
    void Put(char c) {
        if (next_ != end_) {
            *next_++ = c;
        } else {
            overflow_ = true;
        }
    }
    void Flush() {}
    // Every byte written, none beyond the counted size.
    bool filled() const { return next_ == end_ && !overflow_; }

  private:
    char* next_;
    char* end_;
    bool overflow_ = false;
};

// Text written to a file descriptor through a 64 KiB buffer; counts what it was given.
class DescriptorOutput {
  public:
    using Ch = char;
    explicit DescriptorOutput(int fd) : fd_(fd), buffer_(kChunk) {}
    void Put(char c) {
        buffer_[used_++] = c;
        ++count_;
        if (used_ == buffer_.size()) Flush();
    }
    void Flush() {
        if (used_ > 0 && ok_) ok_ = platform::WriteAll(fd_, buffer_.data(), used_);
        used_ = 0;
    }
    bool ok() const { return ok_; }
    size_t count() const { return count_; }

  private:
    static constexpr size_t kChunk = size_t{1} << 16;
    int fd_;
    std::vector<char> buffer_;
    size_t used_ = 0;
    size_t count_ = 0;
    bool ok_ = true;
};

// Shortest text that reads back as the same single-precision value.
size_t FloatText(float value, char* out, size_t size) {
    const auto result = std::to_chars(out, out + size, value);
    size_t length = static_cast<size_t>(result.ptr - out);
    if (std::string_view(out, length).find_first_of(".e") == std::string_view::npos &&
        length + 2 <= size) {
        out[length++] = '.';
        out[length++] = '0';
    }
    return length;
}

template <typename Writer>
class TreeWriter {
  public:
    // quiet: the writing pass after the counting one, which logged already.
    TreeWriter(Writer& writer, bool quiet) : writer_(writer), quiet_(quiet) {}

    bool Write(const KTPValue& value, size_t depth) {
        using Kind = KTPValue::Kind;
        switch (value.kind()) {
            case Kind::kNull:
                return writer_.Null();
            case Kind::kBool:
                return writer_.Bool(value.boolValue());
            case Kind::kInt:
                return writer_.Int64(value.int64Value());
            case Kind::kUInt:
                return writer_.Uint64(value.uint64Value());
            case Kind::kFloat: {
                const double d = value.doubleValue();
                if (!std::isfinite(d)) return NonFinite();
                char text[32];
                const size_t length = FloatText(static_cast<float>(d), text, sizeof text);
                return writer_.RawValue(text, length, rapidjson::kNumberType);
            }
            case Kind::kDouble: {
                const double d = value.doubleValue();
                if (!std::isfinite(d)) return NonFinite();
                return writer_.Double(d);
            }
            case Kind::kString: {
                const std::string& s = *value.string();
                if (!platform::text::IsValidUtf8(s) ||
                    !writer_.String(s.data(), static_cast<rapidjson::SizeType>(s.size()))) {
                    UMB_LOGW(kJSONTag, "a string is not valid UTF-8; nothing written");
                    return false;
                }
                return true;
            }
            case Kind::kArray: {
                if (!Deeper(depth)) return false;
                writer_.StartArray();
                for (const KTPValue& item : value.array()->items()) {
                    if (!Write(item, depth + 1)) return false;
                }
                return writer_.EndArray();
            }
            case Kind::kDictionary: {
                if (!Deeper(depth)) return false;
                writer_.StartObject();
                for (const auto& [key, member] : value.dictionary()->entries()) {
                    if (!platform::text::IsValidUtf8(key) ||
                        !writer_.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()))) {
                        UMB_LOGW(kJSONTag, "a key is not valid UTF-8; nothing written");
                        return false;
                    }
                    if (!Write(member, depth + 1)) return false;
                }
                return writer_.EndObject();
            }
        }
        return false;
    }

  private:
    bool NonFinite() {
        if (!quiet_) UMB_LOGW(kJSONTag, "a non-finite number is written as 0");
        return writer_.Int(0);
    }

    bool Deeper(size_t depth) {
        if (depth < kKTPJSONMaxDepth) return true;
        UMB_LOGW(kJSONTag, "the tree nests deeper than %zu levels; nothing written",
                 kKTPJSONMaxDepth);
        return false;
    }

    Writer& writer_;
    bool quiet_;
};

template <bool kPretty, typename Stream>
bool Serialise(const KTPValue& value, Stream& stream, bool quiet) {
    using Writer =
        std::conditional_t<kPretty, rapidjson::PrettyWriter<Stream>, rapidjson::Writer<Stream>>;
    Writer writer(stream);
    return TreeWriter<Writer>(writer, quiet).Write(value, 0);
}

template <bool kPretty>
bool SerialiseInto(const KTPValue& value, std::string& text) {
    CountingOutput counter;
    if (!Serialise<kPretty>(value, counter, false)) return false;
    text.resize(counter.count());
    FillingOutput filling(text);
    if (!Serialise<kPretty>(value, filling, true) || !filling.filled()) {
        UMB_LOGE(kJSONTag, "the text changed size between its two passes");
        text.clear();
        return false;
    }
    return true;
}

// The value's text, in place of the string's content. Strings are checked for UTF-8 before they
// are written (strict: no overlong forms, surrogates or code points beyond U+10FFFF).
bool SerialiseTo(const KTPValue& value, bool pretty, std::string& text) {
    return pretty ? SerialiseInto<true>(value, text) : SerialiseInto<false>(value, text);
}

// Parses one value from the stream; `trailing` answers the offset of the first byte after the
// value that is not white space, if any.
template <typename Stream, typename Trailing>
std::optional<KTPValue> ParseStream(Stream& stream, Trailing trailing) {
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag |
                                rapidjson::kParseNumbersAsStringsFlag |
                                rapidjson::kParseStopWhenDoneFlag;
    TreeBuilder builder;
    rapidjson::Reader reader;
    const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
    if (builder.tooDeep()) {
        UMB_LOGW(kJSONTag, "JSON nests deeper than %zu levels", kKTPJSONMaxDepth);
        return std::nullopt;
    }
    if (builder.tooLarge()) {
        UMB_LOGW(kJSONTag, "JSON holds a number beyond the double range");
        return std::nullopt;
    }
    if (builder.badText()) {
        UMB_LOGW(kJSONTag, "JSON holds a string that is no UTF-8 text (or a lone surrogate)");
        return std::nullopt;
    }
    if (result.IsError()) {
        UMB_LOGW(kJSONTag, "JSON does not parse at %zu: %s", result.Offset(),
                 rapidjson::GetParseError_En(result.Code()));
        return std::nullopt;
    }
    if (const std::optional<size_t> at = trailing()) {
        UMB_LOGW(kJSONTag, "JSON has text after its value at %zu", *at);
        return std::nullopt;
    }
    return builder.take();
}

// A regular file read in chunks for the parser, so that its text is never held whole. Peek
// answers NUL at the end, as a NUL byte in the text would (both fail the parse inside a value);
// AtEnd tells them apart. Reading stops, as too large, past maxBytes (a file that grows); a read
// error ends the text and marks the stream failed. A UTF-8 byte order mark is skipped.
class FileChunkStream {
  public:
    using Ch = char;

    FileChunkStream(int fd, uint64_t maxBytes) : fd_(fd), maxBytes_(maxBytes), buffer_(kChunk + 1) {
        current_ = end_ = buffer_.data();
        *end_ = '\0';
        Fill();
        if (end_ - current_ >= 3 && static_cast<unsigned char>(current_[0]) == 0xEF &&
            static_cast<unsigned char>(current_[1]) == 0xBB &&
            static_cast<unsigned char>(current_[2]) == 0xBF) {
            for (int i = 0; i < 3; ++i) Take();
        }
    }

    // The buffer ends in a NUL sentinel, which Peek answers at the end.
    Ch Peek() const { return *current_; }
    Ch Take() {
        const Ch c = *current_;
        if (current_ != end_ && ++current_ == end_) Fill();
        return c;
    }
    size_t Tell() const { return consumed_ + static_cast<size_t>(current_ - buffer_.data()); }
    bool AtEnd() const { return current_ == end_; }
    bool tooLarge() const { return tooLarge_; }
    bool failed() const { return failed_; }

    // JSON white space skipped a chunk at a time.
    void SkipWhitespace() {
        for (;;) {
            while (current_ != end_ && (*current_ == ' ' || *current_ == '\n' ||
                                        *current_ == '\r' || *current_ == '\t'))
                ++current_;
            if (current_ != end_ || done_) return;
            Fill();
        }
    }

    // Writing is not supported (no in-situ parsing).
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    size_t PutEnd(Ch*) { return 0; }

  private:
    static constexpr size_t kChunk = size_t{1} << 16;

    // The next chunk in place of the consumed one; at the end (or on a failure) an empty buffer.
    void Fill() {
        consumed_ += static_cast<size_t>(end_ - buffer_.data());
        current_ = end_ = buffer_.data();
        *end_ = '\0';
        if (done_) return;
        for (;;) {
            const ssize_t n = read(fd_, buffer_.data(), kChunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed_ = true;
            if (n <= 0) {
                done_ = true;
                return;
            }
            read_ += static_cast<uint64_t>(n);
            if (read_ > maxBytes_) {
                tooLarge_ = done_ = true;
                return;
            }
            end_ = buffer_.data() + n;
            *end_ = '\0';
            return;
        }
    }

    int fd_;
    uint64_t maxBytes_;
    std::vector<char> buffer_;
    char* current_ = nullptr;
    char* end_ = nullptr;
    size_t consumed_ = 0;
    uint64_t read_ = 0;
    bool done_ = false;
    bool tooLarge_ = false;
    bool failed_ = false;
};

// Found by the reader through argument-dependent lookup, in place of its byte-by-byte loop.
[[maybe_unused]] void SkipWhitespace(FileChunkStream& stream) {
    stream.SkipWhitespace();
}

}  // namespace

std::optional<KTPValue> KTPJSONParse(std::string_view text) {
    // The input may hold NUL bytes; the stream knows its end from the size.
    rapidjson::MemoryStream memory(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
    return ParseStream(stream, [&stream, &text]() -> std::optional<size_t> {
        // Only white space may follow the value.
        for (size_t i = stream.Tell(); i < text.size(); ++i) {
            const char c = text[i];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return i;
        }
        return std::nullopt;
    });
}

KTPJSONFileRead KTPJSONParseFile(const std::string& path, uint64_t maxBytes) {
    KTPJSONFileRead read;
    const avbase::util::UniqueFd fd = avbase::util::OpenRegularFile(path);
    if (!fd) return read;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return read;
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        read.status = KTPJSONFileRead::Status::kTooLarge;
        return read;
    }
    FileChunkStream stream(fd.get(), maxBytes);
    read.value = ParseStream(stream, [&stream]() -> std::optional<size_t> {
        while (!stream.AtEnd()) {
            const size_t at = stream.Tell();
            const char c = stream.Take();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return at;
        }
        return std::nullopt;
    });
    if (stream.tooLarge()) {
        read.value.reset();
        read.status = KTPJSONFileRead::Status::kTooLarge;
    } else if (stream.failed()) {
        read.value.reset();
        read.status = KTPJSONFileRead::Status::kNotOpened;
    } else {
        read.status = read.value ? KTPJSONFileRead::Status::kOk : KTPJSONFileRead::Status::kNotJSON;
    }
    return read;
}

std::optional<std::string> KTPJSONString(const KTPValue& value, bool pretty) {
    std::optional<std::string> text(std::in_place);
    if (!SerialiseTo(value, pretty, *text)) return std::nullopt;
    return text;
}

std::shared_ptr<KTPDictionary> KTPJSONReadDictionaryFile(const std::string& path) {
    KTPJSONFileRead read = KTPJSONParseFile(path, kKTPJSONMaxFileBytes);
    if (read.status == KTPJSONFileRead::Status::kNotOpened ||
        read.status == KTPJSONFileRead::Status::kTooLarge) {
        UMB_LOGW(kJSONTag, "cannot read %s", path.c_str());
        return nullptr;
    }
    if (!read.value) {
        UMB_LOGW(kJSONTag, "%s is not JSON", path.c_str());
        return nullptr;
    }
    std::shared_ptr<KTPDictionary> dictionary = read.value->dictionary();
    if (!dictionary) UMB_LOGW(kJSONTag, "the top level of %s is not an object", path.c_str());
    return dictionary;
}

KTPJSONWrite KTPJSONWriteFileLimited(const KTPValue& value, const std::string& path, bool pretty,
                                     uint64_t maxBytes) {
    KTPJSONWrite result;
    CountingOutput counter;
    const bool counted =
        pretty ? Serialise<true>(value, counter, false) : Serialise<false>(value, counter, false);
    result.bytes = counter.count();
    if (!counted) {
        result.status = KTPJSONWrite::Status::kNoJSONForm;
        UMB_LOGE(kJSONTag, "%s not written: the tree has no JSON form", path.c_str());
        return result;
    }
    if (result.bytes > maxBytes) {
        result.status = KTPJSONWrite::Status::kTooLarge;
        UMB_LOGE(kJSONTag, "%s not written: its text takes %zu bytes, above %llu", path.c_str(),
                 result.bytes, static_cast<unsigned long long>(maxBytes));
        return result;
    }
    const bool written = avbase::util::WriteFileWith(path, [&](int fd) {
        DescriptorOutput output(fd);
        const bool ok =
            pretty ? Serialise<true>(value, output, true) : Serialise<false>(value, output, true);
        output.Flush();
        return ok && output.ok() && output.count() == result.bytes;
    });
    if (!written) {
        result.status = KTPJSONWrite::Status::kWriteFailed;
        UMB_LOGE(kJSONTag, "%s not written", path.c_str());
        return result;
    }
    result.status = KTPJSONWrite::Status::kWritten;
    return result;
}

bool KTPJSONWriteFile(const KTPValue& value, const std::string& path, bool pretty) {
    return KTPJSONWriteFileLimited(value, path, pretty, UINT64_MAX).status ==
           KTPJSONWrite::Status::kWritten;
}

}  // namespace zanfo

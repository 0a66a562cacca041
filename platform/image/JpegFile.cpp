/*
 * Compresses RGBA rows with libjpeg into memory and touches the disk only once the whole JPEG
 * exists. Fatal libjpeg errors longjmp to the setjmp in JpegCompressInto, so its caller owns the
 * buffers and destroys the compressor on success and failure alike. The finished bytes go to a new
 * temporary file that is synced, closed and renamed over the target. A step name and errno carry
 * the cause of a failed write up to the log line.
 */
#include "platform/image/JpegFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// jpeglib.h needs the standard types declared first.
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <random>

#include <jpeglib.h>
// After jpeglib.h: the message codes.
#include <jerror.h>

#include "platform/SystemLog.h"
#include "platform/WriteAll.h"

namespace platform {
namespace {

constexpr const char* kJpegLogTag = "jpeg";

// Fatal libjpeg errors jump back to the set-up point in JpegCompressInto with the message kept.
struct JpegWriteErrors {
    // Must stay the first member: the handlers get a pointer to it and cast it back to the whole
    // struct.
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
};

// libjpeg does not expect this handler to return. The text is formatted before the jump because
// the caller logs it after the compressor has been destroyed.
void JpegWriteFail(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegWriteErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Replaces libjpeg's default, which prints to stderr.
void JpegWriteQuiet(j_common_ptr) {}

// A destination that appends the compressed bytes to a vector, a chunk at a time.
struct JpegVectorDestination {
    // First member for the same reason as in JpegWriteErrors: info->dest is cast back to this
    // struct.
    jpeg_destination_mgr base;
    std::vector<uint8_t>* out = nullptr;
    JOCTET chunk[1 << 16];
};

// Running out of memory becomes a return value here, because a bad_alloc must not unwind through
// libjpeg's C frames. The callers raise it as a libjpeg error instead.
bool JpegAppendChunk(JpegVectorDestination* dest, size_t count) {
    try {
        dest->out->insert(dest->out->end(), dest->chunk, dest->chunk + count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void JpegInitDestination(j_compress_ptr info) {
    auto* dest = reinterpret_cast<JpegVectorDestination*>(info->dest);
    dest->base.next_output_byte = dest->chunk;
    dest->base.free_in_buffer = sizeof(dest->chunk);
}

boolean JpegEmptyOutputBuffer(j_compress_ptr info) {
    auto* dest = reinterpret_cast<JpegVectorDestination*>(info->dest);
    // libjpeg asks only when the whole chunk is full.
    if (!JpegAppendChunk(dest, sizeof(dest->chunk))) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    // Hands the chunk back as empty. TRUE tells libjpeg to carry on; FALSE would ask it to
    // suspend.
    JpegInitDestination(info);
    return TRUE;
}

// Flushes the last, partly filled chunk: with 100 of the 65536 bytes still free, 65436 are
// appended.
void JpegTermDestination(j_compress_ptr info) {
    auto* dest = reinterpret_cast<JpegVectorDestination*>(info->dest);
    if (!JpegAppendChunk(dest, sizeof(dest->chunk) - dest->base.free_in_buffer)) {
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    }
}

// Only libjpeg calls and trivially destructible locals: a failure longjmps back to the setjmp.
// `info` comes zeroed with its error manager set, so that destroying it is safe whatever failed.
bool JpegCompressInto(jpeg_compress_struct* info, JpegWriteErrors* errors,
                      jpeg_destination_mgr* dest, size_t width, size_t height, const uint8_t* rgba,
                      size_t stride, int quality) {
    // Returns 0 when first called and non-zero when JpegWriteFail jumps back, so this one line
    // handles failures from all the calls below.
    if (setjmp(errors->jump)) return false;
    jpeg_create_compress(info);
    // Set after jpeg_create_compress, which clears the struct apart from its error manager and
    // client data.
    info->dest = dest;
    info->image_width = static_cast<JDIMENSION>(width);
    info->image_height = static_cast<JDIMENSION>(height);
    info->input_components = 4;
    // Has to come before jpeg_set_defaults, which chooses the JPEG's own colour space from it. The
    // fourth byte of each pixel is ignored.
    info->in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(info);  // YCbCr, 4:2:0, standard Huffman tables
    // TRUE keeps the quantisation values within 255, as baseline JPEG requires at low qualities.
    jpeg_set_quality(info, quality, TRUE);
    jpeg_start_compress(info, TRUE);
    while (info->next_scanline < info->image_height) {
        // jpeg_write_scanlines advances next_scanline, which thus serves as loop counter and row
        // index. libjpeg only reads the row; the cast just satisfies its non-const type.
        JSAMPROW row = const_cast<JSAMPROW>(rgba + size_t(info->next_scanline) * stride);
        jpeg_write_scanlines(info, &row, 1);
    }
    jpeg_finish_compress(info);
    return true;
}

// Owns one descriptor and closes it once, either in Close, where the result can be checked, or in
// the destructor.
class JpegFd {
  public:
    explicit JpegFd(int fd) : fd_(fd) {}
    ~JpegFd() {
        if (fd_ >= 0) close(fd_);
    }
    JpegFd(const JpegFd&) = delete;
    JpegFd& operator=(const JpegFd&) = delete;
    int get() const { return fd_; }
    // Closes now; false when close reports an error (a delayed write failure).
    bool Close() {
        // Cleared before closing, so the destructor cannot close the number again after another
        // thread has been given it.
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }

  private:
    int fd_;
};

// A hidden name beside the target that O_EXCL makes ours.
std::string JpegTemporaryName(const std::string& path) {
    static std::atomic<uint64_t> counter{0};
    thread_local std::mt19937_64 engine{std::random_device{}() ^ (uint64_t(getpid()) << 32)};
    const size_t slash = path.rfind('/');
    // Same folder as the target, because rename works only within one file system. The slash is
    // kept, so a bare file name gives an empty folder and stays relative.
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The suffix takes 20 characters and a terminator. With the leading dot and at most 200 bytes
    // of the base, the name is at most 221 bytes long.
    char suffix[24];
    std::snprintf(suffix, sizeof(suffix), ".tmp%016llx",
                  static_cast<unsigned long long>(engine() ^ counter.fetch_add(1)));
    // Cut so that the temporary name stays within the file system's name limit.
    return folder + "." + base.substr(0, 200) + suffix;
}

// Writes `bytes` to a temporary file beside `path`, syncs it and renames it over `path`. On
// failure the temporary file is removed and errno describes the failed step in *step.
bool JpegReplaceFile(const std::string& path, const std::vector<uint8_t>& bytes,
                     const char** step) {
    // lstat looks at the link itself, so a symbolic link does not count as a regular file and its
    // target's mode is not copied.
    struct stat old {};
    const bool exists = lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    std::string temp;
    int fd = -1;
    // Only a name collision is worth another try with a new name; any other error ends the loop at
    // once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = JpegTemporaryName(path);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *step = "create a temporary file";
        return false;
    }
    JpegFd file(fd);
    bool ok = true;
    // The mode passed to open is cut by the umask, so the old bits are set explicitly, before any
    // data is written.
    if (exists && fchmod(file.get(), old.st_mode & 07777) != 0) {
        *step = "keep the old permissions";
        ok = false;
    } else if (!WriteAll(file.get(), bytes.data(), bytes.size())) {
        *step = "write";
        ok = false;
    } else if (fsync(file.get()) != 0) {
        *step = "sync";
        ok = false;
    }
    // Close stands left of the && and so runs even after a failed step; its own error is reported
    // only when the earlier steps succeeded.
    if (!file.Close() && ok) {
        *step = "close";
        ok = false;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        *step = "rename into place";
        ok = false;
    }
    if (!ok) {
        // unlink may overwrite errno, which the caller still needs for its log line.
        const int saved = errno;
        unlink(temp.c_str());
        errno = saved;
    }
    return ok;
}

}  // namespace

const char* JpegWriteStatusText(JpegWriteStatus status) {
    switch (status) {
        case JpegWriteStatus::kOk:
            return "ok";
        case JpegWriteStatus::kBadImage:
            return "bad image";
        case JpegWriteStatus::kBadQuality:
            return "bad quality";
        case JpegWriteStatus::kEncodeFailed:
            return "encode failed";
        case JpegWriteStatus::kWriteFailed:
            return "write failed";
    }
    // Reached only by a value that is none of the enumerators.
    return "unknown";
}

int JpegLibraryQuality(double quality) {
    // NaN fails both comparisons below and would reach lround, so it is caught first.
    if (std::isnan(quality)) return -1;
    if (quality >= 1.0) return 100;
    if (quality <= 0.0) return 1;
    const long q = std::lround(quality * 100.0);
    // 0.004 rounds to 0, below libjpeg's range, and is lifted to 1.
    return q < 1 ? 1 : static_cast<int>(q);
}

JpegWriteStatus EncodeJpegRgba(size_t width, size_t height, const uint8_t* rgba, size_t stride,
                               double quality, std::vector<uint8_t>* jpeg) {
    // The side limits are tested before width * 4 is formed, so the product cannot overflow.
    if (!rgba || !jpeg || width == 0 || height == 0 || width > JPEG_MAX_DIMENSION ||
        height > JPEG_MAX_DIMENSION || stride < width * 4) {
        PLATFORM_LOG(kError, kJpegLogTag, "jpeg: refused a %zux%zu image, stride %zu%s", width,
                     height, stride, rgba ? "" : ", no pixels");
        return JpegWriteStatus::kBadImage;
    }
    const int library_quality = JpegLibraryQuality(quality);
    if (library_quality < 0) {
        PLATFORM_LOG(kError, kJpegLogTag, "jpeg: refused quality %f", quality);
        return JpegWriteStatus::kBadQuality;
    }
    // Collected in a local and moved out only on success, which keeps *jpeg untouched on failure.
    std::vector<uint8_t> out;
    auto dest = std::make_unique<JpegVectorDestination>();  // the chunk is too big for the stack
    dest->out = &out;
    dest->base.init_destination = JpegInitDestination;
    dest->base.empty_output_buffer = JpegEmptyOutputBuffer;
    dest->base.term_destination = JpegTermDestination;

    jpeg_compress_struct info{};
    JpegWriteErrors errors;
    // Fills in the default handlers, so the two overrides must follow it.
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = JpegWriteFail;
    errors.base.output_message = JpegWriteQuiet;
    const bool ok =
        JpegCompressInto(&info, &errors, &dest->base, width, height, rgba, stride, library_quality);
    // Runs after success and failure alike, while `errors` and `dest`, which `info` points to, are
    // still alive.
    jpeg_destroy_compress(&info);
    if (!ok) {
        PLATFORM_LOG(kError, kJpegLogTag, "jpeg: encoding %zux%zu failed: %s", width, height,
                     errors.message);
        return JpegWriteStatus::kEncodeFailed;
    }
    *jpeg = std::move(out);
    return JpegWriteStatus::kOk;
}

JpegWriteStatus WriteJpegRgba(const std::string& path, size_t width, size_t height,
                              const uint8_t* rgba, size_t stride, double quality) {
    if (path.empty()) {
        PLATFORM_LOG(kError, kJpegLogTag, "jpeg: refused an empty path");
        return JpegWriteStatus::kWriteFailed;
    }
    std::vector<uint8_t> bytes;
    // A refusal or encoding failure has already been logged, so its status is passed on without a
    // second line.
    const JpegWriteStatus status = EncodeJpegRgba(width, height, rgba, stride, quality, &bytes);
    if (status != JpegWriteStatus::kOk) return status;
    const char* step = "";
    if (!JpegReplaceFile(path, bytes, &step)) {
        PLATFORM_LOG(kError, kJpegLogTag, "jpeg: cannot write %s: %s failed: %s", path.c_str(),
                     step, std::strerror(errno));
        return JpegWriteStatus::kWriteFailed;
    }
    return JpegWriteStatus::kOk;
}

}  // namespace platform

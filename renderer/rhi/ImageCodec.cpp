#include "renderer/rhi/ImageCodec.h"

#include <png.h>
#include <sys/stat.h>
// jpeglib.h needs the standard types declared first.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>

#include <jpeglib.h>
// After jpeglib.h: the message codes.
#include <jerror.h>

#include "renderer/rhi/RhiLog.h"

namespace tolm::detail {
namespace {

constexpr const char* kImageCodecLogFile = "image_codec";

bool SizeAcceptable(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide;
}

// Declared sizes no input of this many bytes can hold, refused before anything is allocated.
// A Huffman-coded JPEG spends at least one bit on each 8 x 8 block of some component that
// covers at least a quarter of the rows or columns: at most 2048 pixels per byte. Deflate
// expands a byte to at most 1032: PNG's filtered rows (a filter byte each) are bounded by that.
constexpr uint64_t kMaxJpegPixelsPerByte = 2048;
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr uint64_t kContainerSlack = 1024;  // headers, chunk framing, a tiny picture's overhead

bool JpegSizePlausible(uint64_t width, uint64_t height, size_t size) {
    return width * height <= kMaxJpegPixelsPerByte * (uint64_t(size) + kContainerSlack / 8);
}

bool PngSizePlausible(uint64_t rowBytes, uint64_t height, size_t size) {
    return (rowBytes + 1) * height <= kMaxDeflateRatio * (uint64_t(size) + kContainerSlack);
}

// A progressive or multi-scan JPEG keeps every block's coefficients until its last scan, up to
// 6 bytes a pixel beside the picture, and its end-of-band runs cover 32767 blocks in two bytes:
// the bytes bound above does not limit them. libjpeg refuses buffers above this instead.
constexpr long kMaxJpegCoefficientBytes = 256L << 20;
// Scans of one picture: each one passes over every block of its components.
constexpr int kMaxJpegScans = 100;
// Ancillary PNG chunks libpng may keep in memory, and the bytes of one chunk (libpng's default).
constexpr png_uint_32 kMaxPngKeptChunks = 64;
constexpr png_alloc_size_t kMaxPngChunkBytes = 8000000;

// libjpeg reports fatal errors through this manager: the decoder jumps back to its set-up point.
struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool truncated = false;  // the data ended before the picture did
    bool tooManyScans = false;
};

void JpegFail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
}

void JpegQuiet(j_common_ptr) {}

// Called between scans (and rows): ends the decoding of a picture with too many scans.
void JpegProgress(j_common_ptr info) {
    auto* decoder = reinterpret_cast<j_decompress_ptr>(info);
    if (decoder->input_scan_number > kMaxJpegScans) {
        reinterpret_cast<JpegErrorManager*>(info->err)->tooManyScans = true;
        JpegFail(info);
    }
}

// Warnings are quiet, except missing data: libjpeg would fill the rest of the picture with grey
// and call it decoded. A file that ends early, or whose scan is cut by a marker, is refused.
void JpegMessage(j_common_ptr info, int level) {
    const int code = info->err->msg_code;
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) {
        reinterpret_cast<JpegErrorManager*>(info->err)->truncated = true;
        JpegFail(info);
    }
}

// The decoding steps that may jump back; no object with a destructor lives in this frame.
bool DecodeJpegInto(jpeg_decompress_struct* info, JpegErrorManager* errors, const uint8_t* bytes,
                    size_t size, std::vector<uint8_t>* pixels) {
    if (setjmp(errors->jump)) return false;
    jpeg_mem_src(info, bytes, static_cast<unsigned long>(size));
    if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) return false;
    if (info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK) return false;
    if (!SizeAcceptable(info->image_width, info->image_height)) return false;
    if (!JpegSizePlausible(info->image_width, info->image_height, size)) {
        RHI_LOG(kImageCodecLogFile, kLogWarning, "image refused: JPEG of %ux%u in %zu bytes",
                info->image_width, info->image_height, size);
        return false;
    }
    // Whole-image buffers above the limit need a backing store, which this libjpeg lacks: the
    // start fails before they are allocated.
    info->mem->max_memory_to_use = kMaxJpegCoefficientBytes;
    info->out_color_space = JCS_EXT_RGBA;
    info->dct_method = JDCT_ISLOW;
    // Subsampled chroma is repeated, not interpolated: the pixels ffmpeg decodes the file to.
    info->do_fancy_upsampling = FALSE;
    jpeg_start_decompress(info);
    if (info->output_components != 4) return false;
    const size_t stride = size_t(info->output_width) * 4;
    // Sized by the caller's vector after the header: the memory belongs to the caller's frame.
    pixels->resize(stride * info->output_height);
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = pixels->data() + size_t(info->output_scanline) * stride;
        if (jpeg_read_scanlines(info, &row, 1) != 1) return false;
    }
    jpeg_finish_decompress(info);
    return true;
}

// PNG bytes in memory, read front to back.
struct PngSource {
    const uint8_t* bytes;
    size_t size;
    size_t offset;
};

void PngRead(png_structp png, png_bytep out, size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > source->size - source->offset) png_error(png, "truncated");
    std::memcpy(out, source->bytes + source->offset, length);
    source->offset += length;
}

// libpng reports fatal errors here: the decoder jumps back to its set-up point.
void PngFail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void PngQuiet(png_structp, png_const_charp) {}

// The decoding steps that may jump back; no object with a destructor lives in this frame.
// Every layout becomes 8-bit R, G, B, A: palettes and low bit depths are expanded, 16-bit samples
// keep their top 8 bits, grey is spread over the three colours, and a picture without alpha gets
// an opaque filler byte. No gamma or colour-space conversion is made.
bool DecodePngInto(png_structp png, png_infop info, size_t size, PlatformImage* image) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
    png_set_chunk_cache_max(png, kMaxPngKeptChunks);
    png_set_chunk_malloc_max(png, kMaxPngChunkBytes);
    // Only IHDR, PLTE, tRNS, IDAT and IEND change the pixels decoded: every other chunk is
    // skipped, texts and colour profiles included (libpng would keep their inflated copies).
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (!SizeAcceptable(width, height)) return false;
    if (!PngSizePlausible(png_get_rowbytes(png, info), height, size)) {
        RHI_LOG(kImageCodecLogFile, kLogWarning, "image refused: PNG of %ux%u in %zu bytes",
                unsigned(width), unsigned(height), size);
        return false;
    }
    const bool alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0 ||
                       png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t stride = size_t(width) * 4;
    if (png_get_rowbytes(png, info) != stride) return false;
    // Sized by the caller's image after the header: the memory belongs to the caller's frame.
    image->pixels.resize(stride * height);
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, image->pixels.data() + size_t(y) * stride, nullptr);
        }
    }
    png_read_end(png, nullptr);
    image->width = width;
    image->height = height;
    image->bytesPerPixel = 4;
    image->alpha = alpha ? ImageAlphaInfo::kLast : ImageAlphaInfo::kNoneSkipLast;
    return true;
}

}  // namespace

PlatformImageRef DecodePng(const uint8_t* bytes, size_t size) {
    if (!bytes || size < 8 || png_sig_cmp(bytes, 0, 8) != 0) return nullptr;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
    if (!png) return nullptr;
    png_infop info = png_create_info_struct(png);
    auto decoded = std::make_shared<PlatformImage>();
    PngSource source{bytes, size, 0};
    bool ok = false;
    if (info) {
        png_set_read_fn(png, &source, PngRead);
        try {
            ok = DecodePngInto(png, info, size, decoded.get());
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return ok ? decoded : nullptr;
}

PlatformImageRef DecodeJpeg(const uint8_t* bytes, size_t size) {
    if (!bytes || size < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8) return nullptr;
    auto decoded = std::make_shared<PlatformImage>();
    jpeg_decompress_struct info;
    JpegErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = JpegFail;
    errors.base.output_message = JpegQuiet;
    errors.base.emit_message = JpegMessage;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = JpegProgress;
    jpeg_create_decompress(&info);
    info.progress = &progress;
    bool ok = false;
    try {
        ok = DecodeJpegInto(&info, &errors, bytes, size, &decoded->pixels);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (errors.truncated) {
        RHI_LOG(kImageCodecLogFile, kLogWarning,
                "image refused: JPEG data ends before the picture (%zu bytes)", size);
    } else if (errors.tooManyScans) {
        RHI_LOG(kImageCodecLogFile, kLogWarning, "image refused: JPEG of more than %d scans",
                kMaxJpegScans);
    } else if (!ok && errors.base.msg_code == JERR_NO_BACKING_STORE) {
        RHI_LOG(kImageCodecLogFile, kLogWarning,
                "image refused: JPEG of %ux%u needs more than %ld MB of coefficients",
                info.image_width, info.image_height, kMaxJpegCoefficientBytes >> 20);
    }
    if (ok) {
        decoded->width = info.output_width;
        decoded->height = info.output_height;
        decoded->bytesPerPixel = 4;
        decoded->alpha = ImageAlphaInfo::kNoneSkipLast;
    }
    jpeg_destroy_decompress(&info);
    return ok ? decoded : nullptr;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
    // Regular files only (a directory opens but has no size), and none larger than an encoded
    // picture of the largest accepted size could sensibly be.
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        uint64_t(info.st_size) > kMaxImageFileBytes) {
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    try {
        bytes->resize(size_t(info.st_size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (bytes->empty()) return true;
    file.read(reinterpret_cast<char*>(bytes->data()), std::streamsize(bytes->size()));
    return file.gcount() == std::streamsize(bytes->size());
}

}  // namespace tolm::detail

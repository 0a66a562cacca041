/*
 * Creates, fills, samples and reads back 2D textures in GL. Create or CreateDeferred takes a
 * descriptor; the deferred form puts off the GL storage until something asks for the name, binds,
 * updates or reads the texture. Uploads go through an unpack plan that tells GL how the source
 * rows are spaced. Reading back borrows the device's shared framebuffer and either waits for the
 * pixels or alternates between two pack buffers. Wrapped names belong to someone else and are not
 * deleted here.
 */
#include "renderer/rhi/GLTexture2D.h"

#include <cstring>

#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLFramebuffer.h"
#include "renderer/rhi/Image.h"
#include "renderer/rhi/PixelFormatInfo.h"
#include "renderer/rhi/RhiLog.h"

namespace tolm {
namespace {
constexpr const char* kGlTextureLogFile = "gl_texture";

// Rounds up to the next multiple: 10 with 4 gives 12, and 12 stays 12. The multiple must not be 0.
uint32_t RoundUp(uint32_t value, uint32_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// 0 is nearest and any other value is linear; mipmap filters are never chosen.
uint32_t GLFilter(uint8_t filter) {
    return filter == 0 ? GL_NEAREST : GL_LINEAR;
}

// Values other than 1 and 2 mean repeat.
uint32_t GLWrap(uint8_t wrap) {
    if (wrap == 1) return GL_CLAMP_TO_EDGE;
    if (wrap == 2) return 0x812D;  // GL_CLAMP_TO_BORDER
    return GL_REPEAT;
}

// The format of `d` when GL can take it with its row stride, else null (logged).
const PixelFormatInfo* CheckedFormat(const TextureDescriptor& d) {
    const PixelFormatInfo* info = GetPixelFormatInfo(d.format);
    if (!info) {
        RHI_LOG(kGlTextureLogFile, kLogWarning, "unsupported texture format %d", int(d.format));
        return nullptr;
    }
    // Five pixels of 24 bits make a tight row of 15 bytes. A stride of 0 means that the rows are
    // tight, and compressed formats are exempt because their data is laid out in blocks and not in
    // pixel rows.
    const uint32_t tightRow = info->bitsPerPixel * d.width / 8;
    if (d.rowStride != 0 && !info->compressed && d.rowStride < tightRow) {
        RHI_LOG(kGlTextureLogFile, kLogWarning,
                "row stride %u below the %u bytes of a row of format %d", d.rowStride, tightRow,
                int(d.format));
        return nullptr;
    }
    return info;
}

// How the rows of a source with `stride` bytes between rows reach GL: a row length and an
// alignment when those express the stride exactly, else one upload per row.
struct UnpackPlan {
    uint32_t alignment = 1;
    uint32_t rowLength = 0;    // GL_UNPACK_ROW_LENGTH in pixels; 0 = the upload width
    uint32_t uploadWidth = 0;  // pixels per uploaded row
    bool rowByRow = false;
};

// Picks the unpack settings for a source. Take 32-bit pixels, width 5 and stride 24: with ES 3 the
// row length becomes 6 pixels, while without it the tight 20 bytes rounded up to 8 give 24, so
// alignment 8 is enough. With stride 32 no alignment fits, and without ES 3 the upload becomes 8
// pixels wide.
UnpackPlan PlanUnpack(const PixelFormatInfo& info, uint32_t width, uint32_t stride, bool gles3) {
    UnpackPlan plan;
    const uint32_t tightRow = info.bitsPerPixel * width / 8;
    const uint32_t row = stride != 0 ? stride : tightRow;
    plan.alignment = RowAlignment(row);
    plan.uploadWidth = width;
    // Tight or compressed data has no gaps between rows to describe, so the alignment alone will
    // do.
    if (stride == 0 || info.compressed) return plan;
    const uint32_t bytesPerPixel = info.bitsPerPixel / 8;
    const uint32_t stridePixels = stride * 8 / info.bitsPerPixel;
    if (gles3) {
        plan.rowLength = stridePixels;
    } else if (stridePixels > width) {
        if (RoundUp(tightRow, 8) == stride) {
            plan.alignment = 8;
        } else if (RoundUp(tightRow, 4) == stride) {
            plan.alignment = 4;
        } else if (RoundUp(tightRow, 2) == stride) {
            plan.alignment = 2;
        } else {
            plan.uploadWidth = stridePixels;  // spare bytes become extra columns
        }
    }
    // GL steps from row to row by the row's bytes rounded up to the alignment; when that is not
    // the stride, rows go up one at a time.
    const uint32_t glRowPixels = plan.rowLength != 0 ? plan.rowLength : plan.uploadWidth;
    // With 24-bit pixels, width 5 and stride 17, the stride holds 5 whole pixels, or 15 bytes.
    // Alignments of 1, 2, 4 and 8 step by 15 or 16 bytes and never 17, so this source goes row by
    // row.
    if (RoundUp(glRowPixels * bytesPerPixel, plan.alignment) != stride) {
        plan = UnpackPlan{1, 0, width, true};
    }
    return plan;
}

}  // namespace

TOLM_DEFINE_TYPE(GLTexture2D, "GLTexture2D", ::tolm::RootTypeInfo())

GLTexture2D::GLTexture2D(GLDevice* device) : device_(device) {}

GLTexture2D::~GLTexture2D() {
    // The two pack buffers are generated together, so the first name stands for both.
    if (packBuffers_[0] != 0) TOLM_GL(glDeleteBuffers, 2, packBuffers_);
    DeleteTexture();
}

// A deferred texture counts as valid although it has no storage yet, so callers need not know the
// difference.
bool GLTexture2D::IsValid() const {
    if (deferred_) return descriptor_ != nullptr;
    return name_ != 0 && name_ != kNoName && descriptor_;
}

uint32_t GLTexture2D::GetName() const {
    // Storage is part of what the name promises: a deferred texture makes it now.
    if (deferred_) const_cast<GLTexture2D*>(this)->MakeDeferredStorage();
    return name_;
}

void GLTexture2D::MakeDeferredStorage() {
    if (!deferred_) return;
    // Create binds the texture, and Bind comes back to this method; with the flag already cleared,
    // that inner call returns at once. A Create that fails is therefore not tried again.
    deferred_ = false;
    GLint active = GL_TEXTURE0;
    TOLM_GL(glGetIntegerv, GL_ACTIVE_TEXTURE, &active);
    // GL reports the binding of the active unit, so unit 0 must be active before the query to
    // learn what Create will displace.
    ActivateUnit(0);
    GLint bound = 0;
    TOLM_GL(glGetIntegerv, GL_TEXTURE_BINDING_2D, &bound);
    // A separate reference, because Create assigns descriptor_ and its parameter should not be
    // that same member.
    const Ref<TextureDescriptor> descriptor = descriptor_;
    Create(descriptor, nullptr);
    // Create binds on unit 0: whatever the caller had bound there and active stays so.
    TOLM_GL(glBindTexture, GL_TEXTURE_2D, GLuint(bound));
    ActivateUnit(uint32_t(active - GL_TEXTURE0));
}

bool GLTexture2D::CreateDeferred(const Ref<TextureDescriptor>& descriptor) {
    // The old texture goes first, since deciding whether there is a name to delete depends on the
    // old descriptor.
    DeleteTexture();
    descriptor_ = descriptor;
    deferred_ = false;
    if (!descriptor_) return false;
    // The format is checked now, so an unusable descriptor fails here and not at the first use.
    if (!CheckedFormat(*descriptor_)) return false;
    const TextureDescriptor& d = *descriptor_;
    region_ = TextureRegion{0, 0, 0, d.width, d.height, d.depth};
    external_ = false;
    deferred_ = true;
    return true;
}

void GLTexture2D::SetPixelStore(uint32_t parameter, uint32_t value) {
    // Going through the state manager keeps its cache in step with GL. A texture without a device
    // has no manager and calls GL itself.
    if (device_) {
        device_->GetStateManager().SetPixelStore(parameter, value);
    } else {
        TOLM_GL(glPixelStorei, parameter, GLint(value));
    }
}

void GLTexture2D::ActivateUnit(uint32_t unit) {
    if (device_) {
        device_->GetStateManager().ActiveTexture(unit);
    } else {
        TOLM_GL(glActiveTexture, GL_TEXTURE0 + unit);
    }
}

// Leaves the given unit active with this texture bound to it; the previous binding is not
// restored. Create and ApplySampler rely on that.
void GLTexture2D::Bind(uint32_t unit) {
    MakeDeferredStorage();
    if (!IsValid()) {
        RHI_ASSERT_LOG(kGlTextureLogFile, "invaild texture id");
        return;
    }
    ActivateUnit(unit);
    TOLM_GL(glBindTexture, target_, name_);
}

void GLTexture2D::SetName(uint32_t name) {
    deferred_ = false;
    // Setting the current name again must not delete it.
    if (name == name_) return;
    DeleteTexture();
    name_ = name;
}

void GLTexture2D::DeleteTexture() {
    // Storage never made: nothing of GL's to delete.
    deferred_ = false;
    // An external texture is left alone and name_ keeps its value. For an owned one kNoName
    // replaces the name, so a second call finds nothing to delete.
    if (IsValid() && !external_) {
        TOLM_GL(glDeleteTextures, 1, &name_);
        name_ = kNoName;
    }
}

bool GLTexture2D::Wrap(uint32_t name, uint32_t target, uint32_t width, uint32_t height,
                       uint32_t depth) {
    deferred_ = false;
    name_ = name;
    target_ = target;
    // GL is not asked about the wrapped texture: size and depth are taken from the caller, and the
    // format is recorded as RGBA8888.
    descriptor_ = MakeRef<TextureDescriptor>(GetOwner(), kTextureFormatRGBA8888, width, height,
                                             depth, 0u, 0u);
    region_ = TextureRegion{0, 0, 0, width, height, depth};
    // Keeps the destructor, DeleteTexture and Create from deleting a name owned elsewhere.
    external_ = true;
    return true;
}

// Makes new storage under a new GL name and fills it from data, or leaves the content undefined
// when data is null. A missing descriptor or a rejected format returns before the old GL texture
// is touched, though descriptor_ has changed by then. Afterwards unit 0 is active with this
// texture bound.
bool GLTexture2D::Create(const Ref<TextureDescriptor>& descriptor, const void* data) {
    deferred_ = false;
    descriptor_ = descriptor;
    if (!descriptor_) return false;
    const PixelFormatInfo* info = CheckedFormat(*descriptor_);
    if (!info) return false;
    const TextureDescriptor& d = *descriptor_;
    region_ = TextureRegion{0, 0, 0, d.width, d.height, d.depth};
    const bool gles3 = device_ && device_->GetGlslVersion() > 299;
    const UnpackPlan plan = PlanUnpack(*info, d.width, d.rowStride, gles3);
    if (plan.rowLength != 0) SetPixelStore(GL_UNPACK_ROW_LENGTH, plan.rowLength);
    SetPixelStore(GL_UNPACK_ALIGNMENT, plan.alignment);

    // Must be tested before external_ is reset, or a wrapped name would be deleted.
    if (name_ != 0 && name_ != kNoName && !external_) TOLM_GL(glDeleteTextures, 1, &name_);
    external_ = false;
    TOLM_GL(glGenTextures, 1, &name_);
    Bind(0);
    // A texture of zero area gets a name and sampling parameters but no storage, and still counts
    // as created.
    if (uint64_t(d.width) * d.height > 0) {
        // Older errors are drained so that the one read after the upload belongs to it.
        gl::DrainErrors();
        const bool rowByRow = plan.rowByRow && data;
        // In the row-by-row case this call just allocates the storage, and the loop fills it.
        // Otherwise uploadWidth may exceed the descriptor's width, with the source's spare bytes
        // as extra columns.
        TOLM_GL(glTexImage2D, target_, 0, GLint(info->internalFormat), GLsizei(plan.uploadWidth),
                GLsizei(d.height), 0, info->format, info->type, rowByRow ? nullptr : data);
        if (rowByRow) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            for (uint32_t y = 0; y < d.height; ++y) {
                // With a stride of 17, row 2 starts at byte 34. The offset is computed as size_t
                // so that large images do not wrap at 32 bits.
                TOLM_GL(glTexSubImage2D, target_, 0, 0, GLint(y), GLsizei(d.width), 1, info->format,
                        info->type, bytes + size_t(y) * d.rowStride);
            }
        }
        // Row length is context-wide, and uploads whose plan has none do not set it, so a leftover
        // value would skew them.
        if (plan.rowLength != 0) SetPixelStore(GL_UNPACK_ROW_LENGTH, 0);
        const GLenum error = TOLM_GL(glGetError);
        if (error != GL_NO_ERROR) {
            RHI_LOG(kGlTextureLogFile, kLogWarning,
                    "glTexImage2D error 0x%x:[%s]\nformat %d alignment %d, width %d height %d "
                    "pixelBytes %p",
                    error, gl::GLEnumName(error), int(d.format), int(plan.alignment),
                    int(plan.uploadWidth), int(d.height), data);
            // A name without storage is no texture: drop it, so the texture reads as invalid.
            DeleteTexture();
            return false;
        }
    }
    // Just level 0 was uploaded, while GL's default minification filter expects mipmaps and would
    // leave the texture incomplete. Create has bound the texture already, so no bind is needed.
    ApplySampler(SamplerParams{}, false);
    return true;
}

bool GLTexture2D::InitFromImage(const Ref<Image>& image) {
    const uint8_t* pixels = image ? image->GetData() : nullptr;
    // Without pixels the texture stays as it was.
    if (!pixels) return false;
    Ref<TextureDescriptor> descriptor =
        MakeRef<TextureDescriptor>(GetOwner(), image->GetPixelFormat(), image->GetWidth(),
                                   image->GetHeight(), image->GetDepth(), 0u, 0u);
    return Create(descriptor, pixels);
}

// Overwrites part of the existing storage. The region must lie inside the texture, and data must
// be in the texture's own format; a rowStride of 0 means tight rows.
void GLTexture2D::ReplaceRegion(const TextureRect& region, const void* data, uint32_t rowStride) {
    MakeDeferredStorage();
    if (!IsValid() || !data) {
        RHI_ASSERT_LOG(kGlTextureLogFile, "ReplaceRegionWithBytes ERROR");
        return;
    }
    const PixelFormatInfo* info = GetPixelFormatInfo(descriptor_->format);
    if (!info) return;
    const uint32_t tightRow = info->bitsPerPixel * region.width / 8;
    if (rowStride != 0 && rowStride < tightRow) {
        RHI_LOG(kGlTextureLogFile, kLogWarning, "row stride %u below the %u bytes of a row",
                rowStride, tightRow);
        return;
    }
    // Binds on whichever unit is active and leaves the texture bound there.
    TOLM_GL(glBindTexture, target_, name_);
    UnpackPlan plan{RowAlignment(tightRow), 0, region.width, false};
    // A stride equal to the tight row needs no special plan.
    if (rowStride != 0 && rowStride != tightRow && !info->compressed) {
        const bool gles3 = device_ && device_->GetGlslVersion() > 299;
        plan = PlanUnpack(*info, region.width, rowStride, gles3);
        // An update cannot widen the texture, so spare columns go row by row instead.
        if (plan.uploadWidth != region.width) plan = UnpackPlan{1, 0, region.width, true};
    }
    if (plan.rowLength != 0) SetPixelStore(GL_UNPACK_ROW_LENGTH, plan.rowLength);
    SetPixelStore(GL_UNPACK_ALIGNMENT, plan.alignment);
    if (plan.rowByRow) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (uint32_t y = 0; y < region.height; ++y) {
            // For 32-bit pixels, width 5 and stride 32 without ES 3, the planner would widen the
            // upload to 8 pixels. Here 5 pixels are sent per row instead, with row 2 read from
            // byte 64.
            TOLM_GL(glTexSubImage2D, target_, 0, GLint(region.x), GLint(region.y + y),
                    GLsizei(region.width), 1, info->format, info->type,
                    bytes + size_t(y) * rowStride);
        }
    } else {
        TOLM_GL(glTexSubImage2D, target_, 0, GLint(region.x), GLint(region.y),
                GLsizei(region.width), GLsizei(region.height), info->format, info->type, data);
    }
    if (plan.rowLength != 0) SetPixelStore(GL_UNPACK_ROW_LENGTH, 0);
}

// Without bind, the texture must already be bound on the active unit, because GL applies
// parameters to the current binding.
void GLTexture2D::ApplySampler(const SamplerParams& params, bool bind) {
    if (bind) Bind(0);
    TOLM_GL(glTexParameteri, target_, GL_TEXTURE_MIN_FILTER, GLint(GLFilter(params.minFilter)));
    TOLM_GL(glTexParameteri, target_, GL_TEXTURE_MAG_FILTER, GLint(GLFilter(params.magFilter)));
    TOLM_GL(glTexParameteri, target_, GL_TEXTURE_WRAP_S, GLint(GLWrap(params.wrapS)));
    TOLM_GL(glTexParameteri, target_, GL_TEXTURE_WRAP_T, GLint(GLWrap(params.wrapT)));
}

// Reads a region as RGBA or BGRA bytes with tight rows. A synchronous call fills output before it
// returns. An asynchronous call starts a new read and hands out the one started by the call
// before, so the first returns kNotReady and later results lag one call behind.
ReadPixelsResult GLTexture2D::ReadPixels(void* output, size_t outputSize, bool synchronous,
                                         uint8_t format, const TextureRect& region) {
    MakeDeferredStorage();
    if ((format != kTextureFormatBGRA8888 && format != kTextureFormatRGBA8888) || !descriptor_ ||
        uint64_t(descriptor_->width) * descriptor_->height == 0 || !device_) {
        RHI_LOG(kGlTextureLogFile, kLogWarning, "ERROR GetBytes");
        return ReadPixelsResult::kFailed;
    }
    const PixelFormatInfo* info = GetPixelFormatInfo(format);
    if (!info) {
        RHI_LOG(kGlTextureLogFile, kLogWarning, "NOT SUPPORT FORMAT");
        return ReadPixelsResult::kFailed;
    }
    // A 4 x 2 region of 32-bit pixels needs 4 * 32 / 8 = 16 bytes per row and 32 in all. The size
    // follows the requested format, not the texture's.
    const size_t size = size_t(info->bitsPerPixel) * region.width / 8 * region.height;
    if (!output || outputSize < size || size == 0) {
        RHI_LOG(kGlTextureLogFile, kLogWarning,
                "ERROR GetBytes: output of %zu bytes for %zu bytes of pixels",
                output ? outputSize : size_t(0), size);
        return ReadPixelsResult::kFailed;
    }
    GLStateManager& state = device_->GetStateManager();
    // Buffers grow and do not shrink: a smaller read reuses them. Growing discards the pending
    // read, so that call cannot return kReady.
    if (!synchronous && (packBuffers_[0] == 0 || size > packCapacity_)) {
        // (Re)allocate both pack buffers at the size; whatever they held is gone.
        if (packBuffers_[0] == 0) TOLM_GL(glGenBuffers, 2, packBuffers_);
        for (uint32_t buffer : packBuffers_) {
            state.BindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
            TOLM_GL(glBufferData, GL_PIXEL_PACK_BUFFER, GLsizeiptr(size), nullptr, GL_STATIC_READ);
        }
        state.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        packCapacity_ = size;
        packFilled_[0] = packFilled_[1] = 0;
    }

    const Ref<GLFramebuffer>& framebuffer = device_->GetFramebuffer();
    state.PushFramebuffer(framebuffer.get());
    // Attached directly in GL, without the framebuffer object recording it; the recorded
    // attachment is restored at the end.
    TOLM_GL(glFramebufferTexture2D, GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target_, name_, 0);
    // The buffers swap roles: with packIndex_ 0, this read goes to buffer 1, output comes from
    // buffer 0, and packIndex_ becomes 1.
    const uint8_t readInto = packIndex_ ^ 1;
    if (!synchronous) state.BindBuffer(GL_PIXEL_PACK_BUFFER, packBuffers_[readInto]);
    // Alignment 1 keeps GL from padding rows, so the bytes written match the size computed above.
    state.SetPixelStore(GL_PACK_ALIGNMENT, 1);

    const GLenum status = TOLM_GL(glCheckFramebufferStatus, GL_FRAMEBUFFER);
    const bool complete = status == GL_FRAMEBUFFER_COMPLETE;
    ReadPixelsResult result = ReadPixelsResult::kFailed;
    if (!complete) {
        RHI_LOG(kGlTextureLogFile, kLogWarning,
                "ERROR GetBytes: glCheckFramebufferStatus(GL_FRAMEBUFFER):%d != "
                "GL_FRAMEBUFFER_COMPLETE",
                int(status));
    } else if (synchronous) {
        TOLM_GL(glReadPixels, GLint(region.x), GLint(region.y), GLsizei(region.width),
                GLsizei(region.height), info->format, info->type, output);
        result = ReadPixelsResult::kReady;
    } else {
        // With a pack buffer bound, the pointer is an offset into it, so null means its start and
        // the call need not wait for the pixels.
        TOLM_GL(glReadPixels, GLint(region.x), GLint(region.y), GLsizei(region.width),
                GLsizei(region.height), info->format, info->type, nullptr);
        packFilled_[readInto] = size;
        // Copy out the previous read, when the other buffer holds one of this size.
        result = ReadPixelsResult::kNotReady;
        if (packFilled_[packIndex_] == size) {
            state.BindBuffer(GL_PIXEL_PACK_BUFFER, packBuffers_[packIndex_]);
            // Mapping may wait for the GPU, but the previous call's read has had time to finish.
            void* mapped = TOLM_GL(glMapBufferRange, GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(size),
                                   GL_MAP_READ_BIT);
            if (mapped) {
                std::memcpy(output, mapped, size);
                TOLM_GL(glUnmapBuffer, GL_PIXEL_PACK_BUFFER);
                result = ReadPixelsResult::kReady;
            }
        }
        // Cleared whether or not the copy succeeded, so one read is not delivered twice. The
        // buffer filled by this call becomes the source for the next.
        packFilled_[packIndex_] = 0;
        packIndex_ = readInto;
    }
    // While a pack buffer stays bound, a synchronous glReadPixels would take its output pointer
    // for an offset.
    if (!synchronous) state.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);

    // The direct attach changed what the scratch framebuffer draws into: put its recorded colour
    // attachment back, so a render target that is being drawn keeps its texture.
    if (framebuffer->GetColorAttachment()) {
        framebuffer->InvalidateColorAttachment();
        framebuffer->ApplyAttachments();
    } else {
        // Nothing was recorded, so the colour attachment is emptied and the shared framebuffer
        // does not hold on to this texture.
        TOLM_GL(glFramebufferTexture2D, GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target_, 0, 0);
    }
    // Null skips the check of the top entry, which is the framebuffer pushed above.
    state.PopFramebuffer(nullptr);
    return result;
}

// Makes a bare GL name without device, descriptor or storage.
GLBareTexture2D::GLBareTexture2D() : GLTexture2D(nullptr) {
    // A fresh name is not a texture until it is bound, so bind it for the sampling parameters and
    // put the previous binding of the active unit back.
    GLint previous = 0;
    TOLM_GL(glGetIntegerv, GL_TEXTURE_BINDING_2D, &previous);
    TOLM_GL(glGenTextures, 1, &name_);
    TOLM_GL(glBindTexture, GL_TEXTURE_2D, name_);
    ApplySampler(SamplerParams{}, false);
    TOLM_GL(glBindTexture, GL_TEXTURE_2D, GLuint(previous));
}

// There is no descriptor here, so the base class's test would reject a usable name.
bool GLBareTexture2D::IsValid() const {
    return name_ != 0 && name_ != kNoName;
}

}  // namespace tolm

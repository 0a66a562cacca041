/*
 * Uploads vertex and index data into GL buffers, either through a mapping or with plain
 * glBufferData. Create makes the name and hands over to Upload, which can be called again with
 * another size. Binding goes through the device's state manager, so its record of the bound buffer
 * follows.
 */
#include "renderer/rhi/GLBuffer.h"

#include <cstring>

#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RhiLog.h"

namespace tolm {
namespace {
constexpr const char* kGlBufferLogFile = "gl_buffer";
}  // namespace

uint32_t GLUsageOf(uint32_t usage) {
    switch (usage) {
        case 1:
            return GL_DYNAMIC_DRAW;
        case 2:
            return GL_STREAM_DRAW;
        default:
            return GL_STATIC_DRAW;
    }
}

GLVertexBuffer::GLVertexBuffer(GLDevice* device) : GLBuffer(device, GL_ARRAY_BUFFER) {}

GLIndexBuffer::GLIndexBuffer(GLDevice* device) : GLBuffer(device, GL_ELEMENT_ARRAY_BUFFER) {}

GLBuffer::~GLBuffer() {
    if (name_ != 0) TOLM_GL(glDeleteBuffers, 1, &name_);
    name_ = 0;
}

bool GLBuffer::Create(const void* data, uint32_t size, uint32_t usage) {
    TOLM_GL(glGenBuffers, 1, &name_);
    Upload(data, size, usage);
    return true;
}

void GLBuffer::Bind() {
    device_->GetStateManager().BindBuffer(target_, name_);
}

void GLBuffer::Upload(const void* data, uint32_t size, uint32_t usage) {
    if (size < 1 || name_ == 0) {
        RHI_LOG(kGlBufferLogFile, kLogWarning, "buffer %d size %d", int(name_), int(size));
        return;
    }
    // Set only after the check above, so a refused upload keeps the old size.
    size_ = size;
    Bind();
    const GLenum glUsage = GLUsageOf(usage);
    // Null data skips the mapping and only allocates a store of `size` bytes with undefined
    // contents.
    if (data && device_->UseMapBufferRange()) {
        TOLM_GL(glBufferData, target_, GLsizeiptr(size), nullptr, glUsage);
        void* mapped = TOLM_GL(glMapBufferRange, target_, 0, GLsizeiptr(size), GL_MAP_WRITE_BIT);
        // The store was just allocated empty, so a failed mapping has to send the data again the
        // direct way.
        if (!mapped) {
            RHI_LOG(kGlBufferLogFile, kLogError, "glMapBufferRange error size:%d", int(size));
            TOLM_GL(glBufferData, target_, GLsizeiptr(size), data, glUsage);
        } else {
            std::memcpy(mapped, data, size);
            TOLM_GL(glUnmapBuffer, target_);
        }
    } else {
        TOLM_GL(glBufferData, target_, GLsizeiptr(size), data, glUsage);
    }
}

}  // namespace tolm

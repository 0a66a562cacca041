/*
 * Records what feeds a draw and turns it into GL vertex attribute state. The setters compare and
 * store, marking a slot or the layout as changed; the attribute calls wait for Bind.
 * GLVertexData::Bind either rebinds its vertex array as it stands or runs Configure, which walks
 * the layout's attributes, looks up their locations in the current program and clears the marks of
 * the slots it used. The program has to be in use before Bind, because Configure reads it from the
 * device's state manager.
 */
#include "renderer/rhi/VertexData.h"

#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLProgram.h"
#include "renderer/rhi/RhiLog.h"

namespace tolm {

uint32_t GLTypeOfComponent(uint8_t type) {
    switch (type) {
        case kComponentByte:
            return GL_BYTE;
        case kComponentUnsignedByte:
            return GL_UNSIGNED_BYTE;
        case kComponentShort:
            return GL_SHORT;
        case kComponentUnsignedShort:
            return GL_UNSIGNED_SHORT;
        case kComponentInt:
            return GL_INT;
        case kComponentUnsignedInt:
            return GL_UNSIGNED_INT;
        case kComponentHalfFloat:
            return GL_HALF_FLOAT;
        case kComponentFloat:
            return GL_FLOAT;
        default:
            return GL_UNSIGNED_BYTE;
    }
}

namespace {
constexpr const char* kVertexDataLogFile = "rhi_vertex_data";
}  // namespace

void VertexData::SetVertexBuffer(uint32_t slot, const Ref<GLVertexBuffer>& buffer, uint32_t stride,
                                 uint32_t offset) {
    if (slot >= RENDERER_MAX_VERTEX_BUFFER_NUM) {
        RHI_ASSERT_LOG(kVertexDataLogFile, "RENDERER_MAX_VERTEX_BUFFER_NUM");
        return;
    }
    VertexBufferSlot& s = slots_[slot];
    // The mark is set but not cleared here, so a change stays pending until Configure has used the
    // slot, even if the old buffer is put back first.
    if (!(buffer == s.buffer)) {
        s.changed = true;
        s.buffer = buffer;
    } else if (s.stride != stride || s.offset != offset) {
        s.changed = true;
    }
    s.stride = stride;
    s.offset = offset;
}

const VertexBufferSlot& VertexData::GetVertexBuffer(uint32_t slot) const {
    if (slot >= RENDERER_MAX_VERTEX_BUFFER_NUM) {
        RHI_ASSERT_LOG(kVertexDataLogFile, "RENDERER_MAX_VERTEX_BUFFER_NUM");
        // The result is a reference, so a bad index still needs an existing record to refer to.
        return slots_[0];
    }
    return slots_[slot];
}

void VertexData::SetIndexBuffer(const Ref<GLIndexBuffer>& buffer) {
    if (!(buffer == indexBuffer_)) layoutChanged_ = true;
    indexBuffer_ = buffer;
}

void VertexData::SetVertexLayout(const Ref<VertexLayout>& layout) {
    if (!(layout == layout_)) layoutChanged_ = true;
    layout_ = layout;
}

bool VertexData::HasChanges() const {
    for (const VertexBufferSlot& s : slots_) {
        if (s.changed) return true;
    }
    return false;
}

GLVertexArray::GLVertexArray() {
    TOLM_GL(glGenVertexArrays, 1, &name_);
}

GLVertexArray::~GLVertexArray() {
    if (name_ != 0) TOLM_GL(glDeleteVertexArrays, 1, &name_);
}

}  // namespace tolm

namespace tolm {
namespace {
constexpr const char* kVertexLogFile = "gl_vertex_data";
}  // namespace

void GLVertexData::Bind() {
    if (device_->HasVertexArrays()) {
        GLStateManager& state = device_->GetStateManager();
        if (vertexArray_) {
            state.BindVertexArray(vertexArray_->GetName());
            // The vertex array keeps the attribute state of the last Configure. That state fits
            // the same live program, while another program may give the same names other
            // locations.
            if (program_.Refers(state.GetCurrentProgram()) && !program_.Expired() &&
                !HasChanges() && !layoutChanged_) {
                return;
            }
        } else {
            // A new vertex array holds no attribute state yet, so this path goes on to Configure.
            vertexArray_ = MakeRef<GLVertexArray>(GetOwner());
            state.BindVertexArray(vertexArray_->GetName());
        }
    }
    // On a device without vertex arrays, every Bind comes here.
    Configure();
}

void GLVertexData::Configure() {
    GLProgram* program = device_->GetStateManager().GetCurrentProgram();
    if (layout_) {
        for (const VertexAttribute& attribute : layout_->GetAttributes()) {
            GLint location = attribute.defaultLocation;
            if (program) {
                if (const GLVariableInfo* info = program->GetAttributeInfo(attribute.name)) {
                    location = info->location;
                }
            }
            if (location < 0)
                RHI_LOG(kVertexLogFile, kLogWarning, "NOT FOUND ATTRIB:%s", attribute.name.c_str());
            if (attribute.slot >= RENDERER_MAX_VERTEX_BUFFER_NUM ||
                !slots_[attribute.slot].buffer) {
                RHI_LOG(kVertexLogFile, kLogWarning, "ATTRIB %s has no vertex buffer in slot %u",
                        attribute.name.c_str(), attribute.slot);
                continue;
            }
            VertexBufferSlot& slot = slots_[attribute.slot];
            // glVertexAttribPointer takes its buffer from the current GL_ARRAY_BUFFER binding, so
            // the slot's buffer has to be bound first.
            slot.buffer->Bind();
            TOLM_GL(glEnableVertexAttribArray, GLuint(location));
            if (attribute.divisor != 0) {
                TOLM_GL(glVertexAttribDivisor, GLuint(location), attribute.divisor);
            }
            TOLM_GL(glVertexAttribPointer, GLuint(location), GLint(attribute.components),
                    GLTypeOfComponent(attribute.type), attribute.normalized ? GL_TRUE : GL_FALSE,
                    GLsizei(slot.stride),
                    reinterpret_cast<const void*>(uintptr_t(attribute.offset)));
            slot.changed = false;
        }
    }
    // The element array binding is part of the bound vertex array, so binding that array again
    // brings the index buffer back too.
    if (indexBuffer_) indexBuffer_->Bind();
    // Held weakly, so the vertex data doesn't keep the program alive.
    program_ = WeakRef<GLProgram>(program);
    layoutChanged_ = false;
}

}  // namespace tolm

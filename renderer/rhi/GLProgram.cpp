/*
 * Links a vertex and a fragment shader into a GL program and gives access to its variables by
 * name. Init drops the earlier program, links the new one and then counts a use on both shaders,
 * which Destroy gives back. Link also records the active attributes and uniforms in two maps, and
 * the setters look names up there instead of asking GL. The device's state manager remembers which
 * program is current; Use keeps it in step with GL, and the uniform setters rely on Use having
 * been called, as they do not bind the program themselves.
 */
#include "renderer/rhi/GLProgram.h"

#include <vector>

#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RhiLog.h"
#include "renderer/rhi/UniformSet.h"

namespace tolm {
namespace {
constexpr const char* kGlProgramLogFile = "gl_program";
}  // namespace

GLProgram::~GLProgram() {
    Destroy();
    // The state manager must not keep pointing at a program that is gone.
    if (device_ && device_->GetStateManager().GetCurrentProgram() == this) {
        device_->GetStateManager().SetCurrentProgram(nullptr);
    }
}

void GLProgram::SetLastUniformSet(const UniformSet* set) {
    // Held weakly, so remembering the set does not keep it alive.
    lastUniformSet_ = WeakRef<UniformSet>(set);
}

void GLProgram::Use() {
    GLStateManager& state = device_->GetStateManager();
    if (state.GetCurrentProgram() == this) {
        // The state manager's record alone is not enough: code outside it may have changed GL's
        // program, and this object gets a new GL name when it is initialised again. The call is
        // skipped only if GL reports this very name.
        GLint current = 0;
        TOLM_GL(glGetIntegerv, GL_CURRENT_PROGRAM, &current);
        if (GLuint(current) == name_) return;
    }
    TOLM_GL(glUseProgram, name_);
    state.SetCurrentProgram(this);
}

bool GLProgram::Init(const Ref<PipelineDescriptor>& descriptor) {
    // Must run while descriptor_ is still the old one, because Destroy returns the use counts to
    // that descriptor's shaders.
    Destroy();
    descriptor_ = descriptor;
    if (!descriptor_ || !descriptor_->IsValid()) {
        RHI_LOG(kGlProgramLogFile, kLogWarning, "not vaild GLProgram desc!");
        return false;
    }
    linked_ =
        Link(descriptor_->VertexShader()->GetName(), descriptor_->FragmentShader()->GetName());
    if (linked_) {
        // Counted only after a successful link, matching the linked_ test in Destroy, so a failed
        // link leaves the counts unchanged.
        descriptor_->VertexShader()->RetainUse();
        descriptor_->FragmentShader()->RetainUse();
    }
    return linked_;
}

// Returns true with the program current, both variable maps filled and the sampler units assigned.
// A failed link deletes the program, sets name_ to 0 and leaves GL's message, if there is one, in
// linkLog_.
bool GLProgram::Link(uint32_t vertexShader, uint32_t fragmentShader) {
    linkLog_.clear();
    uniforms_.clear();
    attributes_.clear();
    name_ = TOLM_GL(glCreateProgram);
    if (!TOLM_GL(glIsProgram, name_)) {
        RHI_LOG(kGlProgramLogFile, kLogError, "program(%d) is not a program", int(name_));
        return false;
    }
    TOLM_GL(glAttachShader, name_, vertexShader);
    TOLM_GL(glAttachShader, name_, fragmentShader);
    TOLM_GL(glLinkProgram, name_);
    GLint status = GL_FALSE;
    TOLM_GL(glGetProgramiv, name_, GL_LINK_STATUS, &status);
    if (status != GL_TRUE) {
        GLint length = 0;
        TOLM_GL(glGetProgramiv, name_, GL_INFO_LOG_LENGTH, &length);
        // The reported length includes the terminating zero, so a length of 1 is an empty log.
        if (length > 1) {
            std::vector<char> log(static_cast<size_t>(length));
            TOLM_GL(glGetProgramInfoLog, name_, length, nullptr, log.data());
            linkLog_.assign(log.data());
        }
        TOLM_GL(glDeleteProgram, name_);
        name_ = 0;
        return false;
    }

    GLint count = 0;
    GLint maxLength = 0;
    TOLM_GL(glGetProgramiv, name_, GL_ACTIVE_ATTRIBUTES, &count);
    TOLM_GL(glGetProgramiv, name_, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &maxLength);
    // Sized from the longest name GL reports, and never empty even when there are no attributes
    // and the maximum is 0: the smallest buffer is 2 bytes.
    std::vector<char> buffer(size_t(maxLength > 0 ? maxLength : 1) + 1);
    for (GLint i = 0; i < count; ++i) {
        GLint size = 0;
        GLenum type = 0;
        GLsizei length = 0;
        TOLM_GL(glGetActiveAttrib, name_, GLuint(i), GLsizei(buffer.size()), &length, &size, &type,
                buffer.data());
        const std::string attributeName(buffer.data(), size_t(length));
        const GLint location = TOLM_GL(glGetAttribLocation, name_, attributeName.c_str());
        attributes_[attributeName] = {location, size, type, attributeName, name_};
    }

    TOLM_GL(glGetProgramiv, name_, GL_ACTIVE_UNIFORMS, &count);
    TOLM_GL(glGetProgramiv, name_, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
    // The same buffer is resized for the uniform names, whose longest may differ from the
    // attributes'.
    buffer.assign(size_t(maxLength > 0 ? maxLength : 1) + 1, '\0');
    for (GLint i = 0; i < count; ++i) {
        GLint size = 0;
        GLenum type = 0;
        GLsizei length = 0;
        TOLM_GL(glGetActiveUniform, name_, GLuint(i), GLsizei(buffer.size()), &length, &size, &type,
                buffer.data());
        std::string uniformName(buffer.data(), size_t(length));
        if (uniformName.empty()) continue;
        // Arrays are reported as "name[0]"; they are kept under their bare name.
        if (uniformName.size() >= 4) {
            // Four characters is the shortest array name: "u[0]" is cut to "u". GL accepts the
            // bare name for the first element, so the location lookup below still works.
            const size_t bracket = uniformName.rfind('[');
            if (bracket != std::string::npos) uniformName.resize(bracket);
        }
        const GLint location = TOLM_GL(glGetUniformLocation, name_, uniformName.c_str());
        uniforms_[uniformName] = {location, size, type, uniformName, name_};
    }

    // glUniform calls act on the current program, so this one has to be current before the sampler
    // units are set.
    Use();
    const std::string& configured = device_->GetSamplerPrefix();
    const std::string prefix = configured.empty() ? "RENDERER_Tex" : configured;
    // Binds sampler names to texture units by number: with the default prefix, RENDERER_Tex0 reads
    // unit 0 and RENDERER_Tex7 unit 7. Names the shaders do not use are missing from uniforms_ and
    // are skipped by the setter.
    for (int unit = 0; unit < 8; ++unit) SetUniform1i(prefix + std::to_string(unit), unit);
    return true;
}

// Can be called repeatedly: clearing name_ and linked_ makes a second call do nothing, so the
// shaders' use counts drop once for each successful link.
void GLProgram::Destroy() {
    if (name_ != 0) TOLM_GL(glDeleteProgram, name_);
    name_ = 0;
    if (linked_ && descriptor_ && descriptor_->IsValid()) {
        descriptor_->VertexShader()->ReleaseUse();
        descriptor_->FragmentShader()->ReleaseUse();
    }
    linked_ = false;
}

// A linked program accounts for one use of each shader itself, so a count of 2 or more means that
// something else uses the shader too.
bool GLProgram::IsShaderShared() const {
    if (!linked_ || !descriptor_ || !descriptor_->IsValid()) return false;
    return descriptor_->VertexShader()->GetUseCount() > 1 ||
           descriptor_->FragmentShader()->GetUseCount() >= 2;
}

const GLVariableInfo* GLProgram::GetUniformInfo(const std::string& name) const {
    auto it = uniforms_.find(name);
    return it == uniforms_.end() ? nullptr : &it->second;
}

const GLVariableInfo* GLProgram::GetAttributeInfo(const std::string& name) const {
    auto it = attributes_.find(name);
    return it == attributes_.end() ? nullptr : &it->second;
}

// Stride and offset are in bytes, and the offset counts from the start of the bound array buffer.
// For two floats of position followed by two of texture coordinates, the stride is 16 and the
// second attribute's offset is 8. An unknown name is ignored.
void GLProgram::SetAttribute(const std::string& name, int32_t components, int32_t stride,
                             uint32_t offset) {
    const GLVariableInfo* info = GetAttributeInfo(name);
    if (!info) return;
    TOLM_GL(glEnableVertexAttribArray, GLuint(info->location));
    TOLM_GL(glVertexAttribPointer, GLuint(info->location), components, GL_FLOAT, GL_FALSE, stride,
            reinterpret_cast<const void*>(uintptr_t(offset)));
}

// Expects a parameter called name in the setter that uses it. The return leaves that setter, so a
// uniform the linker removed as unused, or a misspelt one, is skipped silently.
#define TOLM_UNIFORM_CALL(call)                        \
    const GLVariableInfo* info = GetUniformInfo(name); \
    if (!info) return;                                 \
    const GLint location = info->location;             \
    call

void GLProgram::SetUniform1i(const std::string& name, int32_t v0) {
    TOLM_UNIFORM_CALL(TOLM_GL(glUniform1i, location, v0));
}
void GLProgram::SetUniform2i(const std::string& name, int32_t v0, int32_t v1) {
    TOLM_UNIFORM_CALL(TOLM_GL(glUniform2i, location, v0, v1));
}
void GLProgram::SetUniform3i(const std::string& name, int32_t v0, int32_t v1, int32_t v2) {
    TOLM_UNIFORM_CALL(TOLM_GL(glUniform3i, location, v0, v1, v2));
}
void GLProgram::SetUniform4i(const std::string& name, int32_t v0, int32_t v1, int32_t v2,
                             int32_t v3) {
    TOLM_UNIFORM_CALL(TOLM_GL(glUniform4i, location, v0, v1, v2, v3));
}
// In the array setters, count is the number of uniform elements and not of scalars: SetUniform3iv
// with a count of 2 reads 6 values.
void GLProgram::SetUniform1iv(const std::string& name, const int32_t* values, int32_t count) {
    TOLM_UNIFORM_CALL(TOLM_GL(glUniform1iv, location, count, values));
}
void GLProgram::SetUniform2iv(const std::string& name, const int32_t* values, int32_t count) {
    TOLM_UNIFORM_CALL(TOLM_GL(glUniform2iv, location, count, values));
}
void GLProgram::SetUniform3iv(const std::string& name, const int32_t* values, int32_t count) {
    TOLM_UNIFORM_CALL(TOLM_GL(glUniform3iv, location, count, values));
}
void GLProgram::SetUniform4iv(const std::string& name, const int32_t* values, int32_t count) {
    TOLM_UNIFORM_CALL(TOLM_GL(glUniform4iv, location, count, values));
}
void GLProgram::SetUniform1f(const std::string& name, float v0) {
    TOLM_UNIFORM_CALL(TOLM_GL(glUniform1f, location, v0));
}
void GLProgram::SetUniform2f(const std::string& name, float v0, float v1) {
    TOLM_UNIFORM_CALL(TOLM_GL(glUniform2f, location, v0, v1));
}
void GLProgram::SetUniform3f(const std::string& name, float v0, float v1, float v2) {
    TOLM_UNIFORM_CALL(TOLM_GL(glUniform3f, location, v0, v1, v2));
}
void GLProgram::SetUniform4f(const std::string& name, float v0, float v1, float v2, float v3) {
    TOLM_UNIFORM_CALL(TOLM_GL(glUniform4f, location, v0, v1, v2, v3));
}
void GLProgram::SetUniform1fv(const std::string& name, const float* values, int32_t count) {
    TOLM_UNIFORM_CALL(TOLM_GL(glUniform1fv, location, count, values));
}
void GLProgram::SetUniform2fv(const std::string& name, const float* values, int32_t count) {
    TOLM_UNIFORM_CALL(TOLM_GL(glUniform2fv, location, count, values));
}
void GLProgram::SetUniform3fv(const std::string& name, const float* values, int32_t count) {
    TOLM_UNIFORM_CALL(TOLM_GL(glUniform3fv, location, count, values));
}
void GLProgram::SetUniform4fv(const std::string& name, const float* values, int32_t count) {
    TOLM_UNIFORM_CALL(TOLM_GL(glUniform4fv, location, count, values));
}
// The matrix setters pass GL_FALSE for transpose, so values must be in column-major order. Here
// too count is in whole matrices: a single 4x4 matrix has a count of 1 and reads 16 floats.
void GLProgram::SetUniformMatrix2fv(const std::string& name, const float* values, int32_t count) {
    TOLM_UNIFORM_CALL(TOLM_GL(glUniformMatrix2fv, location, count, GL_FALSE, values));
}
void GLProgram::SetUniformMatrix3fv(const std::string& name, const float* values, int32_t count) {
    TOLM_UNIFORM_CALL(TOLM_GL(glUniformMatrix3fv, location, count, GL_FALSE, values));
}
void GLProgram::SetUniformMatrix4fv(const std::string& name, const float* values, int32_t count) {
    TOLM_UNIFORM_CALL(TOLM_GL(glUniformMatrix4fv, location, count, GL_FALSE, values));
}

#undef TOLM_UNIFORM_CALL

}  // namespace tolm

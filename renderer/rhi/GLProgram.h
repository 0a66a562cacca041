#pragma once
// GLProgram: a linked GL program with the tables of its active attributes and uniforms. Linking
// checks GL's link status: a program that does not link is a failure (GL's link log is kept).
// After linking, the sampler uniforms named by the device's prefix and the digits 0 to 7 read
// texture units 0 to 7. Uniform and attribute calls with names the program lacks do nothing.
//
// Render thread only. Made by the device and cached there by the GL names of its two shaders.

#include <cstdint>
#include <map>
#include <string>

#include "renderer/rhi/PipelineDescriptor.h"

namespace tolm {

class GLDevice;
class UniformSet;

struct GLVariableInfo {
    int32_t location = -1;
    int32_t size = 0;
    uint32_t type = 0;
    std::string name;
    uint32_t program = 0;
};

class GLProgram : public Object {
  public:
    explicit GLProgram(GLDevice* device) : device_(device) {}
    ~GLProgram() override;

    // Makes the program current unless the state manager and GL both say it is.
    void Use();
    // Links the descriptor's shaders (undoing an earlier link first). False for an invalid
    // descriptor (logged) or a failed link.
    bool Init(const Ref<PipelineDescriptor>& descriptor);
    bool Link(uint32_t vertexShader, uint32_t fragmentShader);
    void Destroy();

    void SetAttribute(const std::string& name, int32_t components, int32_t stride, uint32_t offset);
    void SetUniform1i(const std::string& name, int32_t v0);
    void SetUniform2i(const std::string& name, int32_t v0, int32_t v1);
    void SetUniform3i(const std::string& name, int32_t v0, int32_t v1, int32_t v2);
    void SetUniform4i(const std::string& name, int32_t v0, int32_t v1, int32_t v2, int32_t v3);
    void SetUniform1iv(const std::string& name, const int32_t* values, int32_t count);
    void SetUniform2iv(const std::string& name, const int32_t* values, int32_t count);
    void SetUniform3iv(const std::string& name, const int32_t* values, int32_t count);
    void SetUniform4iv(const std::string& name, const int32_t* values, int32_t count);
    void SetUniform1f(const std::string& name, float v0);
    void SetUniform2f(const std::string& name, float v0, float v1);
    void SetUniform3f(const std::string& name, float v0, float v1, float v2);
    void SetUniform4f(const std::string& name, float v0, float v1, float v2, float v3);
    void SetUniform1fv(const std::string& name, const float* values, int32_t count);
    void SetUniform2fv(const std::string& name, const float* values, int32_t count);
    void SetUniform3fv(const std::string& name, const float* values, int32_t count);
    void SetUniform4fv(const std::string& name, const float* values, int32_t count);
    void SetUniformMatrix2fv(const std::string& name, const float* values, int32_t count);
    void SetUniformMatrix3fv(const std::string& name, const float* values, int32_t count);
    void SetUniformMatrix4fv(const std::string& name, const float* values, int32_t count);

    // Linked, with a valid descriptor whose shaders another program also uses.
    bool IsShaderShared() const;

    const GLVariableInfo* GetUniformInfo(const std::string& name) const;
    const GLVariableInfo* GetAttributeInfo(const std::string& name) const;
    const std::map<std::string, GLVariableInfo>& GetUniforms() const { return uniforms_; }
    uint32_t GetName() const { return name_; }
    bool IsLinked() const { return linked_; }
    const std::string& GetLinkLog() const { return linkLog_; }
    const Ref<PipelineDescriptor>& GetDescriptor() const { return descriptor_; }

    // The uniform set applied to this program last (see UniformSet::Apply).
    const WeakRef<UniformSet>& GetLastUniformSet() const { return lastUniformSet_; }
    void SetLastUniformSet(const UniformSet* set);

  private:
    GLDevice* device_;
    uint32_t name_ = 0;
    std::map<std::string, GLVariableInfo> uniforms_;
    std::map<std::string, GLVariableInfo> attributes_;
    WeakRef<UniformSet> lastUniformSet_;
    Ref<PipelineDescriptor> descriptor_;
    bool linked_ = false;
    std::string linkLog_;
};

}  // namespace tolm

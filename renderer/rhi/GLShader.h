#pragma once
// GLShader: one shader stage, given as a file name or as source text. It finds and reads its
// source through the owner's file system, adapts it to the device's shading-language generation
// and compiles it. The device caches compiled shaders by key, so a file used by many render nodes
// is read and compiled once per device.
//
// Key: the name (or, without one, the source) followed by the preamble and the extension lines.
// Setting a name, a source, the preamble or an extension makes the key be computed again, so a
// changed shader never matches the cache entry of its earlier text.
//
// Render thread only; the destructor deletes the GL shader. Use counts are atomic.

#include <atomic>
#include <cstdint>
#include <string>

#include "renderer/rhi/Object.h"

namespace tolm {

class GLDevice;

inline constexpr uint8_t kShaderVertex = 0;
inline constexpr uint8_t kShaderFragment = 1;

class GLShader : public Object {
  public:
    GLShader(GLDevice* device, uint8_t type) : type_(type), device_(device) {}
    ~GLShader() override;

    void SetName(const std::string& fileName);
    void SetSource(const std::string& source);
    // Appends "#extension <name> : require" unless that line is there already.
    void AddExtension(const std::string& extension);
    void SetPreamble(const std::string& preamble);

    // Reads the source, prepares and compiles it. False (logged) when no source can be found, or
    // when GL refuses it (GL's compile log is then kept, see GetCompileLog).
    bool Compile();
    bool IsCompiled() const { return compiled_; }
    uint32_t GetName() const { return glName_; }
    uint8_t GetType() const { return type_; }
    const std::string& GetFileName() const { return name_; }
    const std::string& GetSource() const { return source_; }
    const std::string& GetKey();
    const std::string& GetCompileLog() const { return compileLog_; }

    // Programs currently linked with this shader.
    void RetainUse() { useCount_.fetch_add(1); }
    void ReleaseUse() { useCount_.fetch_sub(1); }
    uint32_t GetUseCount() const { return useCount_.load(); }

    // The source as compiled: a version line when the device asks for GLSL ES 3.00 and the source
    // has none, and the separate-shader-objects line, inserted after the source's own first line
    // when that is a version directive.
    std::string PrepareSource(const std::string& source) const;

  private:
    void LoadSource();

    uint8_t type_;
    bool compiled_ = false;
    uint32_t glName_ = 0;
    std::string name_;
    std::string source_;
    std::string key_;
    bool keyValid_ = false;
    std::string extensionLines_;
    std::string preamble_;
    GLDevice* device_;
    std::atomic<uint32_t> useCount_{0};
    std::string compileLog_;
};

}  // namespace tolm

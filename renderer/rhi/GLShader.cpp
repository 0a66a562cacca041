/*
 * Turns a file name or a source text into a compiled GL shader. The setters collect the name or
 * source, the preamble and the extension lines, and mark the key as stale. Compile then loads the
 * text if there is none yet, adapts its first lines to the device, hands GL the pieces in a fixed
 * order, fixes the key and lets the texts go. Setting a name discards the source and the other way
 * round, so the two never compete.
 */
#include "renderer/rhi/GLShader.h"

#include <vector>

#include "renderer/rhi/EngineContext.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RhiLog.h"

namespace tolm {
namespace {
constexpr const char* kGlShaderLogFile = "gl_shader";

bool StartsWithVersion(const std::string& text) {
    return text.size() >= 8 && text.compare(0, 8, "#version") == 0;
}
}  // namespace

GLShader::~GLShader() {
    if (glName_ != 0) TOLM_GL(glDeleteShader, glName_);
}

void GLShader::SetName(const std::string& fileName) {
    compiled_ = false;
    name_ = fileName;
    source_.clear();
    keyValid_ = false;
}

void GLShader::SetSource(const std::string& source) {
    compiled_ = false;
    source_ = source;
    name_.clear();
    keyValid_ = false;
}

void GLShader::AddExtension(const std::string& extension) {
    const std::string line = "#extension " + extension + " : require\n";
    // The search text holds the whole line from "#extension" to the line break, so a name that is
    // merely part of a longer one does not count as present.
    if (extensionLines_.find(line) != std::string::npos) return;
    extensionLines_ += line;
    keyValid_ = false;
}

void GLShader::SetPreamble(const std::string& preamble) {
    preamble_ = preamble;
    keyValid_ = false;
}

const std::string& GLShader::GetKey() {
    if (!keyValid_) {
        // A named shader is keyed by its name and not by the file's content, so the key is
        // available before the file has been read.
        key_ = (name_.empty() ? source_ : name_) + preamble_ + extensionLines_;
        keyValid_ = true;
    }
    return key_;
}

void GLShader::LoadSource() {
    if (!source_.empty()) return;
    EngineContext* owner = GetOwner();
    std::shared_ptr<avbase::util::FileSystem> files = owner ? owner->GetFileSystem() : nullptr;
    if (!files || name_.empty()) return;
    const size_t dot = name_.rfind('.');
    // "a/b.shader" gives "shader"; a name without a dot is compared whole.
    const std::string extension = dot == std::string::npos ? name_ : name_.substr(dot + 1);
    const bool hasFolder = name_.find('/') != std::string::npos;
    if (extension == "varek" || extension == "shader") {
        // A bare name such as "x.varek" is looked up as "varek_res/shaders/x.varek" first and
        // under its own name if that yields nothing. A name with a folder goes straight to the
        // second lookup.
        if (!hasFolder) {
            const char* folder = extension == "varek" ? "varek_res/shaders/" : "res/shaders/";
            source_ = files->ReadEncipheredResource(folder + name_);
        }
        if (source_.empty()) source_ = files->ReadEncipheredResource(name_);
    } else {
        source_ = files->ReadText(name_);
    }
}

std::string GLShader::PrepareSource(const std::string& source) const {
    std::string prepared = source;
    size_t insertAt = 0;
    std::string prefix;
    if (StartsWithVersion(prepared)) {
        const size_t lineEnd = prepared.find('\n');
        // For "#version 300 es" the line break is at index 15, so the insertion goes to 16, the
        // start of the second line.
        insertAt = lineEnd == std::string::npos ? 0 : lineEnd + 1;
    } else if (device_->UseGlsl300()) {
        prefix = "#version 300 es\n";
    }
    if (device_->GetSeparateShaderObjects()) {
        prefix += "#extension GL_EXT_separate_shader_objects : enable\n";
    }
    prepared.insert(insertAt, prefix);
    return prepared;
}

bool GLShader::Compile() {
    compileLog_.clear();
    LoadSource();
    if (source_.empty()) {
        RHI_LOG(kGlShaderLogFile, kLogWarning, "can't load shader%s", name_.c_str());
        compiled_ = false;
        return false;
    }
    const GLenum glType = type_ == kShaderFragment ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER;
    const std::string prepared = PrepareSource(source_);

    // The source's own version line must stay first, so it goes ahead of the extension lines and
    // the preamble.
    std::string versionLine;
    std::string body = prepared;
    // This also splits off a version line that PrepareSource has just added, since the device's
    // header is about to go between it and the rest.
    if (StartsWithVersion(prepared)) {
        const size_t lineEnd = prepared.find('\n');
        if (lineEnd != std::string::npos) {
            versionLine = prepared.substr(0, lineEnd + 1);
            body = prepared.substr(lineEnd + 1);
        }
    }
    const std::string& header = device_->GetVersionHeader();
    const char* strings[] = {versionLine.c_str(), header.c_str(), extensionLines_.c_str(),
                             preamble_.c_str(), body.c_str()};

    // A repeated Compile replaces the GL shader, so a name taken from GetName earlier is no longer
    // good.
    if (glName_ != 0) TOLM_GL(glDeleteShader, glName_);
    glName_ = TOLM_GL(glCreateShader, glType);
    TOLM_GL(glShaderSource, glName_, 5, strings, nullptr);
    TOLM_GL(glCompileShader, glName_);
    GLint status = GL_FALSE;
    TOLM_GL(glGetShaderiv, glName_, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE) {
        GLint length = 0;
        TOLM_GL(glGetShaderiv, glName_, GL_INFO_LOG_LENGTH, &length);
        // The length counts the terminating zero, so 1 means an empty log.
        if (length > 1) {
            std::vector<char> log(static_cast<size_t>(length));
            TOLM_GL(glGetShaderInfoLog, glName_, length, nullptr, log.data());
            compileLog_.assign(log.data());
        }
    }
    // The key is built from the texts cleared below, so it must be computed first. Clearing them
    // leaves keyValid_ set, and GetKey goes on returning the key of what was compiled.
    GetKey();
    // The texts go after a failure too. Another Compile reads a named file again, but a shader
    // given as text needs SetSource first.
    source_.clear();
    preamble_.clear();
    extensionLines_.clear();
    compiled_ = status == GL_TRUE;
    return compiled_;
}

}  // namespace tolm

/*
 * Puts shader programs through compiling, linking, caching, variable lookup, source preparation
 * and loading from files, on the GL device its fixtures provide. Counted GL calls tell a cache hit
 * from a rebuild, and captured log lines show what a failed build reports. For the loading test,
 * enciphered resources are made on the spot by compressing and encrypting shader text, then
 * written below a temporary folder that becomes the file system's root. Recorders and captures
 * start counting when constructed, so their place in a test decides which calls and messages
 * belong to the check.
 */
#include <openssl/evp.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLProgram.h"
#include "renderer/rhi/ProgramDescriptor.h"
#include "renderer/rhi/UniformSet.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using testing::DeviceTest;
using testing::GLCallRecorder;
using testing::LogCapture;
using testkit::TempDir;

constexpr const char* kVertex = R"(
attribute vec4 a_position;
void main() { gl_Position = a_position; }
)";

// Reads elements 0 and 2 but not 1. The highest index used is 2, so the linker has to keep an
// array of three elements, which is the size the variable test expects.
constexpr const char* kFragment = R"(
precision mediump float;
uniform float u_weights[3];
uniform sampler2D RENDERER_Tex3;
void main() {
    gl_FragColor = texture2D(RENDERER_Tex3, vec2(0.5)) * (u_weights[0] + u_weights[2]);
}
)";

std::string Gzip(const std::string& text) {
    z_stream stream{};
    // Window bits 31 is 15 for the largest window plus 16, which makes zlib write a gzip header
    // and trailer instead of its own.
    EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY),
              Z_OK);
    // Z_FINISH completes in one call only when the whole result fits, so the buffer gets zlib's
    // upper bound for this stream plus some slack. The bound depends on the settings, hence its
    // place after deflateInit2.
    std::string out(deflateBound(&stream, uLong(text.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Cuts off the unused zero bytes, which would otherwise be enciphered as part of the content.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// An enciphered resource as the packaging tool writes it: initialisation vector, then AES-128-CBC
// of eight skipped bytes and the gzip stream, with the key the file system derives from the name.
std::string Encipher(const std::string& name, const std::string& content) {
    // The key depends on the name, so callers must pass the one the file system will use: the test
    // below passes "tint.shader" for a file that is requested as "other/tint.shader".
    const std::string key = avbase::util::FileSystem::ResourceKeyFor(name);
    // Sixteen characters, exactly one AES block, as CBC requires. It is put in front of the result
    // unencrypted so that a reader can start deciphering.
    const std::string iv = "0123456789abcdef";
    const std::string plain = "skipped!" + Gzip(content);
    // CBC padding adds 1 to 16 bytes, so 32 spare bytes are enough.
    std::string cipher(plain.size() + 32, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, total = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(iv.data()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &n,
                      reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()));
    total = n;
    // The update step wrote whole blocks and kept back the remainder, so the final padded block
    // goes right behind them. For 40 plain bytes the update gives 32, this call 16, and the result
    // is cut to 48.
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cipher.data()) + total, &n);
    total += n;
    EVP_CIPHER_CTX_free(ctx);
    cipher.resize(size_t(total));
    return iv + cipher;
}

// Writes the file, making its folder first.
void WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // A failed ASSERT in this helper returns from the helper alone. The calling test is marked
    // failed but runs on.
    ASSERT_TRUE(testkit::WriteFileText(path, content)) << path;
}

class ShaderProgramTest : public DeviceTest {};

// The identifier oops is undeclared, so the fragment stage fails while the vertex stage is valid.
// Finding that word in the message shows that the driver's own log is passed on, not just the
// fixed prefix.
TEST_F(ShaderProgramTest, CompileFailureGivesNoProgramAndOneLineWithTheCompileLog) {
    LogCapture capture;
    Ref<GLProgram> program = CreateProgram(
        ProgramDescriptor{kProgramFromSource, kVertex, "void main() { gl_FragColor = oops; }"},
        &device());
    EXPECT_FALSE(program);
    const auto lines = capture.Lines();
    // ASSERT rather than EXPECT, because lines[0] is read next and must exist.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].message.find("shader compile failed! (fragment source): "),
              std::string::npos);
    EXPECT_NE(lines[0].message.find("oops"), std::string::npos) << lines[0].message;
    EXPECT_EQ(lines[0].file, "gl_device");
}

TEST_F(ShaderProgramTest, LinkFailureGivesNoProgramAndOneLineWithTheLinkLog) {
    // Both stages compile, but the fragment stage reads a varying the vertex stage lacks.
    constexpr const char* reads = R"(
precision mediump float;
varying vec4 v_missing;
void main() { gl_FragColor = v_missing; }
)";
    LogCapture capture;
    EXPECT_FALSE(CreateProgram(ProgramDescriptor{kProgramFromSource, kVertex, reads}, &device()));
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].message.find("Invalid Shader handle! "), std::string::npos);
    EXPECT_NE(lines[0].message.find("v_missing"), std::string::npos) << lines[0].message;
    // A descriptor kind other than the source and file kinds gives no program, even though both of
    // these sources are valid.
    EXPECT_FALSE(CreateProgram(ProgramDescriptor{7, kVertex, kFragment}, &device()));  // kind 7
}

TEST_F(ShaderProgramTest, ProgramsAreCachedAndChangedSourcesAreNotStale) {
    const ProgramDescriptor descriptor{kProgramFromSource, kVertex, kFragment};
    Ref<GLProgram> first = CreateProgram(descriptor, &device());
    ASSERT_TRUE(first);
    // Started after the first build, so a count of zero means that the second request neither
    // compiled nor linked anything.
    GLCallRecorder calls;
    Ref<GLProgram> second = CreateProgram(descriptor, &device());
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(calls.Count("glCompileShader") + calls.Count("glLinkProgram"), 0u);

    // A shader whose source changes after it was compiled and cached compiles its new source.
    Ref<GLShader> shader = device().CreateShaderFromSource(kShaderFragment, kFragment);
    Ref<GLShader> compiled = shader;
    device().CompileShader(compiled);
    const std::string oldKey = compiled->GetKey();
    compiled->SetSource("precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0); }\n");
    // The key follows the source text. If it stayed the same, the changed shader could be taken
    // for the one cached under the old text.
    EXPECT_NE(compiled->GetKey(), oldKey);
    // The pipeline is filled by hand because a ProgramDescriptor carries source text, while this
    // step needs the changed shader object itself.
    Ref<PipelineDescriptor> pipeline(new PipelineDescriptor());
    pipeline->SetShaders(device().CreateShaderFromSource(kShaderVertex, kVertex), compiled);
    Ref<GLProgram> changed = device().CreateProgram(pipeline);
    ASSERT_TRUE(changed);
    EXPECT_NE(changed.get(), first.get());
    // The new source declares no u_weights, so a null lookup proves that the new text was linked.
    // The program for the old source must still have it, as checked at the end.
    EXPECT_FALSE(changed->GetUniformInfo("u_weights"));
    // The entry of the old source does not lead to the changed shader: asking for the old source
    // again gives a program built from it.
    Ref<GLProgram> original = CreateProgram(descriptor, &device());
    ASSERT_TRUE(original);
    EXPECT_NE(original.get(), changed.get());
    EXPECT_TRUE(original->GetUniformInfo("u_weights"));
}

TEST_F(ShaderProgramTest, LinkedProgramsKnowTheirVariablesAndBindTheirSamplers) {
    Ref<GLProgram> program = CreateProgram({kProgramFromSource, kVertex, kFragment}, &device());
    ASSERT_TRUE(program);
    ASSERT_TRUE(program->GetAttributeInfo("a_position"));
    // GL lists an array uniform under the name of its first element, "u_weights[0]". The program
    // stores it without the suffix, so the plain name is found and the suffixed one is not.
    const GLVariableInfo* weights = program->GetUniformInfo("u_weights");  // reported as [0]
    ASSERT_TRUE(weights);
    EXPECT_EQ(weights->size, 3);
    EXPECT_FALSE(program->GetUniformInfo("u_weights[0]"));

    // Starts at -1 so that a query that writes nothing cannot pass. The test itself assigns no
    // unit: the sampler whose name ends in 3 must already be bound to unit 3 after linking.
    GLint unit = -1;
    glGetUniformiv(program->GetName(), program->GetUniformInfo("RENDERER_Tex3")->location, &unit);
    EXPECT_EQ(unit, 3);

    const float values[] = {0.25f, 0.5f, 0.75f};
    // glUniform calls write to the current program, so Use has to come before the values are set.
    program->Use();
    program->SetUniform1fv("u_weights", values, 3);
    float back[3] = {};
    for (int i = 0; i < 3; ++i) {
        // glGetUniformfv returns one array element per call, so each element's location is looked
        // up by its indexed name. The three values are exact in binary, which allows a comparison
        // for equality.
        const std::string element = "u_weights[" + std::to_string(i) + "]";
        glGetUniformfv(program->GetName(),
                       glGetUniformLocation(program->GetName(), element.c_str()), &back[i]);
    }
    EXPECT_EQ(std::vector<float>(back, back + 3), std::vector<float>(values, values + 3));

    // Use checks GL behind the state manager's back.
    glUseProgram(0);
    GLCallRecorder calls;
    // GL has no current program now, though the state manager last set this one. The first Use
    // must notice and bind again, and the second finds it current, which makes one call in all.
    program->Use();
    program->Use();
    EXPECT_EQ(calls.Count("glUseProgram"), 1u);
    program->SetUniform1f("u_not_there", 1.0f);  // ignored
    EXPECT_EQ(calls.Count("glUniform1f"), 0u);
}

TEST_F(ShaderProgramTest, SourcesGetTheVersionAndExtensionLinesTheDeviceAsksFor) {
    // The text "x" is not compiled here. The shader just gives access to PrepareSource, which
    // reads the device's flags at each call, so the flags can change under one shader.
    Ref<GLShader> shader = device().CreateShaderFromSource(kShaderVertex, "x");
    EXPECT_EQ(shader->PrepareSource("void main() {}"), "void main() {}");  // GLSL 300 flag clear
    device().SetUseGlsl300(true);
    EXPECT_EQ(shader->PrepareSource("void main() {}"), "#version 300 es\nvoid main() {}");
    device().SetSeparateShaderObjects(true);
    const std::string sso = "#extension GL_EXT_separate_shader_objects : enable\n";
    // GLSL wants the version line before everything else, so the extension line goes behind it. A
    // source that opens with its own version keeps it, here 310 instead of the device's 300.
    EXPECT_EQ(shader->PrepareSource("#version 310 es\nvoid main() {}"),
              "#version 310 es\n" + sso + "void main() {}");
    // A version line is recognised here at the very start of the text. Behind a comment it does
    // not count, so the 300 line is put in front and the source follows unchanged.
    EXPECT_EQ(shader->PrepareSource("// note\n#version 310 es\n"),
              "#version 300 es\n" + sso + "// note\n#version 310 es\n");
    device().SetUseGlsl300(false);
    EXPECT_EQ(shader->PrepareSource("void main() {}"), sso + "void main() {}");

    // A GLSL ES 3.00 source with its own version line compiles with the extension lines after it.
    device().SetSeparateShaderObjects(false);
    Ref<GLShader> modern =
        device().CreateShaderFromSource(kShaderFragment,
                                        "#version 300 es\nprecision mediump float;\nout vec4 "
                                        "color;\nvoid main() { color = vec4(1.0); }\n");
    modern->AddExtension("GL_EXT_shader_framebuffer_fetch");
    // Added twice on purpose: a repeated extension must not stop the shader from compiling.
    modern->AddExtension("GL_EXT_shader_framebuffer_fetch");
    EXPECT_TRUE(modern->Compile()) << modern->GetCompileLog();
}

TEST_F(ShaderProgramTest, NamedShadersAreReadThroughTheFileSystem) {
    TempDir folder;
    // The root must be set before the first program is requested, since the shader names are
    // resolved below it.
    engine_.files->SetRoot(folder.path());
    const std::string fragment =
        "precision mediump float;\nvoid main() { gl_FragColor = vec4(0.5); }\n";
    // Three ways to name a shader: a bare name is found in res/shaders, a name with a folder is
    // taken from the root, and the full path of an .fsh file is read as plain text, neither
    // enciphered nor compressed.
    WriteFile(folder.path() + "/res/shaders/plain.shader", Encipher("plain.shader", kVertex));
    WriteFile(folder.path() + "/other/tint.shader", Encipher("tint.shader", fragment));
    WriteFile(folder.path() + "/texts/tint.fsh", fragment);

    Ref<GLProgram> fromResources = CreateProgram(
        ProgramDescriptor{kProgramFromFiles, "plain.shader", "other/tint.shader"}, &device());
    EXPECT_TRUE(fromResources);
    Ref<GLProgram> fromText = CreateProgram(
        ProgramDescriptor{kProgramFromFiles, "plain.shader", folder.path() + "/texts/tint.fsh"},
        &device());
    EXPECT_TRUE(fromText);

    // The same file name is compiled once per device.
    GLCallRecorder calls;
    Ref<GLShader> again = device().CreateShader(kShaderVertex, "plain.shader");
    device().CompileShader(again);
    ASSERT_TRUE(again);
    EXPECT_EQ(calls.Count("glCompileShader"), 0u);

    LogCapture capture;
    // No file called gone.shader was written. The vertex stage loads, yet the missing fragment
    // stage leaves no program and one message with its name.
    EXPECT_FALSE(CreateProgram(ProgramDescriptor{kProgramFromFiles, "plain.shader", "gone.shader"},
                               &device()));
    EXPECT_EQ(capture.CountContaining("can't load shadergone.shader"), 1u);
}

// Writing fragment depth is part of GLSL ES 3.00, so on API 3 the answer needs no GL call at all.
// Without a device the answer is false.
TEST_F(ShaderProgramTest, FragmentDepthSupportIsKnownWithoutCompilingOnApi3) {
    GLCallRecorder calls;
    EXPECT_TRUE(SupportsFragDepth(&device()));
    EXPECT_EQ(calls.Count(), 0u);
    EXPECT_FALSE(SupportsFragDepth(nullptr));
}

class Api2ShaderProgramTest : public DeviceTest {
  protected:
    // Asks the base fixture for an API 2 device, where fragment depth depends on an extension.
    Api2ShaderProgramTest() : DeviceTest(2) {}
};

// Holds on drivers with and without the extension: with it, one probe program is linked and the
// answer is true; without it, nothing is linked and the answer is false.
TEST_F(Api2ShaderProgramTest, FragmentDepthIsProbedWithAProgram) {
    GLCallRecorder calls;
    EXPECT_EQ(SupportsFragDepth(&device()), device().HasExtension("GL_EXT_frag_depth"));
    EXPECT_EQ(calls.Count("glLinkProgram"), device().HasExtension("GL_EXT_frag_depth") ? 1u : 0u);
}

}  // namespace
}  // namespace tolm

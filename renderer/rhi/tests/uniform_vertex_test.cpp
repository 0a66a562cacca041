// Uniform sets and vertex data: what reaches GL, and what is skipped because nothing changed
// (counted through the GL call recorder).

#include <vector>

#include <gtest/gtest.h>

#include "renderer/rhi/CommandQueue.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/ProgramDescriptor.h"
#include "renderer/rhi/UniformSet.h"
#include "renderer/rhi/VertexData.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace tolm {
namespace {

using testing::DeviceTest;
using testing::GLCallRecorder;
using testing::LogCapture;

// Both attributes are read here, so they stay active after linking and can be looked up by name; a
// GL linker may drop attributes that nothing reads.
constexpr const char* kTexcoordVertex = R"(
attribute vec4 a_position;
attribute vec2 a_texcoord;
varying vec2 v_texcoord;
void main() { v_texcoord = a_texcoord; gl_Position = a_position; }
)";

// Each uniform feeds gl_FragColor, because a linker may remove an unused one and the lookups by
// name would then find nothing. Element 1 of each array is read too, so that the arrays keep both
// elements.
constexpr const char* kUniformArraysFragment = R"(
precision mediump float;
uniform float u_alpha;
uniform vec4 u_colors[2];
uniform mat4 u_matrices[2];
uniform ivec2 u_steps[2];
varying vec2 v_texcoord;
void main() {
    gl_FragColor = (u_colors[0] + u_colors[1]) * u_alpha * u_matrices[1][0][0]
                 + vec4(v_texcoord, float(u_steps[0].x + u_steps[1].y), 0.0);
}
)";

class UniformSetTest : public DeviceTest {
  protected:
    // The default source has a float, vec4, mat4 and ivec2 uniform; a test passes its own source
    // when it needs a second, different program.
    Ref<GLProgram> Program(const char* fragment = kUniformArraysFragment) {
        return CreateProgram(ProgramDescriptor{kProgramFromSource, kTexcoordVertex, fragment},
                             &device());
    }
    // Reads the value back from the GL program object, so a check sees what GL holds and not what
    // a set remembers. The program need not be current for this.
    std::vector<float> Floats(GLProgram& program, const std::string& element, size_t n) {
        // glGetUniformfv writes as many floats as the uniform's type has, whatever n says. Sixteen
        // is enough for a mat4, the largest type read here; the cut to n comes afterwards.
        std::vector<float> values(16, 0.0f);
        glGetUniformfv(program.GetName(), glGetUniformLocation(program.GetName(), element.c_str()),
                       values.data());
        values.resize(n);
        return values;
    }
};

// Follows the dirty flag through its cycle: set in a new set, cleared by Apply, left clear by an
// equal value and raised again by a different one.
TEST_F(UniformSetTest, ASecondApplyOfUnchangedUniformsIssuesNoGLCall) {
    Ref<GLProgram> program = Program();
    ASSERT_TRUE(program);
    Ref<UniformSet> set = device().CreateUniformSet();
    EXPECT_TRUE(set->IsDirty());
    set->SetUniform(UniformValue::FromFloat("u_alpha", 0.5f));
    set->SetProgram(program);
    set->Apply();
    EXPECT_FALSE(set->IsDirty());
    EXPECT_EQ(Floats(*program, "u_alpha", 1), std::vector<float>{0.5f});

    // Recording starts after the first upload, so the counts cover the repeated work alone.
    GLCallRecorder calls;
    set->SetUniform(UniformValue::FromFloat("u_alpha", 0.5f));  // equal: no change
    EXPECT_FALSE(set->IsDirty());
    set->SetProgram(program);
    set->Apply();
    // The total is checked, not just glUniform1f, so naming the same program again must not cause
    // a call either.
    EXPECT_EQ(calls.Count(), 0u) << calls.Joined();

    set->SetUniform(UniformValue::FromFloat("u_alpha", 0.25f));
    EXPECT_TRUE(set->IsDirty());
    set->Apply();
    // The recorder was not cleared since the unchanged Apply, so this one upload is the sum over
    // both applies.
    EXPECT_EQ(calls.Count("glUniform1f"), 1u);
    EXPECT_EQ(Floats(*program, "u_alpha", 1), std::vector<float>{0.25f});

    // Another program with the same uniform gets everything again.
    Ref<GLProgram> other = Program(R"(
precision mediump float;
uniform float u_alpha;
varying vec2 v_texcoord;
void main() { gl_FragColor = vec4(v_texcoord, u_alpha, 1.0); }
)");
    ASSERT_TRUE(other);
    // Creating the second program issues GL calls of its own, and the upload of 0.25 is still
    // counted; without clearing, the count below would be 2.
    calls.Clear();
    set->SetProgram(other);
    set->Apply();
    // The value is still 0.25, so this upload comes from the change of program alone.
    EXPECT_EQ(calls.Count("glUniform1f"), 1u);
}

// Uniform values live in the program object, so each set overwrites what the other left there. A
// set that trusted its own clean flag alone would leave the other's value in place.
TEST_F(UniformSetTest, TwoSetsSharingAProgramBothApplyEachTime) {
    Ref<GLProgram> program = Program();
    Ref<UniformSet> a = device().CreateUniformSet();
    Ref<UniformSet> b = device().CreateUniformSet();
    a->SetUniform(UniformValue::FromFloat("u_alpha", 0.1f));
    b->SetUniform(UniformValue::FromFloat("u_alpha", 0.9f));
    a->SetProgram(program);
    b->SetProgram(program);
    // In round 0 both sets are still dirty and would upload anyway. Round 1 is the real check:
    // neither set has changed, yet a must replace the 0.9 left by b.
    for (int round = 0; round < 2; ++round) {
        a->Apply();
        EXPECT_FLOAT_EQ(Floats(*program, "u_alpha", 1)[0], 0.1f);
        b->Apply();
        EXPECT_FLOAT_EQ(Floats(*program, "u_alpha", 1)[0], 0.9f);
    }
}

// A set cannot know which names are valid until it has a program, so u_missing is accepted at
// first and removed by Apply.
TEST_F(UniformSetTest, ValuesTheProgramLacksAreDropped) {
    Ref<GLProgram> program = Program();
    Ref<UniformSet> set = device().CreateUniformSet();
    set->SetUniform(UniformValue::FromFloat("u_alpha", 1.0f));
    set->SetUniform(UniformValue::FromFloat("u_missing", 1.0f));
    set->SetProgram(program);
    set->Apply();
    EXPECT_EQ(set->Size(), 1u);
    EXPECT_FALSE(set->Find("u_missing"));
    // With a live program and a clean set, such a value is dropped at once.
    set->SetUniform(UniformValue::FromFloat("u_other_missing", 1.0f));
    EXPECT_EQ(set->Size(), 1u);
    EXPECT_FALSE(set->IsDirty());
    // A program that is gone makes Apply do nothing.
    set->SetUniform(UniformValue::FromFloat("u_alpha", 2.0f));
    Ref<UniformSet> orphan = device().CreateUniformSet();
    {
        // The block drops the only Ref to this program before Apply runs, so the case also shows
        // that the set does not keep its program alive.
        Ref<GLProgram> temporary(new GLProgram(&device()));
        orphan->SetUniform(UniformValue::FromFloat("u_alpha", 2.0f));
        orphan->SetProgram(temporary);
    }
    // Created after the block, so that calls made while the program is destroyed are not counted.
    GLCallRecorder calls;
    orphan->Apply();
    EXPECT_EQ(calls.Count(), 0u);
}

// The last argument means different things on the two paths: 2 elements for
// UniformValue::FromData, but 8 scalars for the encoder. Reading element 1 back catches a mix-up,
// since that element would keep its earlier value if only one arrived.
TEST_F(UniformSetTest, ArraysAndMatricesBySetAndByEncoder) {
    Ref<GLProgram> program = Program();
    const float colors[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
    float matrices[32] = {};
    // Each float equals its index, so the second matrix must read 16 to 31 and cannot be confused
    // with the first.
    for (int i = 0; i < 32; ++i) matrices[i] = float(i);
    const int32_t steps[] = {3, 4, 5, 6};

    Ref<UniformSet> set = device().CreateUniformSet();
    set->SetUniform(
        UniformValue::FromData("u_colors", kUniformVec4Array, colors, sizeof(colors), 2));
    set->SetUniform(UniformValue::FromMat4Array("u_matrices", matrices, 2));
    // Two ivec2 elements: both arrive (an element count, like the float vector arrays).
    set->SetUniform(UniformValue::FromData("u_steps", kUniformIVec2Array, steps, sizeof(steps), 2));
    // A count larger than the bytes hold is cut to what the bytes hold.
    set->SetUniform(UniformValue::FromData("u_alpha", kUniformFloatArray, colors, 4, 50));
    set->SetProgram(program);
    set->Apply();
    EXPECT_EQ(Floats(*program, "u_colors[1]", 4), std::vector<float>(colors + 4, colors + 8));
    EXPECT_EQ(Floats(*program, "u_matrices[1]", 16),
              std::vector<float>(matrices + 16, matrices + 32));
    // Four bytes hold one float, so the requested 50 becomes 1 and u_alpha takes colors[0], which
    // is 0.1.
    EXPECT_FLOAT_EQ(Floats(*program, "u_alpha", 1)[0], 0.1f);
    GLint step[2] = {};
    glGetUniformiv(program->GetName(), glGetUniformLocation(program->GetName(), "u_steps[1]"),
                   step);
    // The second ivec2 is steps[2] and steps[3]; zeros here would mean that the count of 2 was
    // taken as two integers, one element.
    EXPECT_EQ(step[0], 5);
    EXPECT_EQ(step[1], 6);

    // The encoder counts scalar components: 8 floats of code 16 are two vec4s.
    const float others[] = {1, 2, 3, 4, 5, 6, 7, 8};
    Ref<GLRenderCommandEncoder> encoder =
        device().CreateCommandQueue()->CreateCommandBuffer()->CreateRenderCommandEncoder();
    encoder->SetUniform("u_colors", kUniformVec4Array, others, 8);  // no program yet: nothing
    // Still 0.5 to 0.8 from the set, which shows that the call without a program wrote nothing.
    EXPECT_EQ(Floats(*program, "u_colors[1]", 4), std::vector<float>(colors + 4, colors + 8));
    encoder->SetProgram(program);
    // glUniform calls write to the current program, so it is made current before the encoder sets
    // values.
    program->Use();
    encoder->SetUniform("u_colors", kUniformVec4Array, others, 8);
    EXPECT_EQ(Floats(*program, "u_colors[1]", 4), std::vector<float>(others + 4, others + 8));
    // Code 0 takes the uniform's GL type: a float uniform is set as one float.
    const float alpha = 0.75f;
    encoder->SetUniform("u_alpha", 0, &alpha, 1);
    EXPECT_FLOAT_EQ(Floats(*program, "u_alpha", 1)[0], 0.75f);
}

class VertexDataTest : public DeviceTest {
  protected:
    // The size is in bytes and must be a multiple of 4: 64 gives 16 floats, but 66 would also give
    // 16 and the upload would read past them.
    Ref<GLVertexBuffer> Buffer(uint32_t size) {
        std::vector<float> data(size / 4, 0.5f);
        return device().CreateVertexBuffer({0, size}, data.data());
    }
};

TEST_F(VertexDataTest, SlotsMarkChangesOnlyForDifferentBuffersOrLayouts) {
    Ref<GLVertexData> data = device().CreateVertexData();
    Ref<GLVertexBuffer> buffer = Buffer(64);
    data->SetVertexBuffer(1, buffer, 16, 0);
    EXPECT_TRUE(data->HasChanges());
    EXPECT_EQ(data->GetVertexBuffer(1).buffer.get(), buffer.get());

    LogCapture capture;
    // Slot 4 is out of range, so this call stores nothing. The getter falls back to slot 0, which
    // is still empty here and so gives null.
    data->SetVertexBuffer(4, buffer, 16, 0);
    EXPECT_EQ(data->GetVertexBuffer(4).buffer.get(), nullptr);  // answers slot 0
    // One message comes from the refused set and one from the get.
    EXPECT_EQ(capture.CountContaining("RENDERER_MAX_VERTEX_BUFFER_NUM"), 2u);

    // Bind once to clear the flags, then compare.
    VertexAttribute attribute{
        .name = "a_position", .components = 2, .defaultLocation = 0, .slot = 1};
    data->SetVertexLayout(Ref<VertexLayout>(new VertexLayout({attribute})));
    data->Bind();
    EXPECT_FALSE(data->HasChanges());
    data->SetVertexBuffer(1, buffer, 16, 0);
    EXPECT_FALSE(data->HasChanges());
    // Only the third argument differs, 20 in place of 16, and that alone counts as a change.
    data->SetVertexBuffer(1, buffer, 20, 0);
    EXPECT_TRUE(data->HasChanges());
}

TEST_F(VertexDataTest, AVertexArrayConfiguresOncePerProgramAndChange) {
    // The counts below hold only when a vertex array keeps the attribute setup between binds, so
    // the test stops here without that support.
    ASSERT_TRUE(device().HasVertexArrays());
    Ref<GLProgram> program =
        CreateProgram({kProgramFromSource, kTexcoordVertex,
                       "precision mediump float;\nvarying vec2 v_texcoord;\n"
                       "void main() { gl_FragColor = vec4(v_texcoord, 0.0, 1.0); }\n"},
                      &device());
    ASSERT_TRUE(program);
    Ref<GLVertexData> data = device().CreateVertexData();
    // A vertex is 20 bytes: three position floats, then two texcoord floats from offset 12. The 80
    // bytes hold four vertices.
    data->SetVertexBuffer(0, Buffer(80), 20, 0);
    VertexAttribute position{.name = "a_position", .components = 3};
    VertexAttribute texcoord{.name = "a_texcoord", .offset = 12, .components = 2};
    data->SetVertexLayout(Ref<VertexLayout>(new VertexLayout({position, texcoord})));
    // Made current before the first Bind, because the layout's attribute names are matched against
    // the program in use.
    program->Use();

    GLCallRecorder calls;
    data->Bind();
    EXPECT_EQ(calls.Count("glVertexAttribPointer"), 2u);
    EXPECT_EQ(calls.Count("glGenVertexArrays"), 1u);
    // Unbinding makes the next Bind issue a real glBindVertexArray. It goes through the state
    // manager so that its record stays in step with GL, and comes before Clear so that it is not
    // counted.
    device().GetStateManager().BindVertexArray(0);
    calls.Clear();
    data->Bind();
    EXPECT_EQ(calls.Count("glVertexAttribPointer"), 0u);
    EXPECT_EQ(calls.Count("glBindVertexArray"), 1u);

    // A new layout or index buffer configures again.
    data->SetVertexLayout(Ref<VertexLayout>(new VertexLayout({position})));
    calls.Clear();
    data->Bind();
    // Only the position is left in the layout; a count of 0 would mean that the old setup was
    // reused.
    EXPECT_EQ(calls.Count("glVertexAttribPointer"), 1u);

    // An attribute the program lacks, without a default location, is reported on every
    // configuration; one whose slot has no buffer is skipped.
    VertexAttribute unknown{.name = "a_unknown", .components = 1};
    VertexAttribute noBuffer{.name = "a_texcoord", .components = 2, .slot = 3};
    data->SetVertexLayout(Ref<VertexLayout>(new VertexLayout({unknown, noBuffer})));
    LogCapture capture;
    data->Bind();
    // A different buffer in slot 0 forces a second configuration, which is why each message below
    // is expected twice.
    data->SetVertexBuffer(0, Buffer(40), 20, 0);
    data->Bind();
    EXPECT_EQ(capture.CountContaining("NOT FOUND ATTRIB:a_unknown"), 2u);
    EXPECT_EQ(capture.CountContaining("a_texcoord has no vertex buffer in slot 3"), 2u);
    // Reading the error also clears it, so it cannot surface in a later check.
    glGetError();  // the rejected attribute calls
}

TEST_F(VertexDataTest, EmptyBuffersAreReportedAndMappedUploadsArrive) {
    LogCapture capture;
    GLCallRecorder calls;
    Ref<GLVertexBuffer> empty = device().CreateVertexBuffer({0, 0}, nullptr);
    // Even an empty buffer gets a GL name; what is skipped is the allocation of its store.
    EXPECT_NE(empty->GetName(), 0u);
    EXPECT_EQ(capture.CountContaining("size 0"), 1u);
    EXPECT_EQ(calls.Count("glBufferData"), 0u);

    const float values[] = {1, 2, 3, 4};
    Ref<GLIndexBuffer> buffer = device().CreateIndexBuffer({1, sizeof(values)}, values);
    EXPECT_EQ(buffer->GetKind(), kBufferKindIndex);
    EXPECT_EQ(buffer->GetSize(), sizeof(values));
    // The count spans both creations, so the empty buffer mapped nothing. It is checked before the
    // test makes a mapping of its own.
    EXPECT_EQ(calls.Count("glMapBufferRange"), 1u);
    // Read the store back through a mapping of our own.
    glBindBuffer(GL_COPY_READ_BUFFER, buffer->GetName());
    // The copy-read target is used because binding to it leaves the vertex and index buffer
    // bindings alone.
    const auto* mapped = static_cast<const float*>(
        glMapBufferRange(GL_COPY_READ_BUFFER, 0, sizeof(values), GL_MAP_READ_BIT));
    ASSERT_NE(mapped, nullptr);
    // The floats are copied out and compared while the mapping exists; the pointer is invalid
    // after glUnmapBuffer.
    EXPECT_EQ(std::vector<float>(mapped, mapped + 4), std::vector<float>(values, values + 4));
    glUnmapBuffer(GL_COPY_READ_BUFFER);
    GLint usage = 0;
    glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_USAGE, &usage);
    // The 1 given first in the descriptor is what selects this usage.
    EXPECT_EQ(usage, GL_DYNAMIC_DRAW);
}

}  // namespace
}  // namespace tolm

/*
 * Turns a program description into a linked program in two steps, first a pipeline descriptor and
 * then the program, with null passed along when a step fails. The depth probe takes the same path.
 */
#include "renderer/rhi/ProgramDescriptor.h"

#include "renderer/rhi/GLDevice.h"

namespace tolm {

Ref<PipelineDescriptor> CreatePipelineDescriptor(const ProgramDescriptor& descriptor,
                                                 GLDevice* device) {
    if (!device) return nullptr;
    switch (descriptor.kind) {
        case kProgramFromFiles:
            return device->CreatePipelineDescriptor(descriptor.vertex, descriptor.fragment);
        case kProgramFromSource:
            return device->CreatePipelineDescriptorFromSource(descriptor.vertex,
                                                              descriptor.fragment);
        default:
            return nullptr;
    }
}

Ref<GLProgram> CreateProgram(const ProgramDescriptor& descriptor, GLDevice* device) {
    Ref<PipelineDescriptor> pipeline = CreatePipelineDescriptor(descriptor, device);
    // A null device has already produced a null pipeline, so the device can be used below this
    // check.
    if (!pipeline) return nullptr;
    return device->CreateProgram(pipeline);
}

bool SupportsFragDepth(GLDevice* device) {
    if (!device) return false;
    if (device->IsGles3()) return true;
    // The extension is marked "require", so a compiler without it must reject the fragment shader.
    const ProgramDescriptor probe{
        kProgramFromSource, "void main() { gl_Position = vec4(1.0, 1.0, 1.0, 1.0); }\n",
        "#extension GL_EXT_frag_depth : require\n"
        "precision mediump float;\n"
        "void main() { gl_FragColor = vec4(1.0); gl_FragDepthEXT = 0.7; }\n"};
    // Only success matters here; this reference to the program is dropped at once.
    return bool(CreateProgram(probe, device));
}

}  // namespace tolm

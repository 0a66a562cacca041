#pragma once
// A shader effect package made by the tests: one node (id 1) whose fragment program moves every
// colour towards its inverse by the float uniform "mix" (0 leaves the picture, 1 inverts it),
// written as "config.json" in a folder. The fragment is GLSL ES 1.00, as the engine's custom
// nodes run it.

#include <string>

#include "testing/TestKit.h"

namespace effect_package_test {

inline const char* InvertingFragment() {
    return "#version 100\n"
           "precision mediump float;\n"
           "varying vec2 textureCoordinate;\n"
           "uniform sampler2D inputImageTexture;\n"
           "uniform float mix;\n"
           "void main() {\n"
           "    vec4 c = texture2D(inputImageTexture, textureCoordinate);\n"
           "    gl_FragColor = vec4(c.rgb + mix * (vec3(1.0) - 2.0 * c.rgb), c.a);\n"
           "}\n";
}

// The JSON text of `text` as a string literal.
inline std::string InvertingQuoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\n') {
            quoted += "\\n";
        } else {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
    }
    return quoted + "\"";
}

// "config.json" of the package; "mix" starts at 0.
inline std::string InvertingConfig() {
    return R"({"name": "invert", "module": "TESQO_GECF", "version": 1, "type": 1,
  "nodeTree": [{"nodeId": 1, "name": "invert", "fragment": )" +
           InvertingQuoted(InvertingFragment()) + R"(,
    "textures": [{"nodeId": 0, "name": "inputImageTexture", "srcType": "INPUT_NODE"}],
    "params": [{"name": "mix", "type": "float", "value": [0.0], "minValue": [0.0],
                "maxValue": [1.0]}]}]})";
}

// Makes `folder` and writes the package into it; false when a write fails.
inline bool WriteInvertingPackage(const std::string& folder) {
    return testkit::RunCommand("mkdir -p " + testkit::ShellQuote(folder)).ok() &&
           testkit::WriteFileText(folder + "/config.json", InvertingConfig());
}

}  // namespace effect_package_test

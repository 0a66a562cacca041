/*
 * Mixes two input textures on one quad with a GLSL program picked by kind. SetKind stores the kind
 * and raises the needs-setup flag, Setup turns it into a program for pass_, OnUpdate turns the pts
 * into progress_, and OnDraw sends both textures, the progress and the kind's own uniforms. Line
 * width, orientation and direction are plain members read by OnDraw, so changing them needs no new
 * set-up. The kind numbers tie together FragmentSource, the switch in OnDraw and the order of
 * kKindLogs, which have to change together.
 */
#include "renderer/nodes/TransitionNodeDeprecated.h"

#include <cmath>
#include <string>

#include "renderer/engine/Engine.h"
#include "renderer/nodes/TransitionNode.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/UniformValue.h"

namespace tolm {
namespace {

// Joined to each program by string literal concatenation, so it must stay a plain literal and come
// first. The two varyings have to match those written by VertexSource, or the program does not
// link.
#define TRANSITION_FRAGMENT_HEAD          \
    "#ifdef GL_FRAGMENT_PRECISION_HIGH\n" \
    "precision highp float;\n"            \
    "#else\n"                             \
    "precision mediump float;\n"          \
    "#endif\n"                            \
    "uniform sampler2D TOLM_Tex0;\n"      \
    "uniform sampler2D TOLM_Tex1;\n"      \
    "uniform float offset;\n"             \
    "varying vec2 v_texcoord;\n"          \
    "varying vec2 v_texcoord1;\n"

// m is the position inside one blind, and the incoming picture takes the end of each blind first.
// With lineWidth 0.25 and offset 0.4 the limit is 0.6 * 0.25 = 0.15, so m from 0.15 to 0.25 shows
// TOLM_Tex1.
const char kShutterSource[] = TRANSITION_FRAGMENT_HEAD
    "uniform float lineWidth;\n"
    "uniform int orientation;\n"
    "void main()\n"
    "{\n"
    "    vec2 tc = v_texcoord;\n"
    "    float m = mod(orientation == 0 ? tc.x : tc.y, lineWidth);\n"
    "    if (m > (1.0 - offset) * lineWidth)\n"
    "        gl_FragColor = texture2D(TOLM_Tex1, v_texcoord1);\n"
    "    else\n"
    "        gl_FragColor = texture2D(TOLM_Tex0, tc);\n"
    "}\n";

// Both pictures move as one strip. For direction 1 and offset 0.25, x = 0.1 reads the incoming
// picture at 0.85 and x = 0.5 reads the outgoing one at 0.25. The last branch serves direction 0
// and also any value outside 1 to 3.
const char kTranslateSource[] = TRANSITION_FRAGMENT_HEAD
    "uniform int direction;\n"
    "void main()\n"
    "{\n"
    "    vec2 tc = v_texcoord;\n"
    "    float o = offset;\n"
    "    if (direction == 1) {\n"
    "        if (mod(tc.x, 1.0) < o) gl_FragColor = texture2D(TOLM_Tex1, tc + vec2(1.0 - o, "
    "0.0));\n"
    "        else gl_FragColor = texture2D(TOLM_Tex0, tc + vec2(-o, 0.0));\n"
    "    } else if (direction == 2) {\n"
    "        if (mod(tc.y, 1.0) < o) gl_FragColor = texture2D(TOLM_Tex1, tc + vec2(0.0, 1.0 - "
    "o));\n"
    "        else gl_FragColor = texture2D(TOLM_Tex0, tc + vec2(0.0, -o));\n"
    "    } else if (direction == 3) {\n"
    "        if (mod(tc.y, 1.0) > 1.0 - o) gl_FragColor = texture2D(TOLM_Tex1, tc + vec2(0.0, o - "
    "1.0));\n"
    "        else gl_FragColor = texture2D(TOLM_Tex0, tc + vec2(0.0, o));\n"
    "    } else {\n"
    "        if (mod(tc.x, 1.0) > 1.0 - o) gl_FragColor = texture2D(TOLM_Tex1, tc + vec2(o - 1.0, "
    "0.0));\n"
    "        else gl_FragColor = texture2D(TOLM_Tex0, tc + vec2(o, 0.0));\n"
    "    }\n"
    "}\n";

// The incoming picture shows inside a radius of offset / 1.5, measured in picture heights so that
// the circle stays round. Inside it the difference is negative and mod wraps it above 1, which
// makes the mask 0. At offset 0.75 the radius is 0.5: the centre gives mod(-0.5, 2) = 1.5 and
// TOLM_Tex1, a distance of 0.6 gives 0.1 and TOLM_Tex0.
const char kCircleSource[] = TRANSITION_FRAGMENT_HEAD
    "uniform float width;\n"
    "uniform float height;\n"
    "void main()\n"
    "{\n"
    "    vec2 p = v_texcoord - 0.5;\n"
    "    p.x *= width / height;\n"
    "    float mask = step(mod(length(p) - offset / 1.5, 2.0), 1.0);\n"
    "    gl_FragColor = mix(texture2D(TOLM_Tex1, v_texcoord1), texture2D(TOLM_Tex0, v_texcoord),"
    " mask);\n"
    "}\n";

// smoothstep needs distinct edges: at progress 0 the soft edge is kept at a tiny width.
const char kStarSource[] = TRANSITION_FRAGMENT_HEAD
    "uniform float width;\n"
    "uniform float height;\n"
    "const float PI = 3.141592654;\n"
    "const float SEGMENTS = 5.0;\n"
    "const float INDENT = 0.06;\n"
    "const float SOFTNESS = 0.001;\n"
    "void main()\n"
    "{\n"
    "    vec2 q = (v_texcoord - 0.5) * normalize(vec2(width, height));\n"
    "    float progress = 2.5 * offset;\n"
    "    float a = (atan(q.y, q.x) + PI / 2.0) / (2.0 * PI);\n"
    "    float s = a * SEGMENTS;\n"
    "    float b = (floor(s) + 0.5) / SEGMENTS - 1.0;\n"
    "    b += fract(s) > 0.5 ? -INDENT : INDENT;\n"
    "    b *= 2.0 * PI;\n"
    "    float d = abs(dot(vec2(cos(b), sin(b)), q));\n"
    "    float soft = max(SOFTNESS * progress, 1e-6);\n"
    "    vec4 c = texture2D(TOLM_Tex0, v_texcoord) * smoothstep(progress, progress + soft, 6.0 * "
    "d);\n"
    "    gl_FragColor = mix(texture2D(TOLM_Tex1, v_texcoord1), c, c.a);\n"
    "}\n";

// OnUpdate can leave progress outside 0 to 1, and mix would then extrapolate: 1.2 would weigh the
// pictures -0.2 and 1.2.
const char kFadeSource[] = TRANSITION_FRAGMENT_HEAD
    "void main()\n"
    "{\n"
    "    gl_FragColor = mix(texture2D(TOLM_Tex0, v_texcoord), texture2D(TOLM_Tex1, v_texcoord1),"
    " clamp(offset, 0.0, 1.0));\n"
    "}\n";

#undef TRANSITION_FRAGMENT_HEAD

const char* const kKindLogs[] = {
    "TransitionNodeDeprecated kTagOfTransitionShutter",
    "TransitionNodeDeprecated kTagOfTransitionTranslate",
    "TransitionNodeDeprecated kTagOfTransitionCircle",
    "TransitionNodeDeprecated kTagOfTransitionFivePointStar",
    "TransitionNodeDeprecated kTagOfTransitionFade",
};

}  // namespace

TransitionNodeDeprecated::TransitionNodeDeprecated(uint32_t id) : RenderNode(id) {
    SetName("TransitionNode");
}

TransitionNodeDeprecated::~TransitionNodeDeprecated() = default;

// Both varyings carry the same coordinates, so a fragment program may sample either picture
// through either one, as the translate program does with v_texcoord.
const char* TransitionNodeDeprecated::VertexSource() {
    return "attribute vec4 a_position;\n"
           "attribute vec2 a_texcoord;\n"
           "varying vec2 v_texcoord;\n"
           "varying vec2 v_texcoord1;\n"
           "void main()\n"
           "{\n"
           "    gl_Position = a_position;\n"
           "    v_texcoord = a_texcoord;\n"
           "    v_texcoord1 = a_texcoord;\n"
           "}\n";
}

const char* TransitionNodeDeprecated::FragmentSource(uint8_t kind) {
    switch (kind) {
        case kShutter:
            return kShutterSource;
        case kTranslate:
            return kTranslateSource;
        case kCircle:
            return kCircleSource;
        case kFivePointStar:
            return kStarSource;
        case kFade:
            return kFadeSource;
        default:
            return nullptr;
    }
}

// The pass takes its engine separately from the node, so a change has to reach both.
void TransitionNodeDeprecated::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    pass_.SetEngine(engine);
}

// An unknown kind is logged but still stored, so GetKind returns it and the next Setup fails
// instead of keeping the earlier transition.
void TransitionNodeDeprecated::SetKind(uint8_t kind) {
    if (kind > kFade) {
        TOLM_LOG(kLogWarning)("TransitionNodeDeprecated id(%u): unknown kind %u", GetId(), kind);
    }
    kind_ = kind;
    AddFlags(kNodeFlagNeedsSetup);
}

void TransitionNodeDeprecated::SetShutter(int32_t orientation, float lineWidth) {
    orientation_ = orientation;
    // The negated comparison also catches NaN, and isfinite catches positive infinity. The width
    // becomes the divisor of mod in the shutter program, where zero has no defined result.
    if (!(lineWidth > 0.0f) || !std::isfinite(lineWidth)) {
        TOLM_LOG(kLogWarning)
        ("TransitionNodeDeprecated id(%u): shutter line width %f taken as 1", GetId(),
         double(lineWidth));
        lineWidth = 1.0f;
    }
    lineWidth_ = lineWidth;
}

void TransitionNodeDeprecated::SetDirection(int32_t direction) {
    direction_ = direction;
}

bool TransitionNodeDeprecated::Setup() {
    const char* fragment = FragmentSource(kind_);
    if (!fragment) {
        // No program of an earlier kind may draw on.
        RemoveFlags(kNodeFlagReady);
        return false;
    }
    // The index is in range because FragmentSource has already returned null for a kind above 4.
    TOLM_LOG(kLogDebug)("%s", kKindLogs[kind_]);
    program_ = ProgramDescriptor{kProgramFromSource, VertexSource(), fragment};
    pass_.SetShader(program_);
    return true;
}

void TransitionNodeDeprecated::OnUpdate(int64_t pts) {
    const int64_t duration = GetDuration();
    // Converting before subtracting avoids 64-bit overflow, and narrowing to float last keeps
    // large timestamps precise. Start 1000, duration 400 and pts 1100 give 0.25.
    progress_ = duration > 0 ? float((double(pts) - double(GetStart())) / double(duration)) : 0.0f;
}

bool TransitionNodeDeprecated::IsActiveAt(int64_t pts) {
    const int64_t start = GetStart();
    const int64_t duration = GetDuration();
    if (duration <= 0 || pts < start) return false;
    // pts is at least start here, so the unsigned difference is exact even where a signed one
    // would overflow. Start 1000 with duration 400 is active at 1399 and no longer at 1400.
    return uint64_t(pts) - uint64_t(start) < uint64_t(duration);
}

bool TransitionNodeDeprecated::OnDraw(const Mat4& world) {
    const std::vector<const Input*> inputs = TransitionNode::InputsBySlot(GetInputs());
    if (inputs.size() < 2) {
        TOLM_LOG(kLogError)("TransitionNodeDeprecated id(%u) not have 2 active children", GetId());
        return false;
    }
    pass_.ClearTextures();
    pass_.SetTexture(inputs[0]->target->GetTexture(), 0);
    pass_.SetTexture(inputs[1]->target->GetTexture(), 1);
    pass_.SetUniform("offset", kUniformFloat, &progress_, sizeof(float), 1);
    switch (kind_) {
        case kShutter: {
            // lineWidth_ starts at 0 and only SetShutter checks it, so a shutter drawn without
            // that call needs this fallback.
            const float lineWidth = lineWidth_ > 0.0f ? lineWidth_ : 1.0f;
            pass_.SetUniform("lineWidth", kUniformFloat, &lineWidth, sizeof(float), 1);
            pass_.SetUniform("orientation", kUniformInt, &orientation_, sizeof(int32_t), 1);
            break;
        }
        case kTranslate:
            pass_.SetUniform("direction", kUniformInt, &direction_, sizeof(int32_t), 1);
            break;
        case kCircle:
        case kFivePointStar: {
            Engine* engine = BoundEngine();
            // Both programs use only the proportion of the two values, so 1 by 1 means a square
            // picture when no engine is bound.
            const float width = engine ? float(engine->GetWindowWidth()) : 1.0f;
            const float height = engine ? float(engine->GetWindowHeight()) : 1.0f;
            pass_.SetUniform("width", kUniformFloat, &width, sizeof(float), 1);
            pass_.SetUniform("height", kUniformFloat, &height, sizeof(float), 1);
            break;
        }
        default:
            break;
    }
    pass_.Draw(world.m);
    return true;
}

}  // namespace tolm

// Settings by id: one table of call sequences on a fresh handle, each with the last call's
// result, the state it leaves, the log line it must write and the last record of the meta stream
// (dumping on). Covers ids acting only while their switch is set, the noise switch under a
// platform suppressor, the whole record of id 501 with its switches tested before its
// instances, howling modes outside 1-4, and a null value.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/processing/ZanfoApm.h"
#include "platform/DataRoot.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_apm::module_config_test {
namespace {

// A value as the ids read it: little-endian, from the first byte.
std::vector<uint8_t> V(int32_t v) {
    std::vector<uint8_t> bytes(4);
    // The copy keeps the host's byte order, so on a little-endian machine the low byte comes
    // first: V(7) is 07 00 00 00. An id that reads fewer than four bytes still gets a small
    // non-negative value whole.
    std::memcpy(bytes.data(), &v, 4);
    return bytes;
}

// The 48-byte record of id 501 with the default settings and the given switches.
std::vector<uint8_t> Record(uint8_t aec, uint8_t ns, uint8_t agc) {
    std::vector<uint8_t> r(48, 0);
    r[0] = aec, r[1] = ns, r[2] = agc;
    // Eleven 4-byte integers make 44 bytes, and copied in from offset 4 they end exactly at byte
    // 48. Byte 3, after the three switches, keeps its zero. Another field here would write past
    // the vector unless its size grows too.
    const int32_t fields[] = {5, 3, 1, 0, 2, 1, 2, 1, 9, 1, 5};
    std::memcpy(r.data() + 4, fields, sizeof(fields));
    return r;
}

// An empty value reaches ZanfoAP_SetConfig as a null pointer, not as zero; a row that means zero
// must say V(0).
struct Step {
    int32_t id;
    std::vector<uint8_t> value;
};

struct Case {
    const char* what;
    uint8_t aec, ns, agc;  // Create's switches
    bool init;             // Init 1/1/16000 before the steps
    std::vector<Step> steps;
    int32_t result;  // of the last step
    // Evaluated once, after the last step, so it judges the combined effect of the steps and not
    // each one.
    std::function<bool(const ZanfoAPHandle&)> state;
    // Looked for in all that was captured since before Create, so a line from Create or Init would
    // match as well.
    const char* logged;             // a line the steps must log, or ""
    // A record here is the id followed by its value, as in {102, 7}. Left empty, the stream is not
    // read at all, which does not assert that nothing was written.
    std::vector<int16_t> metaTail;  // the meta stream's last values, or empty
};

std::vector<int16_t> ReadMeta(const ZanfoAPHandle& h) {
    // The handle is still open at this point, so its last records may not have reached the file
    // yet; without the flush the tail could be missing.
    zanfo_aem::flush_smart();
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(h.DumpName[kApmDumpMeta]);
    std::vector<int16_t> values(bytes.size() / 2);
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 2);
    return values;
}

TEST(ModuleConfig, IdsActAsDocumented) {
    testkit::TempDir root("zanfo_module_config");
    // Set before the first ZanfoAP_Create, so that no handle is made under the previous root.
    platform::SetDataRoot(root.path());
    // The three rows on 201 and 206 belong together. With 201 first, 206 = 1 clears ANSon but
    // keeps AnsRequested, so 206 = 0 can bring the suppressor back. With 206 = 1 first, the 201
    // request is not remembered, so 206 = 0 has nothing to restore and both flags stay false.
    const Case cases[] = {
        {"102 with echo cancellation off stores nothing but is recorded",
         0,
         0,
         0,
         true,
         {{102, V(7)}},
         0,
         [](const ZanfoAPHandle& h) { return h.NlpMode == 5; },
         "",
         {102, 7}},
        {"102 with echo cancellation on",
         1,
         0,
         0,
         true,
         {{102, V(3)}},
         0,
         [](const ZanfoAPHandle& h) { return h.NlpMode == 3; },
         "",
         {102, 3}},
        {"201 under a platform suppressor stays off, 206 0 does not turn it on",
         0,
         0,
         0,
         true,
         {{206, V(1)}, {201, V(1)}, {206, V(0)}},
         0,
         [](const ZanfoAPHandle& h) { return !h.ANSon && !h.AnsRequested && h.Ns[0]; },
         "",
         {206, 0}},
        {"206 switches a requested suppressor off and on",
         0,
         0,
         0,
         true,
         {{201, V(1)}, {206, V(1)}},
         0,
         [](const ZanfoAPHandle& h) { return !h.ANSon && h.AnsRequested; },
         "",
         {206, 1}},
        {"206 with 0 after 1",
         0,
         0,
         0,
         true,
         {{201, V(1)}, {206, V(1)}, {206, V(0)}},
         0,
         [](const ZanfoAPHandle& h) { return h.ANSon && h.AnsRequested; },
         "",
         {206, 0}},
        {"302 with 7 stores mode 2 and re-initialises",
         0,
         0,
         0,
         true,
         {{302, V(7)}},
         0,
         [](const ZanfoAPHandle& h) { return h.AgcMode == 2; },
         "",
         {302, 7}},
        {"302 with 1",
         0,
         0,
         0,
         true,
         {{302, V(1)}},
         0,
         [](const ZanfoAPHandle& h) { return h.AgcMode == 1; },
         "",
         {302, 1}},
        {"506 with 2 under gain control raises the target",
         0,
         0,
         1,
         true,
         {{506, V(2)}},
         0,
         [](const ZanfoAPHandle& h) { return h.AgcConfig.targetLevelDbfs == 9; },
         "Config_Apm_iAudioDeviceMode 2",
         {506, 2}},
        {"506 with 3",
         0,
         0,
         1,
         true,
         {{506, V(2)}, {506, V(3)}},
         0,
         [](const ZanfoAPHandle& h) { return h.AgcConfig.targetLevelDbfs == 1; },
         "",
         {506, 3}},
        {"an unknown id is logged and accepted",
         0,
         0,
         0,
         true,
         {{999, V(1)}},
         0,
         [](const ZanfoAPHandle&) { return true; },
         "Check the params ID, 999 is not supported!",
         {}},
        {"101 twice",
         0,
         0,
         0,
         true,
         {{101, V(1)}, {101, V(1)}},
         0,
         [](const ZanfoAPHandle& h) { return h.AECon && h.Aec[0]; },
         "",
         {101, 1}},
        {"501 leaving never-enabled stages off",
         0,
         0,
         0,
         true,
         {{501, Record(0, 0, 0)}},
         0,
         [](const ZanfoAPHandle& h) { return !h.AECon && !h.Aec[0] && !h.Ns[0]; },
         "",
         {}},
        {"501 switching echo cancellation and noise suppression on",
         0,
         0,
         0,
         true,
         {{501, Record(1, 1, 1)}},
         0,
         [](const ZanfoAPHandle& h) { return h.AECon && h.Aec[0] && h.ANSon && h.Ns[0]; },
         "",
         {}},
        {"501 before Init cannot set the gain control up",
         0,
         0,
         0,
         false,
         {{501, Record(0, 0, 0)}},
         -1,
         [](const ZanfoAPHandle& h) { return h.AgcConfig.gainAdaptiveMode == 5; },
         "ZanfoAPM configuration is not set fully!",
         {}},
        {"403 outside 1-4 is refused",
         0,
         0,
         0,
         true,
         {{403, V(7)}},
         kApmBadArg,
         [](const ZanfoAPHandle& h) { return h.HowlMode == 2; },
         "howling mode 7",
         {403, 7}},
        {"403 with 3",
         0,
         0,
         0,
         true,
         {{401, V(1)}, {403, V(3)}},
         0,
         [](const ZanfoAPHandle& h) { return h.HowlMode == 3 && h.Howl[0]; },
         "",
         {403, 3}},
        {"303 applies the record",
         0,
         0,
         1,
         true,
         {{303, V(6)}},
         0,
         [](const ZanfoAPHandle& h) { return h.Agc->givenConfig.targetLevelDbfs == 6; },
         "",
         {303, 6}},
        {"314 stores the low 16 bits once",
         0,
         0,
         1,
         true,
         {{314, V(3)}, {314, V(3)}},
         0,
         [](const ZanfoAPHandle& h) { return h.AgcConfig.minBoostLevel == 3; },
         "",
         {314, 3}},
        {"a null value",
         0,
         0,
         0,
         true,
         {{202, {}}},
         kApmBadArg,
         [](const ZanfoAPHandle& h) { return h.AnsMode == 2; },
         "the pointer to the value",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the handle and so destroyed after it, which keeps the capture alive for
        // what the handle logs while it is destroyed.
        testkit::ApmLogCapture log;
        ZanfoAPHandlePtr h(ZanfoAP_Create(c.aec, c.ns, c.agc, 0));
        ASSERT_TRUE(h);
        const uint8_t on = 1;
        // Dumping has to be on before the steps run, or they would leave no records for metaTail
        // to find. The call must succeed without Init, since one row never gets one.
        ASSERT_EQ(ZanfoAP_SetConfig(h.get(), 502, &on), 0);
        // The row without Init expects 501 to return -1 and still find gainAdaptiveMode at 5: the
        // failure does not mean that the record left the handle's settings untouched.
        if (c.init) ASSERT_EQ(ZanfoAP_Init(h.get(), 1, 1, 16000, 16000, 16000), 0);
        // No row expects -99, so a row with an empty step list fails instead of passing unnoticed.
        int32_t r = -99;
        // Each step overwrites r, so a refusal in an earlier step shows up just through the state,
        // the log or the meta stream.
        for (const Step& s : c.steps)
            r = ZanfoAP_SetConfig(h.get(), s.id, s.value.empty() ? nullptr : s.value.data());
        EXPECT_EQ(r, c.result);
        EXPECT_TRUE(c.state(*h));
        if (*c.logged) EXPECT_TRUE(log.Contains(c.logged)) << log.Joined();
        if (!c.metaTail.empty()) {
            const std::vector<int16_t> meta = ReadMeta(*h);
            // Must stop the test here: with a stream shorter than the tail, the subtraction below
            // would step in front of the first value.
            ASSERT_GE(meta.size(), c.metaTail.size());
            EXPECT_EQ(std::vector<int16_t>(meta.end() - c.metaTail.size(), meta.end()), c.metaTail);
        }
    }
    // Handle and value are both null here, so the call has to return its refusal without reading
    // through either.
    EXPECT_EQ(ZanfoAP_SetConfig(nullptr, 101, nullptr), kApmBadArg);
    // The root belongs to no handle and would outlast this test, leaving later code in the process
    // with the path of a temporary folder.
    platform::SetDataRoot("");
}

}  // namespace
}  // namespace zanfo_apm::module_config_test

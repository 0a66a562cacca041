// Bytes as a sequence of public editor calls on a two-clip project: lifecycle in any order,
// playback, seeks and draws at any float, transitions and clip properties with any index and
// value, display sizes and modes, export start and cancel, engine progress of any value; music,
// dubs and every per-stream audio setting with any times, weights and stream ids; time effects,
// animated filters, background colours and frame animations on the clips; look-up tables (a good
// one and a corrupt one) and shader packages through the filter manager, with edits in and out
// of a bracket; image stickers (a good picture and a corrupt one) and captions through the sticker
// manager, changed, animated and removed through their controllers, and the editor's own sticker
// requests with listed, foreign, mismatched and no stickers; picture-in-picture clips (a good
// video, a missing, corrupt and audio-only file) through the picture-in-picture manager, changed,
// animated, moved and removed, and its reports told to the editor with placed, foreign and no
// controllers. Every input starts from the same project file; the main queue is drained by the
// fuzzer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoFilterManager.h"
#include "api/edit/ZanfoPipManager.h"
#include "api/edit/ZanfoStickerManager.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoCaptionSticker.h"
#include "api/edit/objects/ZanfoEffectDub.h"
#include "api/edit/objects/ZanfoEffectFilter.h"
#include "api/edit/objects/ZanfoEffectMusic.h"
#include "api/edit/objects/ZanfoEffectTimeFilter.h"
#include "api/edit/objects/ZanfoFrameAnimationProtocol.h"
#include "api/edit/objects/ZanfoImageSticker.h"
#include "api/edit/objects/ZanfoTransitionEffect.h"
#include "api/project/KTPManager.h"
#include "api/project/ZanfoClip.h"
#include "api/project/ZanfoClipConstructor.h"
#include "engine/core/task/MainQueue.h"

namespace {

using namespace zanfo;

// Overrides nothing, so whatever an editor reports gets just the base class's handling. Setup
// installs it through the reporter factory before any editor is made.
class SilentReporter : public TesqoEventReporterUGC {};

// The files and project bytes that the inputs share. Setup fills it once and hands it out as
// const, so one input cannot change the paths another one uses.
struct FuzzSetup {
    std::string root;
    std::string task;
    // The saved project as it was before any input ran. It is written back ahead of each editor,
    // so edits saved by one input do not reach the next.
    std::string projectBytes;
    // Inputs of the audio, filter, sticker and picture-in-picture calls: a short tone (also the
    // audio-only clip), a look-up table and a corrupt one (also the corrupt sticker picture and
    // clip), a sticker picture with alpha.
    std::string music;
    std::string lut;
    // The first 300 bytes of the look-up table, so it starts like a real PNG and then breaks off.
    std::string badLut;
    std::string picture;
    // The picture-in-picture source (the first clip) and a file that is not there.
    std::string clip;
    std::string missing;
    // Turns true only after the last step of Setup, and only if the project file had content.
    // While it is false the fuzz entry returns without making an editor.
    bool ok = false;
};

// A file that cannot be opened reads as an empty string, which Setup takes as failure. The bytes
// are appended by count, so zero bytes inside the file survive.
std::string ReadAll(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "";
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

// Opening with "wb" cuts the file to nothing first, so a longer project left by an earlier input
// leaves no tail behind the restored bytes.
void WriteAll(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// The function-local static runs the lambda on the first call and keeps its result for the life of
// the process. An early return inside the lambda leaves ok false, and the set-up is not tried
// again for later inputs.
const FuzzSetup& Setup() {
    static const FuzzSetup setup = [] {
        FuzzSetup s;
        // Set before the project work below, so that tasks queued on the main queue wait for the
        // explicit RunPending calls.
        avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained);
        ZanfoEditor::SetReporterFactoryForTesting(
            [](const TesqoEventReporterConfigUGC&) { return std::make_shared<SilentReporter>(); });
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/editor_calls_fuzz_XXXXXX";
        if (!mkdtemp(pattern)) return s;
        s.root = pattern;
        const std::string a = s.root + "/a.mp4";
        const std::string b = s.root + "/b.mp4";
        // Makes two clips of 2 seconds, 64 by 64 at 30 frames a second, that differ in their tone:
        // 440 Hz in the first and 880 Hz in the second.
        for (const auto& [path, tone] : {std::pair{a, "440"}, std::pair{b, "880"}}) {
            const std::string command =
                "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=64x64:r=30:d=2 -f lavfi -i "
                "sine=f=" +
                std::string(tone) +
                ":d=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac '" + path + "'";
            // A nonzero status, for example when ffmpeg is not installed, ends the set-up with ok
            // still false.
            if (std::system(command.c_str()) != 0) return s;
        }
        s.clip = a;
        s.missing = s.root + "/none.mp4";
        s.music = s.root + "/music.m4a";
        s.lut = s.root + "/lut.png";
        s.badLut = s.root + "/bad_lut.png";
        s.picture = s.root + "/sticker.png";
        // The commands are joined with && so that one status covers them all. Their order matters:
        // head cuts the corrupt table from the good one, which must exist by then.
        const std::string inputs =
            "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=1000:d=1 -c:a aac '" + s.music +
            "' && ffmpeg -nostdin -v error -y -f lavfi -i haldclutsrc=8 -frames:v 1 '" + s.lut +
            "' && head -c 300 '" + s.lut + "' > '" + s.badLut +
            "' && ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=32x16,format=rgba "
            "-frames:v 1 '" +
            s.picture + "'";
        if (std::system(inputs.c_str()) != 0) return s;
        s.task = s.root + "/task";
        auto manager = KTPManager::initWithTaskPath(s.task, false);
        // The output size equals the clips' own 64 by 64.
        manager->project()->config()->setOutputWidth(64);
        manager->project()->config()->setOutputHeight(64);
        ZanfoClipConstructor constructor(manager);
        constructor.addMediaClip(ZanfoClip::initWithVideoPath(a, 0.5, 1.0, 0.0));
        auto second = ZanfoClip::initWithVideoPath(b, 0.5, 1.0, 0.0);
        auto fade = std::make_shared<ZanfoTransitionEffectFade>();
        // The fade belongs to the second clip and is set before that clip is added, so the saved
        // project already holds a transition when an input starts.
        fade->setOverlapDuration(0.5f);
        second->setTransitionEffect(fade);
        constructor.addMediaClip(second);
        manager->saveWithoutChange();
        // Runs whatever the save has put on the main queue before the file is read back, so the
        // bytes kept are those of the finished project.
        avbase::MainQueue::RunPending();
        s.projectBytes = ReadAll(manager->projectFile());
        s.ok = !s.projectBytes.empty();
        return s;
    }();
    return setup;
}

// A cursor over the input. Past the end it yields zero bytes instead of failing, so a call whose
// arguments are cut short still runs, with the rest of them read as zero. The data is borrowed and
// must outlive the reader.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Takes four bytes, highest first, as the bit pattern of a float, so NaN, infinities and
    // negative values all occur. 3F 80 00 00 gives 1.0 and 7F C0 00 00 gives NaN; a lone 3F at the
    // end of the input is filled up with zeros and gives 0.5. memcpy reinterprets the bits without
    // breaking aliasing rules.
    float real() {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits = (bits << 8) | byte();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // Eight bytes, highest first, collected unsigned so that the shifts are well defined, then
    // converted: eight FF bytes give -1.
    int64_t wide() {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | byte();
        return static_cast<int64_t>(bits);
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A listed sticker controller picked by the input; none when the list is empty.
std::shared_ptr<ZanfoRenderBaseController> ListedSticker(ZanfoEditor& editor, Reader& in) {
    const auto& list = editor.getStickerManager()->pasterList();
    // Read even when the list is empty, so a pick costs one byte either way. With three
    // controllers, byte 7 picks index 1.
    const uint8_t pick = in.byte();
    return list.empty() ? nullptr : list[pick % list.size()];
}

// The sticker calls (`which` from the input, 0..7), their arguments from the input.
void StickerCall(ZanfoEditor& editor, const FuzzSetup& setup, int which, Reader& in) {
    const std::shared_ptr<ZanfoStickerManager> manager = editor.getStickerManager();
    switch (which) {
        case 0: {
            // An odd byte takes the good picture, an even one the corrupt file.
            const std::string& picture = in.byte() & 1 ? setup.picture : setup.badLut;
            // Held in a local because C++ does not fix the order in which a call's arguments are
            // evaluated. Two reads inside one call could swap their bytes between compilers, and a
            // saved input would then replay differently.
            const float start = in.real();
            manager->addImage(picture, start, in.real());
            break;
        }
        case 1: {
            // The length runs from 0 to 5, so the empty caption is among the cases: byte 7 gives
            // "H" and byte 6 gives no text.
            const std::string text = std::string("Hello").substr(0, in.byte() % 6);
            const float start = in.real();
            manager->addCaptionText(text, std::nullopt, start, in.real());
            break;
        }
        case 2: {
            // Changes inside or outside an edit bracket, ended or cancelled.
            auto controller = ListedSticker(editor, in);
            if (!controller) break;
            // Bit 0 opens an edit bracket and bit 1 chooses how it closes. 3 begins and ends, 1
            // begins and cancels, while 0 and 2 make the changes with no bracket at all.
            const uint8_t how = in.byte();
            if (how & 1) controller->beginEdit();
            const auto model = controller->model();
            const float x = in.real();
            model->setCenter({x, in.real()});
            model->setRotation(in.real());
            model->setStartTime(in.real());
            model->setDuration(in.real());
            // Tests the same bit as the begin above, so an opened bracket gets exactly one end or
            // cancel before the step is over.
            if (how & 1) {
                if (how & 2) {
                    controller->endEdit();
                } else {
                    controller->cancelEdit();
                }
            }
            break;
        }
        case 3: {
            // 0 removes a listed controller, which is itself null when the list is empty; 1 passes
            // null outright, and 2 passes one made on the spot.
            const uint8_t how = in.byte() % 3;
            if (how == 0) {
                manager->remove(ListedSticker(editor, in));
            } else if (how == 1) {
                manager->remove(nullptr);
            } else {
                // A controller no manager lists.
                manager->remove(ZanfoImageStickerController::initWithImage(
                    ZanfoImageSticker::initWithImagePath(setup.picture)));
            }
            break;
        }
        case 4: {
            auto controller = ListedSticker(editor, in);
            // Gives null both for an empty pick and for a controller that does not support frame
            // animations, so the one test below covers the two.
            auto animated = std::dynamic_pointer_cast<ZanfoFrameAnimationProtocol>(controller);
            if (!animated) break;
            auto action = std::make_shared<ZanfoAlphaAction>();
            action->setFromAlpha(in.real());
            action->setToAlpha(in.real());
            action->setStartTime(in.real());
            action->setDuration(in.real());
            animated->addFrameAnimation(action);
            // Hands back the very object that was just added; an even byte leaves the animation in
            // place for later steps.
            if (in.byte() & 1) animated->removeFrameAnimation(action);
            break;
        }
        case 5: {
            // The editor's own requests with a listed sticker, none, or one whose kind names
            // another class.
            std::shared_ptr<ZanfoSticker> sticker;
            // One byte makes two choices: the remainder by 3 picks the sticker, bits 2 and 3 pick
            // the request. 9 updates a listed sticker, 4 adds the mismatched one, and 2 asks to
            // remove no sticker.
            const uint8_t how = in.byte();
            if (how % 3 == 0) {
                if (auto controller = ListedSticker(editor, in))
                    sticker = std::dynamic_pointer_cast<ZanfoSticker>(controller->model());
            } else if (how % 3 == 1) {
                sticker = ZanfoImageSticker::initWithImagePath(setup.picture);
                // Cloning from a caption makes the image object report the caption kind while its
                // class stays the same. This is the mismatch that ZanfoStickerRender::dispatch
                // refuses with -1.
                sticker->cloneFrom(*ZanfoCaptionSticker::init());
            }
            if (how & 4) {
                editor.addSticker(sticker);
            } else if (how & 8) {
                editor.updateSticker(sticker);
            } else {
                editor.removeSticker(sticker);
            }
            break;
        }
        case 6: {
            // The size may be negative, NaN or infinite, since each side is a raw bit pattern.
            const float width = in.real();
            editor.setCurDisplaySize({width, in.real()});
            break;
        }
        // The caller reduces the selector to 0..7, so this is case 7: a change of text and font
        // size on a listed caption.
        default: {
            // Null for an empty list and for a listed sticker that is not a caption.
            auto caption =
                std::dynamic_pointer_cast<ZanfoCaptionStickerController>(ListedSticker(editor, in));
            if (!caption) break;
            caption->captionModel()->setText(std::string("Hi").substr(0, in.byte() % 3));
            caption->captionModel()->setFontSizeRadio(in.real());
            break;
        }
    }
}

// A placed picture-in-picture clip controller picked by the input; none when no track holds one.
std::shared_ptr<ZanfoPipClipController> PlacedPip(ZanfoEditor& editor, Reader& in) {
    // Joins the clips of all tracks into one list, so that a single byte can reach any track. With
    // two clips on the first track and one on the second, byte 5 gives index 2, the clip on the
    // second track.
    std::vector<std::shared_ptr<ZanfoPipClipController>> placed;
    for (const auto& track : editor.getPipManager()->trackControllers()) {
        for (const auto& controller : track->clipControllers()) placed.push_back(controller);
    }
    const uint8_t pick = in.byte();
    return placed.empty() ? nullptr : placed[pick % placed.size()];
}

// A track of the manager picked by the input, or none.
std::shared_ptr<ZanfoPipTrackController> PickedPipTrack(ZanfoEditor& editor, Reader& in) {
    const auto tracks = editor.getPipManager()->trackControllers();
    const uint8_t pick = in.byte();
    // Multiples of 4 mean no track, even when some exist. With two tracks, byte 4 gives none, 5
    // gives the second and 6 gives the first.
    return pick % 4 == 0 || tracks.empty() ? nullptr : tracks[pick % tracks.size()];
}

// The picture-in-picture calls (`which` from the input, 0..7), their arguments from the input.
void PipCall(ZanfoEditor& editor, const FuzzSetup& setup, int which, Reader& in) {
    const std::shared_ptr<ZanfoPipManager> manager = editor.getPipManager();
    switch (which) {
        case 0: {
            // In order: a good video, a corrupt file, a file with sound only and a path with no
            // file. All four are declared as video, so the clip's type is no proof of what the
            // file holds. Byte 6 takes the sound-only one.
            const std::string* sources[] = {&setup.clip, &setup.badLut, &setup.music,
                                            &setup.missing};
            auto clip =
                ZanfoPipClip::initWithClipType(ZanfoPipClip::kVideo, *sources[in.byte() % 4]);
            clip->setClipStartTime(in.real());
            clip->setClipEndTime(in.real());
            clip->setStartTime(in.real());
            clip->setScale(in.real());
            const float x = in.real();
            clip->setCenter({x, in.real()});
            // The target may be no track, which leaves that case to the manager.
            manager->addClipWithModel(clip, PickedPipTrack(editor, in));
            break;
        }
        case 1: {
            // Changes inside or outside an edit bracket, ended or cancelled.
            auto controller = PlacedPip(editor, in);
            if (!controller) break;
            // Bit 0 opens a bracket, bit 1 ends it rather than cancelling it, and bit 2 is the
            // horizontal flip. 7 flips inside a bracket that is ended; 4 flips with no bracket.
            const uint8_t how = in.byte();
            if (how & 1) controller->beginEdit();
            const auto clip = controller->clip();
            clip->setAlpha(in.real());
            clip->setRotation(in.real());
            clip->setStartTime(in.real());
            clip->setClipEndTime(in.real());
            clip->setHorizontalFlip(how & 4);
            // Closes the bracket under the same condition that opened it, so none stays open after
            // this step.
            if (how & 1) {
                if (how & 2) {
                    controller->endEdit();
                } else {
                    controller->cancelEdit();
                }
            }
            break;
        }
        case 2: {
            auto controller = PlacedPip(editor, in);
            auto track = PickedPipTrack(editor, in);
            // Controller and track are picked independently and either may be null. They are drawn
            // in statements of their own, which fixes the order in which their bytes are read.
            manager->movePipClipController(controller, track, in.real());
            break;
        }
        case 3: {
            // 0 removes a placed controller, or null when no track holds one; 1 passes null, and 2
            // passes a foreign controller.
            const uint8_t how = in.byte() % 3;
            if (how == 0) {
                manager->removePipClipController(PlacedPip(editor, in));
            } else if (how == 1) {
                manager->removePipClipController(nullptr);
            } else {
                // A controller no manager placed.
                manager->removePipClipController(ZanfoPipClipController::initWithClip(
                    ZanfoPipClip::initWithClipType(ZanfoPipClip::kVideo, setup.clip)));
            }
            break;
        }
        case 4: {
            auto controller = PlacedPip(editor, in);
            if (!controller) break;
            auto action = std::make_shared<ZanfoAlphaAction>();
            action->setFromAlpha(in.real());
            action->setToAlpha(in.real());
            action->setStartTime(in.real());
            action->setDuration(in.real());
            controller->addFrameAnimation(action);
            // Removal uses the same action object that was added; with an even byte the animation
            // stays on the clip.
            if (in.byte() & 1) controller->removeFrameAnimation(action);
            break;
        }
        case 5: {
            // The manager's reports told to the editor with a placed, a foreign or no controller.
            std::shared_ptr<ZanfoPipClipController> controller;
            // The remainder by 3 picks the controller and the bits from 2 up pick the report. 9
            // tells of a move of a placed controller, 4 of an update of a foreign one, and 2 of an
            // add with no controller. These reports are made directly, so the editor hears of
            // changes the manager did not carry out.
            const uint8_t how = in.byte();
            if (how % 3 == 0) {
                controller = PlacedPip(editor, in);
            } else if (how % 3 == 1) {
                controller = ZanfoPipClipController::initWithClip(
                    ZanfoPipClip::initWithClipType(ZanfoPipClip::kVideo, setup.clip));
            }
            auto track = PickedPipTrack(editor, in);
            switch ((how >> 2) % 4) {
                case 0:
                    editor.onZanfoPipManagerDidAddClipController(*manager, controller, track);
                    break;
                case 1:
                    editor.onZanfoPipManagerDidUpdateClipController(*manager, controller);
                    break;
                case 2:
                    // The same track, possibly none, is given as both ends of the move.
                    editor.onZanfoPipManagerDidMoveClipController(*manager, controller, track,
                                                                  track);
                    break;
                default:
                    editor.onZanfoPipManagerDidRemoveClipController(*manager, controller, track);
                    break;
            }
            break;
        }
        case 6: {
            const float x = in.real();
            manager->hitTest({x, in.real()}, in.real());
            break;
        }
        // Selector 7 lands here and takes no further bytes.
        default:
            editor.getTimeFilter();
            break;
    }
}

// The audio, effect, filter, sticker and picture-in-picture calls (`which` 0..23), their
// arguments from the input.
void EffectCall(ZanfoEditor& editor, const FuzzSetup& setup, int which, Reader& in) {
    // Going through int8_t lets ids be negative: byte FF becomes -1 and 80 becomes -128, where a
    // plain conversion would give 255 and 128.
    const auto streamId = [&] { return static_cast<int32_t>(static_cast<int8_t>(in.byte())); };
    switch (which) {
        case 0:
        case 1: {
            // Music and dubs take the same settings, so both are filled through the base pointer;
            // the object behind it is a dub exactly when which is 1.
            std::shared_ptr<ZanfoEffectMusic> audio = which == 0
                                                          ? std::make_shared<ZanfoEffectMusic>()
                                                          : std::make_shared<ZanfoEffectDub>();
            // Multiples of 4 name a file that Setup does not create, the other bytes the real
            // tone.
            audio->setPath(in.byte() % 4 ? setup.music : setup.root + "/none.m4a");
            audio->setStartTime(in.real());
            audio->setDuration(in.real());
            audio->setStreamStartTime(in.real());
            audio->setStreamDuration(in.real());
            // Weights cover -128 to 127, so values below zero and above 100 both occur.
            audio->setAudioMixWeight(static_cast<int8_t>(in.byte()));
            audio->setAudioDenoiseWeight(static_cast<int8_t>(in.byte()));
            if (which == 0) {
                editor.applyMusic(audio);
            } else {
                // A static cast is enough, because this branch runs only for which 1, where the
                // object was made as a dub.
                editor.applyDub(std::static_pointer_cast<ZanfoEffectDub>(audio));
            }
            break;
        }
        case 2:
            editor.removeMusics();
            break;
        case 3:
            editor.removeDubs();
            break;
        case 4: {
            // Read ahead of the call so that the weight's byte comes before the stream id's,
            // whatever order the compiler evaluates arguments in.
            const int32_t weight = static_cast<int8_t>(in.byte());
            editor.setAudioWeight(weight, streamId());
            break;
        }
        case 5:
            editor.setAudioMixWeight(static_cast<int8_t>(in.byte()));
            break;
        case 6: {
            const int32_t weight = static_cast<int8_t>(in.byte());
            editor.setAudioDenoiseWeight(weight, streamId());
            break;
        }
        case 7: {
            const int64_t type = static_cast<int8_t>(in.byte());
            const int32_t weight = static_cast<int8_t>(in.byte());
            editor.setAudioEffect(type, weight, streamId());
            break;
        }
        case 8: {
            const uint64_t shape = in.byte() % 3;
            const float duration = in.real();
            if (in.byte() & 1) {
                editor.setAudioFadeInShape(shape, duration, streamId());
            } else {
                editor.setAudioFadeOutShape(shape, duration, streamId());
            }
            break;
        }
        case 9:
            // The first byte chooses between mute and volume, and the next one gives the value.
            if (in.byte() & 1) {
                editor.setMute(in.byte() & 1);
            } else {
                editor.setVolume(static_cast<int8_t>(in.byte()));
            }
            break;
        case 10:
        case 11: {
            auto filter = std::make_shared<ZanfoEffectTimeFilter>();
            // The remainder keeps the sign in C++, so types run from -3 to 3: byte FF is -1 and
            // stays -1, while byte 06 gives 2.
            filter->setType(static_cast<int8_t>(in.byte()) % 4);
            filter->setParam(in.real());
            filter->setStartTime(in.real());
            filter->setEndTime(in.real());
            filter->setOriginDuration(in.byte() & 1);
            editor.applyTimeFilter(filter);
            // Case 11 takes the filter off again by the same object. Case 10 leaves it on, so
            // later steps run with it or remove it through case 12.
            if (which == 11) editor.removeTimeFilter(filter);
            break;
        }
        case 12:
            editor.removeTimeFilter();
            break;
        case 13: {
            auto filter = std::make_shared<ZanfoEffectFilter>();
            filter->setPath(in.byte() & 1 ? setup.root : setup.root + "/../" + setup.task);
            filter->setStreamStartTime(in.real());
            filter->setStreamEndTime(in.real());
            // The second byte is read only if the engine took the filter, because && stops at a
            // refusal. Update and removal therefore run just on filters that were applied.
            if (editor.applyAnimationFilter(filter) == 0 && (in.byte() & 1)) {
                filter->setStreamEndTime(in.real());
                editor.updateAnimationFilter(filter);
                editor.removeAnimationFilter(filter);
            }
            break;
        }
        case 14: {
            // Bytes are scaled to the range 0 to 1: 51 gives 0.2 and 255 gives 1.
            const double red = in.byte() / 255.0, alpha = in.byte() / 255.0;
            // An even byte passes no colour, so clearing the background is tried as well as
            // setting it.
            editor.setRenderBackgroundColor(
                in.byte() & 1 ? std::optional(platform::PlatformColor::RGBA(red, 0, 1, alpha))
                              : std::nullopt);
            break;
        }
        case 15:
        case 16: {
            const auto clips = editor.projectManager()->videoClips();
            if (clips.empty()) break;
            auto action = std::make_shared<ZanfoAlphaAction>();
            action->setFromAlpha(in.real());
            action->setToAlpha(in.real());
            action->setStartTime(in.real());
            action->setDuration(in.real());
            // With the project's two clips, byte 5 picks the second one.
            const auto& clip = clips[in.byte() % clips.size()];
            editor.add(clip, action);
            if (which == 16) editor.remove(clip, action);
            break;
        }
        case 17:
        case 18: {
            auto manager = editor.getFilterManager();
            const std::string& table = in.byte() & 1 ? setup.lut : setup.badLut;
            auto controller = manager->applyLutFilterWithPath(table, in.real());
            // No controller means the table was not applied, so there is no model to change.
            if (!controller) break;
            // Case 18 makes the two intensity changes inside an edit bracket and closes it below;
            // case 17 makes the same changes without one.
            if (which == 18) controller->beginEdit();
            controller->model()->setIntensity(in.real());
            controller->model()->setIntensity(in.real());
            if (which == 18) {
                if (in.byte() & 1) {
                    controller->endEdit();
                } else {
                    controller->cancelEdit();
                }
            }
            break;
        }
        case 19: {
            auto manager = editor.getFilterManager();
            auto shaders = manager->getShaderFilterControllers();
            // The list may be absent as well as empty. An existing shader filter is removed and
            // otherwise one is applied, so repeated steps can go back and forth between the two.
            if (shaders && !shaders->empty()) {
                manager->removeFilter(shaders->front());
            } else {
                manager->applyShadeFilterWithPath(setup.root);
            }
            break;
        }
        case 20: {
            auto manager = editor.getFilterManager();
            auto tables = manager->getLutFilterControllers();
            // Takes off the oldest listed position, the front, and leaves any further tables for
            // later steps.
            if (tables && !tables->empty()) manager->removeFilter(tables->front());
            break;
        }
        case 21:
            editor.removeMV();
            break;
        case 22:
            // A further byte picks one of the eight sticker calls; the default case below does the
            // same for picture-in-picture.
            StickerCall(editor, setup, in.byte() % 8, in);
            break;
        default:
            PipCall(editor, setup, in.byte() % 8, in);
            break;
    }
}

}  // namespace

// Runs one input: restores the project, opens an editor on it, turns the bytes into calls, then
// destroys the editor and drains the queue. What the calls return is mostly ignored, as the aim is
// that no sequence crashes or trips a sanitizer. It returns 0, the value libFuzzer expects for an
// ordinary run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzSetup& setup = Setup();
    if (!setup.ok || size > 256) return 0;
    // Must come before the editor is opened, since the editor loads this file and an earlier input
    // may have saved over it.
    WriteAll(KTPFileSystem::ProjectFilePath(setup.task), setup.projectBytes);
    auto editor = ZanfoEditor::initWithPath(setup.task, nullptr);
    if (!editor) return 0;
    Reader in(data, size);
    // The cap of 32 steps bounds the time one input can take. The end of the data is tested
    // between steps only, so the last call may read some of its arguments as zeros.
    for (int step = 0; step < 32 && !in.done(); ++step) {
        const uint8_t op = in.byte();
        // Half of the 48 operations go to EffectCall, shifted down to 0..23, and the other half to
        // the switch below. Byte 46 becomes EffectCall 22, a sticker call; byte 50 leaves 2, which
        // is stopEdit.
        if (op % 48 >= 24) {
            EffectCall(*editor, setup, op % 48 - 24, in);
            continue;
        }
        switch (op % 24) {
            case 0:
                editor->startEditForExport();
                break;
            case 1:
                editor->startEdit();
                break;
            case 2:
                editor->stopEdit();
                break;
            case 3:
                editor->play();
                break;
            case 4:
                editor->pause();
                break;
            case 5:
                editor->resume();
                break;
            case 6:
                editor->stop();
                break;
            case 7:
                editor->seek(in.real());
                break;
            case 8:
                editor->draw(in.real());
                break;
            case 9:
                editor->replay();
                break;
            case 10: {
                auto fade = std::make_shared<ZanfoTransitionEffectFade>();
                fade->setOverlapDuration(in.real());
                // The signed index reaches below zero and far past the two clips of the project.
                editor->applyTransition(fade, static_cast<int8_t>(in.byte()));
                break;
            }
            case 11:
                editor->removeTransitionAtIndex(static_cast<int8_t>(in.byte()));
                break;
            case 12: {
                const int32_t kind = static_cast<int8_t>(in.byte());
                const float value = in.real();
                editor->setVideoAugmentation(kind, value, static_cast<int8_t>(in.byte()));
                break;
            }
            case 13:
                editor->setVideoHorizontalFlip(in.byte() & 1, static_cast<int8_t>(in.byte()),
                                               in.byte() & 1);
                break;
            case 14:
                editor->setScaleMode(static_cast<int8_t>(in.byte()));
                break;
            case 15: {
                const float w = in.real();
                editor->refreshDisplaySize({w, in.real()});
                break;
            }
            case 16:
                editor->refreshEditorMode(in.byte() % 4);
                break;
            case 17:
                // Cancels right away, and only when the start answered 0. The pause and resume
                // operations below are separate steps, so they may come with no export started.
                if (editor->startExport(setup.root + "/out.mp4") == 0) editor->cancelExport();
                break;
            case 18:
                editor->pauseExport();
                break;
            case 19:
                editor->resumeExport();
                break;
            case 20:
                // The answers are dropped; the calls are made for what they do in whatever state
                // the earlier steps left.
                editor->getDuration();
                editor->getStreamDuration();
                editor->getCurrentTime();
                editor->getCurrentStreamTime();
                editor->getClipStartTimeAtIndex(static_cast<int8_t>(in.byte()));
                break;
            case 21: {
                // Any 64-bit progress goes in, negative values included. The first number sits in
                // a local so that its eight bytes are read before the second's.
                const int64_t played = in.wide();
                editor->impl_onEditorProgress(played, in.wide());
                break;
            }
            case 22:
                // Draining is an operation of its own, so the input decides which calls come
                // before the queued tasks run and which come after.
                avbase::MainQueue::RunPending();
                break;
            default:
                // The fade is new and was not applied before, so the update meets an object the
                // editor has not seen, at an index that may be out of range.
                editor->updateTransition(std::make_shared<ZanfoTransitionEffectFade>(),
                                         static_cast<int8_t>(in.byte()));
                break;
        }
    }
    // The editor goes first and the queue is drained after it, so tasks still waiting run once
    // this reference has been dropped. Draining here also keeps them from spilling into the next
    // input.
    editor.reset();
    avbase::MainQueue::RunPending();
    return 0;
}

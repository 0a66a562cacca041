#pragma once
// The root of an edit's content: the ordered lists of video, audio, sticker, effect and global
// tracks of one project. The project store owns one timeline and writes it under "Timeline"; the
// project manager edits the internal lists directly.
//
// Video list: element 0 is the main track (KTPVideoTrack), every further element a
// picture-in-picture track (KTPPipVideoTrack). Loading builds it by position; the accessors
// report a track of the wrong kind at a position as a programming error (logged).
//
// config is not owned (held weakly): the project store shares its KTPConfig with the timeline.
// Its outputResolution is the output size handed to the track loaders; without a configuration
// they get 0 x 0, and every track keeps its stored fractions as read.
//
// Dictionary form: "Duration" (the main track's duration, single precision; written, never
// read), "VideoTracks", "AudioTracks", "PasterTracks", "EffectTracks" and "GlobalTracks" (each
// track's dictionary in list order). Loading replaces the whole content. A list that is missing
// or not an array loads empty; an element that is not an object is skipped alone with a warning;
// a sticker, effect or global track whose "Type" its factory does not build is kept as read (the
// factories' raw holders) and written back unchanged, with a warning.
//
// Not thread-safe: one thread at a time. Held by std::shared_ptr.

#include <memory>
#include <vector>

#include "api/project/KTPAudioTrack.h"
#include "api/project/KTPBaseVideoTrack.h"
#include "api/project/KTPConfig.h"
#include "api/project/KTPDataProtocol.h"
#include "api/project/KTPEffectTrack.h"
#include "api/project/KTPGlobalPaintTrack.h"
#include "api/project/KTPGlobalTailWatermarkTrack.h"
#include "api/project/KTPGlobalTrack.h"
#include "api/project/KTPGlobalWatermarkTrack.h"
#include "api/project/KTPPipVideoTrack.h"
#include "api/project/KTPStickerTrack.h"
#include "api/project/KTPVideoTrack.h"
#include "api/project/ZanfoResourceModel.h"

namespace zanfo {

class KTPTimeline : public KTPDataProtocol {
  public:
    using VideoTrackList = std::vector<std::shared_ptr<KTPBaseVideoTrack>>;
    using AudioTrackList = std::vector<std::shared_ptr<KTPAudioTrack>>;
    using StickerTrackList = std::vector<std::shared_ptr<KTPStickerTrack>>;
    using EffectTrackList = std::vector<std::shared_ptr<KTPEffectTrack>>;
    using GlobalTrackList = std::vector<std::shared_ptr<KTPGlobalTrack>>;
    using ResourceList = std::vector<std::shared_ptr<KTPResourceModel>>;

    // Five empty lists and no configuration.
    KTPTimeline() = default;
    // A new timeline (no configuration, so an output size of 0 x 0) loaded from the dictionary.
    static std::shared_ptr<KTPTimeline> initWithDictionary(const KTPDictionary* dictionary);

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    std::shared_ptr<KTPConfig> config() const { return config_.lock(); }
    void setConfig(const std::shared_ptr<KTPConfig>& config) { config_ = config; }

    // Element 0 of the video list, or nothing when it is empty. An element 0 of another kind is
    // a programming error ("主轨道类型错误", logged) and answers nothing.
    std::shared_ptr<KTPVideoTrack> mainVideoTrack() const;
    // The main track alone, or an empty list.
    std::vector<std::shared_ptr<KTPVideoTrack>> videoTracks() const;
    // Elements 1.. of the video list in order. One of another kind is a programming error
    // ("画中画类型错误", logged) and is left out.
    std::vector<std::shared_ptr<KTPPipVideoTrack>> pipVideoTracks() const;
    // Copies of the lists as they are now.
    AudioTrackList audioTracks() const { return internalAudioTracks_; }
    StickerTrackList stickerTracks() const { return internalStickerTracks_; }
    EffectTrackList effectTracks() const { return internalEffectTracks_; }
    GlobalTrackList globalTracks() const { return internalGlobalTracks_; }

    // The first global track of exactly that kind (a tail watermark is no watermark here).
    std::shared_ptr<KTPGlobalPaintTrack> paintTrack() const;
    std::shared_ptr<KTPGlobalWatermarkTrack> watermark() const;
    std::shared_ptr<KTPGlobalTailWatermarkTrack> tailWatermark() const;

    // Seconds: the main track's duration, 0 without one. No other track lengthens the project.
    double duration() const;

    // The files of the content, in order: video tracks' clips (and their custom transitions),
    // audio clips, filter and MV effect tracks (animated filter 14, LUT 13, other filters 12,
    // MV 11; a time effect has none), paint 16, watermark 17, tail watermark 18, then each sticker
    // track's own.
    ResourceList allResources() const;
    // Takes out the node that owns the resource, stopping at the first success: a clip (or a
    // clip's effect) of a video or audio track, an effect or global track that is the node, or a
    // sticker track. A sticker track that answers yes leaves the list when it is the node itself,
    // or, when it removed one of its items instead, once it has no resources left. False when
    // nothing owned it. Nothing is deleted on disk.
    bool removeNodeWithResource(const KTPResourceModel& resource);

    // The live lists.
    VideoTrackList& internalVideoTracks() { return internalVideoTracks_; }
    const VideoTrackList& internalVideoTracks() const { return internalVideoTracks_; }
    void setInternalVideoTracks(VideoTrackList tracks) { internalVideoTracks_ = std::move(tracks); }
    AudioTrackList& internalAudioTracks() { return internalAudioTracks_; }
    const AudioTrackList& internalAudioTracks() const { return internalAudioTracks_; }
    void setInternalAudioTracks(AudioTrackList tracks) { internalAudioTracks_ = std::move(tracks); }
    StickerTrackList& internalStickerTracks() { return internalStickerTracks_; }
    const StickerTrackList& internalStickerTracks() const { return internalStickerTracks_; }
    void setInternalStickerTracks(StickerTrackList tracks) {
        internalStickerTracks_ = std::move(tracks);
    }
    EffectTrackList& internalEffectTracks() { return internalEffectTracks_; }
    const EffectTrackList& internalEffectTracks() const { return internalEffectTracks_; }
    void setInternalEffectTracks(EffectTrackList tracks) {
        internalEffectTracks_ = std::move(tracks);
    }
    GlobalTrackList& internalGlobalTracks() { return internalGlobalTracks_; }
    const GlobalTrackList& internalGlobalTracks() const { return internalGlobalTracks_; }
    void setInternalGlobalTracks(GlobalTrackList tracks) {
        internalGlobalTracks_ = std::move(tracks);
    }

  private:
    // The configuration's output resolution, 0 x 0 without one.
    ZanfoSize outputSize() const;

    std::weak_ptr<KTPConfig> config_;
    VideoTrackList internalVideoTracks_;
    AudioTrackList internalAudioTracks_;
    StickerTrackList internalStickerTracks_;
    EffectTrackList internalEffectTracks_;
    GlobalTrackList internalGlobalTracks_;
};

}  // namespace zanfo

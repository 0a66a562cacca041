/*
 * Runs a libavfilter graph with one abuffer source for each input, joined by amix, resampled and
 * read from an abuffersink. Both Mix functions take the same path: Build makes a fresh graph, each
 * pass pushes at most one frame per input and drains the sink, and Finish marks the end of the
 * inputs, drains the rest and frees the graph. The mixed samples are dropped and only their number
 * is kept. The source and sink pointers are borrowed from the graph, so they are usable only
 * between Build and the end of Finish.
 */
#pragma once
// The outside reference of the audio benches, in this process: libavfilter's
// "amix=inputs=N:normalize=0,aresample=48000" into 16-bit stereo (what the ffmpeg tool runs for
// `-filter_complex ... -f null -`), on the calling thread (graph threads 1), fed either from
// stereo 16-bit PCM in memory or from files read by libavformat and libavcodec. The tool's own
// start-up is not part of it, as ours is not part of the other side.
// Thread contract: one object per thread; the Mix functions return the samples delivered, -1 on
// failure (said on stderr).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "engine/media/container/FFmpegPtr.h"

namespace benchsupport {

class AmixReference {
  public:
    static constexpr int kInRate = 44100;
    // The returned count is at this rate, not the input's: 441000 input samples per channel give
    // about 480000.
    static constexpr int kOutRate = 48000;
    // Samples a frame of the tool's raw PCM and WAV demuxers.
    static constexpr int kBlock = 1024;

    // Mixes the PCM inputs (interleaved stereo at 44.1 kHz, each `samples` frames long).
    int64_t MixPcm(const std::vector<const int16_t*>& inputs, int64_t samples) {
        if (!Build(static_cast<int>(inputs.size()))) return -1;
        for (int64_t at = 0; at < samples; at += kBlock) {
            // The last block may be short: 2500 samples go in as 1024, 1024 and 452.
            const int n = static_cast<int>(std::min<int64_t>(kBlock, samples - at));
            for (size_t i = 0; i < inputs.size(); ++i) {
                FramePtr frame = StereoFrame(n, at);
                if (!frame) return Fail("no frame");
                // A stereo sample is two int16_t, or 4 bytes, so the block at 2048 starts at
                // element 4096 and a length of 452 copies 1808 bytes.
                std::memcpy(frame->data[0], inputs[i] + 2 * at, static_cast<size_t>(n) * 4);
                // The source takes over the frame's reference, so a new frame is made for each
                // input and block.
                if (av_buffersrc_add_frame(sources_[i], frame.get()) < 0) return Fail("push");
            }
            if (!Drain()) return -1;
        }
        return Finish();
    }

    // Mixes the files, decoding each with libavformat and libavcodec, a packet of each in turn.
    int64_t MixFiles(const std::vector<std::string>& paths) {
        std::vector<Input> inputs(paths.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            if (!inputs[i].Open(paths[i])) return Fail(("cannot decode " + paths[i]).c_str());
        }
        if (!Build(static_cast<int>(paths.size()))) return -1;
        FramePtr frame(av_frame_alloc());
        // The count is rebuilt in each pass and includes a file found to be at its end in that
        // pass. With files of 3 and 5 frames, the ends are found in passes 4 and 6, and pass 7
        // counts none and stops the loop.
        for (size_t open = inputs.size(); open > 0;) {
            open = 0;
            for (size_t i = 0; i < inputs.size(); ++i) {
                if (inputs[i].done) continue;
                ++open;
                if (!inputs[i].Next(frame.get())) {
                    inputs[i].done = true;
                    continue;
                }
                // A successful push leaves the frame reset, which lets one frame serve all the
                // files.
                if (av_buffersrc_add_frame(sources_[i], frame.get()) < 0) return Fail("push");
            }
            if (!Drain()) return -1;
        }
        return Finish();
    }

  private:
    using FramePtr = zerivo::nerbo::ffmpeg_ptr::FramePtr;
    struct GraphDeleter {
        // avfilter_graph_free wants the address of a pointer and nulls it; here that is the local
        // copy. It frees the graph's filters too.
        void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
    };

    // One file's decoder: Next gives its frames in order, false at the end or on an error.
    struct Input {
        zerivo::nerbo::ffmpeg_ptr::InputPtr format;
        zerivo::nerbo::ffmpeg_ptr::CodecContextPtr codec;
        zerivo::nerbo::ffmpeg_ptr::PacketPtr packet{av_packet_alloc()};
        int stream = -1;
        // Set by MixFiles, not by Next, so that a finished file is skipped in later passes.
        bool done = false;
        bool flushed = false;

        bool Open(const std::string& path) {
            AVFormatContext* f = nullptr;
            if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) < 0) return false;
            // Ownership passes to format at once, so the later early returns need no cleanup of
            // their own.
            format.reset(f);
            if (avformat_find_stream_info(f, nullptr) < 0) return false;
            const AVCodec* decoder = nullptr;
            stream = av_find_best_stream(f, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
            if (stream < 0 || !decoder) return false;
            codec.reset(avcodec_alloc_context3(decoder));
            if (!codec ||
                avcodec_parameters_to_context(codec.get(), f->streams[stream]->codecpar) < 0) {
                return false;
            }
            return avcodec_open2(codec.get(), decoder, nullptr) >= 0;
        }
        bool Next(AVFrame* frame) {
            for (;;) {
                // Frames are asked for before packets because one packet can yield several frames;
                // EAGAIN means that the decoder needs more input.
                const int got = avcodec_receive_frame(codec.get(), frame);
                if (got == 0) return true;
                if (got != AVERROR(EAGAIN) || flushed) return false;
                if (av_read_frame(format.get(), packet.get()) < 0) {
                    flushed = true;
                    // A null packet puts the decoder in draining mode, and the loop goes on to
                    // collect the frames it still holds.
                    avcodec_send_packet(codec.get(), nullptr);
                    continue;
                }
                if (packet->stream_index == stream) avcodec_send_packet(codec.get(), packet.get());
                // Needed for packets of other streams as well; the decoder keeps its own reference
                // to what it was sent.
                av_packet_unref(packet.get());
            }
        }
    };

    int64_t Fail(const char* what) {
        std::fprintf(stderr, "amix reference: %s\n", what);
        return -1;
    }
    // Prints the message and gives false, as Fail returns -1, so bool functions can report and
    // return in one statement.
    bool Failed(const char* what) { return Fail(what) == 0; }

    FramePtr StereoFrame(int samples, int64_t pts) {
        FramePtr frame(av_frame_alloc());
        frame->format = AV_SAMPLE_FMT_S16;
        frame->sample_rate = kInRate;
        frame->nb_samples = samples;
        // Counted in samples, which matches the 1/44100 time base given to the sources.
        frame->pts = pts;
        av_channel_layout_default(&frame->ch_layout, 2);
        // Format, sample count and layout must be set first, because the buffer size is computed
        // from them.
        if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
        return frame;
    }

    bool Build(int inputs) {
        graph_.reset(avfilter_graph_alloc());
        sources_.clear();
        delivered_ = 0;
        if (!graph_) return Failed("no graph");
        graph_->nb_threads = 1;
        AVFilterInOut* outs = nullptr;
        // Going from last to first and prepending leaves both the list and sources_ in input
        // order: for 3 inputs, in2, in1 and in0 are created, and sources_[0] is in0.
        for (int i = inputs - 1; i >= 0; --i) {
            const std::string name = "in" + std::to_string(i);
            const std::string args = "sample_rate=" + std::to_string(kInRate) +
                                     ":sample_fmt=s16:channel_layout=stereo:time_base=1/" +
                                     std::to_string(kInRate);
            AVFilterContext* source = nullptr;
            if (avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), name.c_str(),
                                             args.c_str(), nullptr, graph_.get()) < 0) {
                avfilter_inout_free(&outs);
                return Failed("no source");
            }
            AVFilterInOut* out = avfilter_inout_alloc();
            // The name must equal a label in the description, and it is allocated with av_strdup
            // because avfilter_inout_free frees it.
            out->name = av_strdup(name.c_str());
            out->filter_ctx = source;
            out->pad_idx = 0;
            out->next = outs;
            outs = out;
            sources_.insert(sources_.begin(), source);
        }
        if (avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out",
                                         nullptr, nullptr, graph_.get()) < 0) {
            avfilter_inout_free(&outs);
            return Failed("no sink");
        }
        // What `-f null` takes: its 16-bit PCM encoder, the mixer's layout.
        const AVSampleFormat formats[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_NONE};
        // The list ends at AV_SAMPLE_FMT_NONE. The search flag is needed because the option
        // belongs to the sink's private context, not to AVFilterContext itself.
        av_opt_set_int_list(sink_, "sample_fmts", formats, AV_SAMPLE_FMT_NONE,
                            AV_OPT_SEARCH_CHILDREN);
        AVFilterInOut* in = avfilter_inout_alloc();
        in->name = av_strdup("out");
        in->filter_ctx = sink_;
        in->pad_idx = 0;
        in->next = nullptr;
        std::string description;
        // Two inputs give "[in0][in1]amix=inputs=2:normalize=0,aresample=48000[out]".
        for (int i = 0; i < inputs; ++i) description += "[in" + std::to_string(i) + "]";
        description += "amix=inputs=" + std::to_string(inputs) +
                       ":normalize=0,aresample=" + std::to_string(kOutRate) + "[out]";
        const int parsed =
            avfilter_graph_parse_ptr(graph_.get(), description.c_str(), &in, &outs, nullptr);
        avfilter_inout_free(&in);
        avfilter_inout_free(&outs);
        if (parsed < 0 || avfilter_graph_config(graph_.get(), nullptr) < 0) {
            return Failed("graph does not configure");
        }
        return true;
    }

    bool Drain() {
        FramePtr out(av_frame_alloc());
        for (;;) {
            const int got = av_buffersink_get_frame(sink_, out.get());
            // EAGAIN means that the graph needs more input, the usual end between pushes; end of
            // file comes once Finish has closed the sources. Both count as success.
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) return Failed("pull");
            // nb_samples is per channel, so a stereo frame of 1024 adds 1024.
            delivered_ += out->nb_samples;
            av_frame_unref(out.get());
        }
    }

    int64_t Finish() {
        for (AVFilterContext* source : sources_)
            if (av_buffersrc_add_frame(source, nullptr) < 0) return -1;
        if (!Drain()) return -1;
        // This also frees the filters that sources_ and sink_ point to; the next Build replaces
        // those pointers before they are used again.
        graph_.reset();
        return delivered_;
    }

    std::unique_ptr<AVFilterGraph, GraphDeleter> graph_;
    std::vector<AVFilterContext*> sources_;
    AVFilterContext* sink_ = nullptr;
    int64_t delivered_ = 0;
};

}  // namespace benchsupport

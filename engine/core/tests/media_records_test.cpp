/*
 * Checks who owns the memory behind media records and when it is released, from raw blocks up to
 * the wrappers that travel as link data. A block holds bytes and a read position, frames and
 * packets hold a counted reference to a block, and wrappers hold a counted reference to a frame.
 * The recycler adds a loop to this chain by taking buffers back from dying blocks. Lifetimes are
 * observed through reference counts, buffer addresses, weak pointers and a frame that counts its
 * own destruction, partly with several threads dropping references at once. The cast test covers
 * how a receiver gets from plain link data back to the concrete record.
 */
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/BlockRecycler.h"
#include "engine/core/media/EndFrame.h"
#include "engine/core/media/MemoryBlock.h"
#include "engine/core/media/Packet.h"
#include "engine/core/media/RcPluginData.h"
#include "engine/core/media/VideoEncoderFrameData.h"
#include "engine/core/media/VideoFrame.h"

namespace zerivo::nerbo {
namespace {

// A frame that reports its destruction.
class CountedFrame : public MediaFrame {
  public:
    // The counter is borrowed and must outlive every frame, so tests declare it before the first
    // one.
    explicit CountedFrame(std::atomic<int>* destroyed) : MediaFrame(16u), destroyed_(destroyed) {}

  protected:
    // Being protected, the destructor keeps frames off the stack and out of reach of a plain
    // delete. They end through their reference count.
    ~CountedFrame() override { ++*destroyed_; }

  private:
    // Atomic because the last reference may be dropped on any thread.
    std::atomic<int>* destroyed_;
};

TEST(MemoryBlockTest, KindsOfBlock) {
    RefPtr<MemoryBlock> empty = MemoryBlock::Allocate(0, 32);
    EXPECT_EQ(empty->data(), nullptr);
    EXPECT_EQ(empty->payload(), nullptr);
    EXPECT_EQ(empty->size(), 0u);
    EXPECT_EQ(empty->capacity(), 0u);
    EXPECT_TRUE(empty->owned());

    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    RefPtr<MemoryBlock> copy = MemoryBlock::Copy(bytes, 5, 32);
    EXPECT_EQ(copy->size(), 5u);
    // The 32 bytes of padding count neither as size nor as capacity, but they are allocated and
    // zeroed, as the loop below reads them.
    EXPECT_EQ(copy->capacity(), 5u);
    EXPECT_EQ(std::memcmp(copy->payload(), bytes, 5), 0);
    for (int i = 5; i < 5 + 32; ++i) EXPECT_EQ(copy->data()[i], 0) << i;
    // Advancing moves payload() and leaves data() at the start of the allocation. Offset and size
    // change in opposite directions: 0 + 2 and 5 - 2.
    copy->Advance(2);
    EXPECT_EQ(copy->offset(), 2u);
    EXPECT_EQ(copy->size(), 3u);
    EXPECT_EQ(copy->payload()[0], 3);
    copy->Advance(100);  // never beyond the payload
    EXPECT_EQ(copy->offset(), 5u);
    EXPECT_EQ(copy->size(), 0u);

    // The block has to remember how its buffer was allocated, because memory from new[] and from
    // malloc must be released in different ways.
    RefPtr<MemoryBlock> array = MemoryBlock::Adopt(std::make_unique<uint8_t[]>(8), 8);
    EXPECT_TRUE(array->arrayAlloc());
    EXPECT_TRUE(array->owned());
    EXPECT_EQ(array->size(), 8u);
    RefPtr<MemoryBlock> malloced = MemoryBlock::Adopt(AllocateMallocBytes(8), 8);
    EXPECT_FALSE(malloced->arrayAlloc());
    // A null buffer wins over the size claimed for it, so the block is empty rather than 8 bytes
    // at a null address.
    EXPECT_EQ(MemoryBlock::Adopt(MallocBytes(), 8)->size(), 0u);

    uint8_t storage[4] = {9, 9, 9, 9};
    RefPtr<MemoryBlock> borrowed = MemoryBlock::Borrow(storage, 4);
    EXPECT_FALSE(borrowed->owned());
    EXPECT_EQ(borrowed->payload(), storage);
}

// A view reads its source's bytes, keeps the source alive and moves only its own read position.
TEST(MemoryBlockTest, ViewsShareBytesAndKeepTheSource) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
    RefPtr<MemoryBlock> source = MemoryBlock::Copy(bytes, 6);
    // The source is advanced before the view is made, to show that a view starts at the current
    // read position: 5 bytes from value 2, not all 6.
    source->Advance(1);
    RefPtr<MemoryBlock> view = MemoryBlock::View(source);
    EXPECT_EQ(view->payload(), source->payload());
    EXPECT_EQ(view->size(), 5u);
    // The view does not own the bytes themselves. It holds a reference to the source, hence the
    // count of 2, and that keeps them valid after the source pointer is reset.
    EXPECT_FALSE(view->owned());
    EXPECT_EQ(source->RefCount(), 2u);
    view->Advance(2);
    EXPECT_EQ(view->payload()[0], 4);
    EXPECT_EQ(source->size(), 5u);
    source.reset();
    EXPECT_EQ(view->payload()[2], 6);
    EXPECT_EQ(MemoryBlock::View(nullptr)->size(), 0u);
    EXPECT_EQ(MemoryBlock::View(MemoryBlock::Empty())->payload(), nullptr);
}

// A recycler's buffers come back when their blocks die and serve the next blocks; buffers that
// no longer fit, or beyond the number kept, go back to the heap.
TEST(BlockRecyclerTest, DeadBlocksServeTheNextOnes) {
    std::shared_ptr<BlockRecycler> recycler = BlockRecycler::Create(2);
    RefPtr<MemoryBlock> a = recycler->Take(1000);
    ASSERT_NE(a->payload(), nullptr);
    EXPECT_EQ(a->size(), 1000u);
    EXPECT_GE(a->capacity(), 1000u + 32u);  // readers may read past the payload
    std::memset(a->payload(), 7, a->size());
    // Kept for comparison only. Once the block is dead, the address may be used again but must not
    // be read through this pointer.
    uint8_t* const first = a->data();
    a.reset();
    EXPECT_EQ(recycler->kept(), 1u);
    RefPtr<MemoryBlock> b = recycler->Take(900);  // smaller: the same buffer
    EXPECT_EQ(b->data(), first);
    EXPECT_EQ(b->size(), 900u);
    EXPECT_EQ(recycler->kept(), 0u);
    b->Shrink(2000);  // never grows
    EXPECT_EQ(b->size(), 900u);
    b->Shrink(100);
    EXPECT_EQ(b->size(), 100u);

    // Three blocks die, two are kept.
    RefPtr<MemoryBlock> c = recycler->Take(1000);
    RefPtr<MemoryBlock> d = recycler->Take(1000);
    b.reset();
    c.reset();
    d.reset();
    EXPECT_EQ(recycler->kept(), 2u);

    // A larger size raises the capacity: the kept buffers are freed, and one of the old
    // capacity coming back later is not kept.
    RefPtr<MemoryBlock> old = recycler->Take(1000);
    // The previous line took one of the two kept buffers. Raising the capacity frees the other,
    // which leaves 0.
    RefPtr<MemoryBlock> large = recycler->Take(5000);
    EXPECT_EQ(recycler->kept(), 0u);
    EXPECT_GE(large->capacity(), 5000u);
    old.reset();
    EXPECT_EQ(recycler->kept(), 0u);
    large.reset();
    EXPECT_EQ(recycler->kept(), 1u);

    // Large buffers are kept up to the byte bound only.
    std::shared_ptr<BlockRecycler> big = BlockRecycler::Create(100);
    std::vector<RefPtr<MemoryBlock>> bigs;
    // Eight blocks stay far below the count limit of 100, so only the byte bound can decide how
    // many are kept.
    for (int i = 0; i < 8; ++i) bigs.push_back(big->Take(200u << 10));
    bigs.clear();
    EXPECT_LE(big->kept() * big->capacity(), BlockRecycler::kMaxKeptBytes);
    EXPECT_EQ(big->kept(), BlockRecycler::kMaxKeptBytes / big->capacity());  // 5 of 8

    EXPECT_EQ(recycler->Take(0)->payload(), nullptr);
    // One byte over the recycling limit gives an ordinary block, whose memory is released when it
    // dies. The kept count stays at the 1 left by the large block.
    RefPtr<MemoryBlock> huge = recycler->Take(BlockRecycler::kMaxRecycledBytes + 1);
    EXPECT_EQ(huge->size(), BlockRecycler::kMaxRecycledBytes + 1);
    huge.reset();
    EXPECT_EQ(recycler->kept(), 1u);  // plain blocks do not come back
}

// Blocks keep their recycler alive: they may die after its creator let it go, on any thread.
TEST(BlockRecyclerTest, BlocksOutliveTheCreatorOnManyThreads) {
    std::vector<RefPtr<MemoryBlock>> blocks;
    {
        std::shared_ptr<BlockRecycler> recycler = BlockRecycler::Create(8);
        for (int i = 0; i < 64; ++i) {
            blocks.push_back(recycler->Take(4096));
            std::memset(blocks.back()->payload(), i, 4096);
        }
        // A weak pointer watches the recycler without keeping it alive. After the reset, only the
        // blocks can be holding it.
        std::weak_ptr<BlockRecycler> weak = recycler;
        recycler.reset();
        EXPECT_FALSE(weak.expired());
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop changes it while threads start. The
        // vector can be captured by reference since it lives until after the joins.
        threads.emplace_back([&blocks, t] {
            // Each thread steps by 4 from its own index, such as 1, 5, 9, so no two threads touch
            // the same element. What they do share is the recycler, which takes back buffers from
            // all of them.
            for (size_t i = static_cast<size_t>(t); i < blocks.size(); i += 4) {
                EXPECT_EQ(blocks[i]->payload()[4095], static_cast<uint8_t>(i));
                blocks[i].reset();
            }
        });
    }
    for (std::thread& t : threads) t.join();
}

TEST(MediaFrameTest, ConstructorsAndBlockSharing) {
    RefPtr<MediaFrame> sized = MakeRefPtr<MediaFrame>(100u);
    EXPECT_EQ(sized->payloadSize(), 100u);
    EXPECT_EQ(sized->block().capacity(), 100u);
    for (int i = 0; i < 100 + 32; ++i) ASSERT_EQ(sized->payload()[i], 0);
    EXPECT_EQ(sized->pts, 0);
    // The base frame returns the stored duration field, unlike an audio frame, which works it out
    // from its bytes.
    EXPECT_EQ(sized->GetDuration(), 0);
    sized->pts = 1;
    sized->dts = 2;
    sized->duration = 3;
    sized->stamp = 4;
    EXPECT_EQ(sized->GetDuration(), 3);

    RefPtr<MediaFrame> empty = MakeRefPtr<MediaFrame>(0u);
    EXPECT_EQ(empty->payload(), nullptr);
    EXPECT_EQ(empty->payloadSize(), 0u);

    MallocBytes buffer = AllocateMallocBytes(10);
    uint8_t* raw = buffer.get();
    // Times come from the first frame and bytes from the buffer, which is taken over without a
    // copy. The four distinct values set above would reveal swapped fields.
    RefPtr<MediaFrame> timed = MakeRefPtr<MediaFrame>(*sized, std::move(buffer), 10u);
    EXPECT_EQ(timed->payload(), raw);
    EXPECT_EQ(timed->pts, 1);
    EXPECT_EQ(timed->dts, 2);
    EXPECT_EQ(timed->duration, 3);
    EXPECT_EQ(timed->stamp, 4);

    // Frames over one block share it; the block lives as long as the last of them.
    RefPtr<MemoryBlock> block = MemoryBlock::Allocate(64);
    RefPtr<MediaFrame> a = MakeRefPtr<MediaFrame>(block);
    RefPtr<MediaFrame> b = MakeRefPtr<MediaFrame>(block);
    // One reference for the local pointer and one for each frame.
    EXPECT_EQ(block->RefCount(), 3u);
    EXPECT_EQ(a->payload(), b->payload());
    a.reset();
    block.reset();
    EXPECT_EQ(b->block().RefCount(), 1u);
    b->payload()[63] = 1;  // still valid memory

    // A missing block is treated as an empty one, so the size can be asked without a null check.
    RefPtr<MediaFrame> noBlock = MakeRefPtr<MediaFrame>(RefPtr<MemoryBlock>());
    EXPECT_EQ(noBlock->payloadSize(), 0u);
}

TEST(PacketTest, PacketsWrapTheEncoderBlockWithoutACopy) {
    RefPtr<MemoryBlock> encoded = MemoryBlock::Copy(nullptr, 300);
    RefPtr<VideoPacket> video = MakeRefPtr<VideoPacket>(encoded, 1u);
    EXPECT_EQ(video->payload(), encoded->payload());
    EXPECT_EQ(video->flags, 2u);
    EXPECT_EQ(video->discard, 0);
    EXPECT_EQ(video->codec, 1u);
    EXPECT_EQ(video->bitstreamFormat, kBitstreamLengthPrefixed);
    EXPECT_EQ(video->opaque, 0u);
    EXPECT_EQ(video->opaqueWord, 0u);
    EXPECT_EQ(video->data_type(), 10u);
    EXPECT_EQ(video->pts, 0);

    RefPtr<AudioPacket> audio = MakeRefPtr<AudioPacket>(MemoryBlock::Allocate(20, 32), 1001u);
    EXPECT_EQ(audio->codec, 1001u);
    EXPECT_EQ(audio->opaqueWord, 0xFFFFFFFFu);
    EXPECT_EQ(audio->data_type(), 1u);
    EXPECT_EQ(audio->flags, 2u);

    struct Case {
        uint32_t flags;
        uint8_t discard;
        int64_t pts;
        bool key, config, discardable;
    };
    // The key rows 5 and 6 share bit 4, and the config rows 9 and 10 share bit 8. A packet is
    // discardable by its discard field or by a negative pts, whatever its flags: the last two rows
    // take one way each.
    for (const Case& c : {Case{5, 0, 0, true, false, false}, Case{1, 0, 10, false, false, false},
                          Case{9, 0, 0, false, true, false}, Case{10, 0, 0, false, true, false},
                          Case{6, 1, 10, true, false, true}, Case{1, 0, -1, false, false, true}}) {
        // One packet serves all rows, so each round must set all three fields or values from the
        // row before would leak in.
        video->flags = c.flags;
        video->discard = c.discard;
        video->pts = c.pts;
        EXPECT_EQ(video->IsKeyFrame(), c.key) << c.flags;
        EXPECT_EQ(video->IsConfig(), c.config) << c.flags;
        EXPECT_EQ(video->IsDiscardable(), c.discardable) << c.flags << " " << c.pts;
    }
}

// Which class ids each record's cast accepts, starting from its plugin-data face.
TEST(MediaRecordCastTest, EachRecordAnswersItsOwnIdsOnly) {
    auto frame = ToShared(MakeRefPtr<VideoFrame>(2u, 2u, VideoFrame::Strides{8, 0, 0, 0},
                                                 uint32_t(IMAGE_FORMAT_BGRA), 0, 0));
    auto videoPacket = ToShared(MakeRefPtr<VideoPacket>(MemoryBlock::Empty(), 4u));
    auto audioPacket = ToShared(MakeRefPtr<AudioPacket>(MemoryBlock::Empty(), 1001u));
    auto wrapped = std::make_shared<RcPluginData<VideoFrame>>(frame);
    auto encoderData = std::make_shared<VideoEncoderFrameData>(frame, 1);
    auto end = std::make_shared<EndFrame>();

    // All of them travel as plain link data.
    const std::vector<std::shared_ptr<zerivo::PluginData>> items = {
        frame, videoPacket, audioPacket, wrapped, encoderData, end};
    // The names are indexes into the list above and must keep its order.
    enum { kFrame, kVideoPacket, kAudioPacket, kWrapped, kEncoderData, kEnd };

    // The indexes of the items whose cast accepts T's class id.
    auto accepted = [&]<typename T>(std::type_identity<T>) {
        std::vector<int> which;
        for (size_t i = 0; i < items.size(); ++i) {
            if (PluginDataCast<T>(items[i])) which.push_back(int(i));
        }
        return which;
    };
    // Turns a typed null pointer into a type tag, so that the class to test can be passed as an
    // argument. The pointer is never dereferenced.
    auto as = []<typename T>(T*) { return std::type_identity<T>(); };
    using V = std::vector<int>;
    EXPECT_EQ(accepted(as((UgcPluginData*)nullptr)), (V{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(accepted(as((VideoFrame*)nullptr)), (V{kFrame}));
    EXPECT_EQ(accepted(as((MediaFrame*)nullptr)), (V{kFrame, kVideoPacket, kAudioPacket}));
    // The end marker is a media buffer but not a media frame, so code that looks for frames passes
    // over it.
    EXPECT_EQ(accepted(as((MediaBuffer*)nullptr)), (V{kFrame, kVideoPacket, kAudioPacket, kEnd}));
    EXPECT_EQ(accepted(as((Packet*)nullptr)), (V{kVideoPacket, kAudioPacket}));
    EXPECT_EQ(accepted(as((VideoPacket*)nullptr)), (V{kVideoPacket}));
    EXPECT_EQ(accepted(as((AudioPacket*)nullptr)), (V{kAudioPacket}));
    // The encoder record builds on the frame wrapper and answers to its id too. The bare frame
    // does not, since wrapping and being a frame are separate identities.
    EXPECT_EQ(accepted(as((RcPluginData<VideoFrame>*)nullptr)), (V{kWrapped, kEncoderData}));
    EXPECT_EQ(accepted(as((RcPluginData<VideoPacket>*)nullptr)), (V{}));
    EXPECT_EQ(accepted(as((VideoEncoderFrameData*)nullptr)), (V{kEncoderData}));
    EXPECT_EQ(accepted(as((EndFrame*)nullptr)), (V{kEnd}));

    // Casts land on the right part of objects with two bases.
    auto asFrame = PluginDataCast<MediaFrame>(items[kFrame]);
    EXPECT_EQ(asFrame.get(), static_cast<MediaFrame*>(frame.get()));
    EXPECT_EQ(PluginDataCast<UgcPluginData>(items[kAudioPacket]).get(),
              static_cast<UgcPluginData*>(audioPacket.get()));
    // The aliasing constructor makes a pointer to the buffer base that shares ownership with the
    // packet. Casting it down must lead back to the packet's own address.
    EXPECT_EQ(avbase::RTTI::DynamicPointerCast<VideoPacket>(
                  std::shared_ptr<MediaBuffer>(videoPacket, videoPacket.get()))
                  .get(),
              videoPacket.get());

    EXPECT_EQ(encoderData->keyFrameWanted, 1);
    EXPECT_EQ(encoderData->frame(), frame);
    EXPECT_EQ(end->data_type(), 0u);
    EXPECT_FALSE(PluginDataCast<VideoFrame>(nullptr));
    // Plain link data that is none of these records must give an empty pointer, just as null does.
    EXPECT_FALSE(PluginDataCast<VideoFrame>(std::make_shared<zerivo::PluginData>(11)));

    // Every wrapper instantiation has a class id of its own.
    EXPECT_NE(RcPluginData<VideoFrame>::RTTI_GetClsId(), RcPluginData<AudioFrame>::RTTI_GetClsId());
    EXPECT_NE(RcPluginData<VideoPacket>::RTTI_GetClsId(),
              RcPluginData<AudioPacket>::RTTI_GetClsId());
    EXPECT_NE(RcPluginData<MediaFrame>::RTTI_GetClsId(), MediaFrame::RTTI_GetClsId());
}

TEST(RcPluginDataTest, WrapperTakesOrKeepsReferences) {
    std::atomic<int> destroyed{0};
    RefPtr<CountedFrame> frame = MakeRefPtr<CountedFrame>(&destroyed);
    // From a raw pointer (a decoder callback): a reference of its own.
    auto byPointer = std::make_shared<RcPluginData<MediaFrame>>(frame.get());
    EXPECT_EQ(frame->RefCount(), 2u);
    // From a RefPtr: keeps the reference handed over.
    auto byRef = std::make_shared<RcPluginData<MediaFrame>>(RefPtr<MediaFrame>(frame));
    EXPECT_EQ(frame->RefCount(), 3u);
    // From a shared pointer (a cache re-wrapping a decoder's frame): shares, no new count.
    auto shared = std::make_shared<RcPluginData<MediaFrame>>(byPointer->frame());
    EXPECT_EQ(frame->RefCount(), 3u);

    // These resets leave one counted reference, the one first taken by byPointer, which lives on
    // through the shared pointer it passed to the last wrapper.
    frame.reset();
    byPointer.reset();
    byRef.reset();
    EXPECT_EQ(destroyed.load(), 0);
    // A raw pointer taken back into a RefPtr keeps the frame past its last wrapper.
    RefPtr<MediaFrame> again(shared->frame().get());
    shared.reset();
    EXPECT_EQ(destroyed.load(), 0);
    again.reset();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(RcPluginDataTest, ReferencesDroppedOnManyThreadsDestroyTheFrameOnce) {
    std::atomic<int> destroyed{0};
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    for (int round = 0; round < 20; ++round) {
        RefPtr<CountedFrame> frame = MakeRefPtr<CountedFrame>(&destroyed);
        // Moving the reference in leaves the wrapper as the only holder, so no local pointer
        // delays the destruction.
        auto data = std::make_shared<RcPluginData<MediaFrame>>(std::move(frame));
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Capturing the wrapper by value gives each thread a share in it, which keeps the
            // frame alive while raw pointers to it are being wrapped again.
            threads.emplace_back([data] {
                std::deque<std::shared_ptr<RcPluginData<MediaFrame>>> queue;
                for (int i = 0; i < kRounds; ++i) {
                    queue.push_back(
                        std::make_shared<RcPluginData<MediaFrame>>(data->frame().get()));
                    RefPtr<MediaFrame> ref(data->frame().get());
                    // The cap of 8 makes old wrappers drop their references while other threads
                    // add theirs, so the count moves both ways at once.
                    if (queue.size() > 8) queue.pop_front();
                }
            });
        }
        // Dropped while the threads may still be running, so the last reference can end on any of
        // them.
        data.reset();
        for (auto& t : threads) t.join();
        // Checked after the joins, when no holder is left. A lower total would mean a leaked
        // frame, a higher one a frame destroyed twice.
        EXPECT_EQ(destroyed.load(), round + 1);
    }
}

}  // namespace
}  // namespace zerivo::nerbo

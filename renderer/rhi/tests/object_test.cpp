/*
 * Exercises reference counting, weak references and runtime type records of Object. Tracked is the
 * probe for lifetimes: its destructor adds one to a counter owned by the test, so a test can tell
 * the exact release that destroyed an object. The Base, Derived and Sibling classes form a small
 * tree for kind queries, and BufferTexture extends a real texture class one level further. Class
 * ids are shared by the whole process, so the tests compare them relative to each other and not to
 * fixed numbers.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/rhi/GLTexture2D.h"
#include "renderer/rhi/Object.h"

namespace tolm {
namespace {

// The counter is borrowed and must outlive every reference to the object, because the destructor
// writes through it.
class Tracked : public Object {
  public:
    explicit Tracked(int* destroyed) : destroyed_(destroyed) {}
    ~Tracked() override { ++*destroyed_; }
    void OnAttach(EngineContext* owner) override { attachedTo = owner; }
    EngineContext* attachedTo = nullptr;

  private:
    int* destroyed_;
};

class Base : public Object {
    TOLM_DECLARE_TYPE()
};
class Derived : public Base {
    TOLM_DECLARE_TYPE()
};
class Sibling : public Base {
    TOLM_DECLARE_TYPE()
};
TOLM_DEFINE_TYPE(Base, "Base", ::tolm::RootTypeInfo())
TOLM_DEFINE_TYPE(Derived, "Derived", Base::StaticTypeInfo())
TOLM_DEFINE_TYPE(Sibling, "Sibling", Base::StaticTypeInfo())

// A texture class below GLTexture2D, the way textures over pixel buffers are declared.
class BufferTexture : public GLTexture2D {
    TOLM_DECLARE_TYPE()

  public:
    BufferTexture() : GLTexture2D(nullptr) {}
};
TOLM_DEFINE_TYPE(BufferTexture, "BufferTexture", GLTexture2D::StaticTypeInfo())

TEST(Object, RefsCountAndTheLastReleaseDestroys) {
    int destroyed = 0;
    // A made-up address is enough here: Tracked stores the pointer and the test compares it, and
    // neither reads through it.
    auto* owner = reinterpret_cast<EngineContext*>(0x1234);
    Ref<Tracked> a = MakeRef<Tracked>(owner, &destroyed);
    EXPECT_EQ(a->GetRefCount(), 1u);
    EXPECT_EQ(a->GetOwner(), owner);
    EXPECT_EQ(a->attachedTo, owner);
    {
        Ref<Tracked> b = a;
        Ref<Object> c = b;  // to the base class
        EXPECT_EQ(a->GetRefCount(), 3u);
        b = a;  // the same object: nothing changes
        EXPECT_EQ(a->GetRefCount(), 3u);
        Ref<Tracked> moved = std::move(b);
        // The move hands over the reference b held, so b reads empty and the count stays at 3 (a,
        // c and moved).
        EXPECT_FALSE(b);
        EXPECT_EQ(a->GetRefCount(), 3u);
    }
    EXPECT_EQ(a->GetRefCount(), 1u);
    // Reassigning takes the new object before letting go of the old one.
    a = MakeRef<Tracked>(nullptr, &destroyed);
    EXPECT_EQ(destroyed, 1);
    a = nullptr;
    EXPECT_EQ(destroyed, 2);
}

TEST(Object, WeakRefsOutliveTheObjectAndReadExpired) {
    int destroyed = 0;
    Ref<Tracked> strong = MakeRef<Tracked>(nullptr, &destroyed);
    WeakRef<Tracked> weak(strong.get());
    WeakRef<Tracked> copy = weak;
    EXPECT_EQ(weak.Get(), strong.get());
    EXPECT_TRUE(weak.Refers(strong.get()));
    // Two WeakRefs exist but the count is 3, so the handle carries one hold more than there are
    // weak references.
    EXPECT_EQ(strong->GetWeakHandle()->count.load(), 3u);
    strong = nullptr;
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(weak.Expired());
    EXPECT_TRUE(copy.Expired());
    // Expired and empty are different states: weak still refers to a handle, though the object
    // behind it is gone.
    EXPECT_FALSE(weak.Empty());
    copy.Reset();  // the handle lives on for `weak`, then goes with it (checked by sanitizers)
    EXPECT_TRUE(weak.Expired());
}

TEST(Object, CountsAreSafeAcrossThreads) {
    int destroyed = 0;
    Ref<Tracked> shared = MakeRef<Tracked>(nullptr, &destroyed);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Capturing by value gives each thread a reference of its own, which is dropped with the
        // closure. After the joins only `shared` is left, hence the count of 1.
        threads.emplace_back([shared] {
            for (int i = 0; i < 1000; ++i) {
                Ref<Tracked> copy = shared;
                // No WeakRef is made before the threads start, so the first ones for this object
                // are created concurrently.
                WeakRef<Tracked> weak(copy.get());
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared->GetRefCount(), 1u);
    shared = nullptr;
    EXPECT_EQ(destroyed, 1);
}

TEST(Object, TypeRecordsAnswerKindQueriesThroughTheirParents) {
    // Ids come from one counter in order of first use.
    const uint32_t base = Base::StaticClassId();
    // The calls must stay in this order, since the +1 and +2 below follow from each class being
    // asked for its id right after the previous one.
    const uint32_t derived = Derived::StaticClassId();
    const uint32_t sibling = Sibling::StaticClassId();
    EXPECT_GE(base, 1u);
    EXPECT_EQ(derived, base + 1);
    EXPECT_EQ(sibling, base + 2);
    EXPECT_EQ(Derived::StaticClassId(), derived);  // stable

    Ref<Object> object(new Derived());
    EXPECT_STREQ(object->GetClassName(), "Derived");
    EXPECT_TRUE(Object::IsKindOf(object.get(), derived));
    EXPECT_TRUE(Object::IsKindOf(object.get(), base));
    EXPECT_FALSE(Object::IsKindOf(object.get(), sibling));
    EXPECT_FALSE(Object::IsKindOf(nullptr, base));
    Ref<Object> plain(new Object());
    EXPECT_STREQ(plain->GetClassName(), "Object");
    // Object itself has id 0, which is why a declared class must have an id of at least 1.
    EXPECT_EQ(plain->GetClassId(), 0u);
    EXPECT_FALSE(Object::IsKindOf(plain.get(), base));

    Ref<Object> texture(new BufferTexture());
    EXPECT_TRUE(Object::IsKindOf(texture.get(), GLTexture2D::StaticClassId()));
    EXPECT_TRUE(Object::IsKindOf(texture.get(), BufferTexture::StaticClassId()));
    EXPECT_FALSE(Object::IsKindOf(texture.get(), base));
    EXPECT_STREQ(GLTexture2D::StaticTypeInfo().name, "GLTexture2D");
}

}  // namespace
}  // namespace tolm

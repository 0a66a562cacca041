#pragma once
// Object: the reference-counted base of every render object, with Ref (strong reference),
// WeakRef (weak reference through a WeakHandle that outlives the object) and TypeInfo (a run-time
// type record for the classes that opt in, without the language's type information).
//
// A new object has count 0; MakeRef creates it, takes the first reference (count 1), sets its
// owner and hands the Ref out. The release that brings the count to 0 deletes the object. Its
// WeakHandle starts with count 1 (the object's own hold); each WeakRef adds one; the last holder
// frees it. A WeakRef reads as expired once the object is gone.
//
// Thread contract: reference and weak-handle counts and class ids are atomic, so Refs and WeakRefs
// may be copied and dropped on any thread. Everything else about a render object belongs to the
// thread that owns the GL context; no render object takes a lock. WeakRef::Get is meant for that
// thread only (the object may not die while it is used).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace tolm {

class EngineContext;
class Object;

struct TypeInfo {
    const TypeInfo* parent;  // null for the root
    uint32_t classId;        // 0 for the root
    const char* name;        // "" for the root
};

// The root record (no parent, id 0, empty name).
const TypeInfo& RootTypeInfo();
// The next class id of the process-wide counter shared by every render class (first id: 1).
uint32_t NextClassId();

struct WeakHandle {
    std::atomic<Object*> object;
    std::atomic<uint32_t> count;
};

class Object {
  public:
    Object();
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Stores the owner, then calls OnAttach with it.
    void SetOwner(EngineContext* owner);
    EngineContext* GetOwner() const { return owner_; }
    virtual void OnAttach(EngineContext* /*owner*/) {}

    // Type queries; classes with a record of their own override them (TOLM_DECLARE_TYPE).
    virtual const char* GetClassName() const { return "Object"; }
    virtual uint32_t GetClassId() const { return 0; }
    virtual const TypeInfo& GetTypeInfo() const { return RootTypeInfo(); }
    // False for null; true when the object's class or one of its parents has `classId`.
    static bool IsKindOf(const Object* object, uint32_t classId);

    void Retain() const { refs_.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the one that reaches 0 deletes the object.
    void Release() const;
    uint32_t GetRefCount() const { return refs_.load(std::memory_order_relaxed); }
    WeakHandle* GetWeakHandle() const { return weak_; }

  private:
    EngineContext* owner_ = nullptr;
    mutable std::atomic<uint32_t> refs_{0};
    WeakHandle* weak_;
};

// A strong reference to a render object.
template <class T>
class Ref {
  public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    // Takes a new reference to `object` (which may be null).
    explicit Ref(T* object) : object_(object) {
        if (object_) object_->Retain();
    }
    Ref(const Ref& other) : Ref(other.object_) {}
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    template <class U>
    requires std::is_convertible_v<U*, T*> Ref(const Ref<U>& other)
        : Ref(static_cast<T*>(other.get())) {}
    template <class U>
    requires std::is_convertible_v<U*, T*> Ref(Ref<U>&& other)
    noexcept : object_(other.Detach()) {}
    ~Ref() {
        if (object_) object_->Release();
    }

    Ref& operator=(const Ref& other) {
        Reset(other.object_);
        return *this;
    }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            T* old = std::exchange(object_, std::exchange(other.object_, nullptr));
            if (old) old->Release();
        }
        return *this;
    }
    Ref& operator=(std::nullptr_t) {
        Reset(nullptr);
        return *this;
    }

    // Points at `object` (retained); the same object changes nothing. The new object is retained
    // before the old one is released, so an old object that held the only reference to the new
    // one cannot take it down.
    void Reset(T* object = nullptr) {
        if (object == object_) return;
        if (object) object->Retain();
        T* old = std::exchange(object_, object);
        if (old) old->Release();
    }
    // Gives up the reference without releasing it.
    T* Detach() { return std::exchange(object_, nullptr); }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    template <class U>
    bool operator==(const Ref<U>& other) const {
        return object_ == other.get();
    }
    bool operator==(std::nullptr_t) const { return object_ == nullptr; }

  private:
    T* object_ = nullptr;
};

// A Ref of another class of the same object (the caller knows the object's class).
template <class T, class U>
Ref<T> RefCast(const Ref<U>& ref) {
    return Ref<T>(static_cast<T*>(ref.get()));
}

// A weak reference: does not keep the object alive and reads as expired once it is gone.
template <class T>
class WeakRef {
  public:
    WeakRef() = default;
    explicit WeakRef(const T* object) : handle_(object ? object->GetWeakHandle() : nullptr) {
        if (handle_) handle_->count.fetch_add(1);
    }
    WeakRef(const WeakRef& other) : handle_(other.handle_) {
        if (handle_) handle_->count.fetch_add(1);
    }
    WeakRef& operator=(const WeakRef& other) {
        WeakRef copy(other);
        std::swap(handle_, copy.handle_);
        return *this;
    }
    ~WeakRef() { Drop(); }

    // The object, or null once it is gone (or for an empty reference).
    T* Get() const { return handle_ ? static_cast<T*>(handle_->object.load()) : nullptr; }
    bool Expired() const { return Get() == nullptr; }
    bool Empty() const { return handle_ == nullptr; }
    // True when this refers to `object` (alive or not, by its handle).
    bool Refers(const T* object) const { return object && handle_ == object->GetWeakHandle(); }
    void Reset() {
        Drop();
        handle_ = nullptr;
    }

  private:
    void Drop() {
        if (handle_ && handle_->count.fetch_sub(1) == 1) delete handle_;
    }
    WeakHandle* handle_ = nullptr;
};

// Creates a render object: constructs it with `args`, takes the first reference, sets its owner.
template <class T, class... Args>
Ref<T> MakeRef(EngineContext* owner, Args&&... args) {
    Ref<T> ref(new T(std::forward<Args>(args)...));
    ref->SetOwner(owner);
    return ref;
}

}  // namespace tolm

// Inside a class body: gives the class a type record of its own.
#define TOLM_DECLARE_TYPE()                                \
  public:                                                  \
    static const ::tolm::TypeInfo& StaticTypeInfo();       \
    static uint32_t StaticClassId() {                      \
        return StaticTypeInfo().classId;                   \
    }                                                      \
    const char* GetClassName() const override {            \
        return StaticTypeInfo().name;                      \
    }                                                      \
    uint32_t GetClassId() const override {                 \
        return StaticClassId();                            \
    }                                                      \
    const ::tolm::TypeInfo& GetTypeInfo() const override { \
        return StaticTypeInfo();                           \
    }

// In one source file: the record of `Class`, named `name`, child of `parentInfo` (an expression
// giving a TypeInfo). Its id is taken on first use, once.
#define TOLM_DEFINE_TYPE(Class, name, parentInfo)                                       \
    const ::tolm::TypeInfo& Class::StaticTypeInfo() {                                   \
        static const ::tolm::TypeInfo info{&(parentInfo), ::tolm::NextClassId(), name}; \
        return info;                                                                    \
    }

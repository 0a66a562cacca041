#pragma once
// Class ids for classes that are cast at run time without the language's RTTI.
//
// A class takes part by putting AVBASE_RTTI_CLASS_ID(X) in its body: X::RTTI_GetClsId(nullptr)
// then answers X's id, handed out on the class's first use from one process-wide counter (the
// first class used gets 1). Ids depend on the order of first use: they are never stored or sent.
// The root of a hierarchy that is cast declares `virtual void* RTTI_CastTo(uint64_t cls_id)`,
// answering the object's address for its own class id and its bases' ids, null otherwise.
// Thread contract: every function here may be called from any thread; each class gets exactly
// one id even when first used concurrently.

#include <concepts>
#include <cstdint>
#include <memory>

namespace avbase {

class RTTI {
  public:
    // Selects the RTTI_GetClsId overload of one class; never instantiated.
    template <typename T>
    struct Traits {};

    // The next class id (1 for the first call of the process).
    static uint64_t NextClassId();

    // Shares ownership with `from` when it is not empty and its cast operation accepts T's
    // class id; empty otherwise.
    template <typename T, typename Base>
    requires requires(Base* b) {
        { b->RTTI_CastTo(uint64_t{}) } -> std::convertible_to<void*>;
        {
            T::RTTI_GetClsId(static_cast<const Traits<T>*>(nullptr))
            } -> std::convertible_to<uint64_t>;
    }
    static std::shared_ptr<T> DynamicPointerCast(const std::shared_ptr<Base>& from) {
        if (!from) return nullptr;
        // The Traits<T> argument fails to compile when T does not declare its own id.
        void* address = from->RTTI_CastTo(T::RTTI_GetClsId(static_cast<const Traits<T>*>(nullptr)));
        if (!address) return nullptr;
        return std::shared_ptr<T>(from, static_cast<T*>(address));
    }
};

}  // namespace avbase

// Declares X::RTTI_GetClsId. The function-local static is initialised once under the language's
// thread-safe guard, and an inline function's static is one object across translation units.
#define AVBASE_RTTI_CLASS_ID(X)                                                 \
    static uint64_t RTTI_GetClsId(const ::avbase::RTTI::Traits<X>* = nullptr) { \
        static const uint64_t s_clsId = ::avbase::RTTI::NextClassId();          \
        return s_clsId;                                                         \
    }

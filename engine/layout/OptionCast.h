#pragma once
// OptionAs<T>: the option as T by class id, or null (also for a null option).

#include <memory>

#include "renderer/options/Option.h"

namespace zerivo::nerbo {

template <class T>
T* OptionAs(Option* option) {
    return option ? static_cast<T*>(option->RTTI_CastTo(T::RTTI_GetClsId())) : nullptr;
}

template <class T>
T* OptionAs(const std::shared_ptr<Option>& option) {
    return OptionAs<T>(option.get());
}

}  // namespace zerivo::nerbo

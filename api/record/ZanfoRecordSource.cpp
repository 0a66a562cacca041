/*
 * Supplies the shared parts of the source protocols: comparison of controller classes, a log
 * description and guarded access to the weak delegate.
 */
#include "api/record/ZanfoRecordSource.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

namespace zanfo {

// Compares the text, not the pointers, since equal names may live at different addresses; a null
// name equals only another null.
bool ZanfoRecordControllerClass::operator==(const ZanfoRecordControllerClass& other) const {
    if (name == nullptr || other.name == nullptr) return name == other.name;
    return std::strcmp(name, other.name) == 0;
}

std::string ZanfoRecordSource::description() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled != nullptr) ? demangled : mangled;
    std::free(demangled);  // allocated by the demangler
    // Drops the namespace, so "zanfo::Foo" becomes "Foo".
    if (const auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
    char text[256];
    std::snprintf(text, sizeof(text), "<%s: %p>", name.c_str(), static_cast<const void*>(this));
    return text;
}

// Hands out a strong reference, so the delegate outlives the mutex and stays alive while the
// caller uses it.
std::shared_ptr<ZanfoRecordDataSourceDelegate> ZanfoRecordDataSource::dataSourceDelegate() const {
    std::lock_guard lock(delegateMutex_);
    return dataSourceDelegate_.lock();
}

void ZanfoRecordDataSource::setDataSourceDelegate(
    std::weak_ptr<ZanfoRecordDataSourceDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    dataSourceDelegate_ = std::move(delegate);
}

}  // namespace zanfo

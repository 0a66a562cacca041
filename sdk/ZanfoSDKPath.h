#pragma once
// Path repair of the SDK: a path written inside an earlier installation's container moved into
// the current container. Pure function; safe from any thread.

#include <string>

namespace zanfo {

// The path unchanged unless its lower-case form holds "/containers/bundle/application/" (then
// `bundleContainer` is the current container of that kind) or "/containers/data/application/"
// (`dataContainer`). When the path lies under the folder that holds all containers of the kind
// (the current container's parent) but not under the current container, its component after that
// folder is replaced by the current container's name. Prefixes match whole components; a
// container folder without a parent below "/" changes nothing.
std::string pemrik_updateAbsolutePath(const std::string& path, const std::string& bundleContainer,
                                      const std::string& dataContainer);

}  // namespace zanfo

#pragma once
// The folder of the toolkit's installed resource files (the resources/ tree of the sources): the
// folder named by the environment variable ZANFO_RESOURCE_DIR when it is set, else the data
// folder that the install rules place beside the library, found from the folder of the image
// (shared library or executable) that holds this code, when that folder exists. Empty otherwise:
// a build-tree program has no installed resources. Computed on each call; safe from any thread.

#include <string>

namespace platform {

// Without a trailing "/"; empty when there is none.
std::string ResourceDir();

}  // namespace platform

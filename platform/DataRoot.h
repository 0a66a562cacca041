#pragma once
// The data root: where the engine keeps its documents (persistent state such as logs) and caches,
// in place of a mobile application's Documents and Caches folders.
//
// SetDataRoot(dir) puts both under one folder: dir/Documents and dir/Caches. Unset, the folder
// named by the environment variable ZANFO_DATA_ROOT is used the same way; otherwise Documents lies
// under $XDG_DATA_HOME/zanfo (default ~/.local/share/zanfo) and Caches under $XDG_CACHE_HOME/zanfo
// (default ~/.cache/zanfo). The getters only compute paths; EnsureDataFolders() creates them.
// Safe from any thread.

#include <string>
#include <string_view>

namespace platform {

void SetDataRoot(std::string_view dir);  // empty text returns to the default
std::string DocumentsDir();              // without a trailing "/"
std::string CachesDir();                 // without a trailing "/"
// Creates both folders (and their parents); false when either cannot be made.
bool EnsureDataFolders();

}  // namespace platform

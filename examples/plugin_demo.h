#pragma once
// The plugin-framework section of the example program: three plugins in a micro core run a
// stream of frames end to end. Runs on the calling thread (the plugins start their own) and
// prints its report to standard output.

namespace example {

// True when every frame arrived in order and everything was torn down.
bool RunPluginDemo();

}  // namespace example

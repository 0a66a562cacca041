#pragma once
// Checks the media utilities make on paths before anything is opened: an input that exists but is
// no regular file (a FIFO would block the demuxer's open, a folder or device cannot be demuxed),
// and an output that names one of the inputs (the same device and inode, through a symbolic or
// hard link too), which writing would destroy before it is read. Each refusal is logged with the
// caller's tag. Only stat: nothing is opened.

#include <string>
#include <vector>

namespace zerivo::nerbo {

// True (logged) when `path` exists and is no regular file. A missing path passes: the demuxer
// answers it with its own code.
bool RefuseNonRegularInput(const char* tag, const std::string& path);
// True (logged) when `output` exists and is the same file as one of `inputs`.
bool RefuseOutputOverInput(const char* tag, const std::string& output,
                           const std::vector<std::string>& inputs);

}  // namespace zerivo::nerbo

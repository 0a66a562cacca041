#pragma once
// Folder and copy operations of the public layer, each answering none on success or the error.
// Errors of a missing source use the domain "com.zanfo.nerbo", code -1 and the description
// "source file does not exist (<source>)"; other errors carry the system's message under the
// domain "posix".
// Synchronous, on the caller's thread; nothing is locked (concurrent copies onto one path race as
// on the file system).

#include <optional>
#include <string>

#include "sdk/ZanfoError.h"

namespace zanfo {

// None when a folder is at `path`; otherwise creates it with its missing parents and answers the
// creation's error, if any.
std::optional<ZanfoError> zanfo_makeDirExist(const std::string& path);

// Copies a file or a folder tree. The destination's parent folder is made first. A file replaces
// the destination file (the old one is moved aside to "<destination>.backup", put back when the
// copy fails and removed when it succeeds). A folder is copied whole when the destination does not
// exist or is no folder; into an existing folder every entry is copied by this same operation
// (files replace, folders merge), and the first error stops the walk.
std::optional<ZanfoError> zanfo_copyFrom(const std::string& source, const std::string& destination);

// Copies one file over the destination. The source must be a regular file (links followed), else
// the missing-source error. An existing destination file is moved aside to "<destination>.backup",
// put back when the copy fails and removed when it succeeds; when it cannot be moved aside the copy
// goes on without a backup. Unlike zanfo_copyFrom, no folder is made: a missing destination folder
// is the copy's error.
std::optional<ZanfoError> zanfo_coverCopyFileFrom(const std::string& source,
                                                  const std::string& destination);

}  // namespace zanfo

#pragma once
// Paths of the SDK: path repair (a path written inside an earlier installation's container moved
// into the current container), the SDK root folder and new random names. Safe from any thread.

#include <string>

namespace zanfo {

// The path unchanged unless its lower-case form holds "/containers/bundle/application/" (then
// `bundleContainer` is the current container of that kind) or "/containers/data/application/"
// (`dataContainer`). When the path lies under the folder that holds all containers of the kind
// (the current container's parent) but not under the current container, its component after that
// folder is replaced by the current container's name. Prefixes match whole components; a
// container folder without a parent below "/" changes nothing. Pure function.
std::string pemrik_updateAbsolutePath(const std::string& path, const std::string& bundleContainer,
                                      const std::string& dataContainer);

// "<Documents of the data root>/com.kelbri.sdk" (platform/DataRoot.h). When nothing exists at
// that path the folder is created with its missing parents; a failure to create it is only
// logged (warning), the path is answered all the same.
std::string pemrik_zanfoSDKRootDir();

// pemrik_zanfoSDKRootDir() (made when missing) with "tail.png", "watermark.png", "dub.mp4" and
// "dubmusic.m4a" appended; the files themselves are not made.
std::string pemrik_tailWaterMarkPath();
std::string pemrik_waterMarkPath();
std::string pemrik_dubTempPath();
std::string pemrik_dubMusicTempPath();

// A new random UUID in the form of ZanfoNerboUtils::generateUUID (36 characters, upper-case
// hexadecimal digits in groups of 8-4-4-4-12 joined by hyphens).
std::string pemrik_randomString();

// The caches folder of the data root with a new pemrik_randomString() appended; nothing is made.
std::string pemrik_randomCachesPath();

}  // namespace zanfo

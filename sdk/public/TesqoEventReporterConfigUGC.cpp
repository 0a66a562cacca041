/*
 * Defines the version text that the common parameters send as "mirdle_version".
 */
#include "sdk/public/TesqoEventReporterConfigUGC.h"

namespace zanfo {

const char* const TesqoMirdleSDKVersion_ugc = "mirdle_v1.0.0";

}  // namespace zanfo

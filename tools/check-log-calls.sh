#!/usr/bin/env bash
# Lists library log calls that pass a bare number as level or module, and constants that restate a
# logger's level or module numbers outside the logger's own headers. Levels and modules are the
# named constants of engine/core/log/LogTypes.h, engine/core/rtc/RtcLog.h and
# renderer/rhi/RenderLog.h. Prints each finding as file:line:text; exits 1 when there is any.
# Tests are left out: they pass out-of-range numbers on purpose.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

calls='\b(UmbLog|UmbLogV|UMB_LOG|UMB_LOG_AS)\(\s*-?\d'           # level
calls+='|\b(UmbLog|UmbLogV|UMB_LOG|UMB_LOG_AS)\([^,()]+,\s*\d'   # module
calls+='|\b(RtcLogPrintf|RTC_LOG|TOLM_LOG|RHI_LOG)\(\s*\d'       # severity
calls+='|\bTOLM_LOG_AS\([^,()]+,\s*\d|\bRHI_LOG_AS\([^,()]+,\s*\d'
calls+='|\b(Rtc|Renderer)?LogMessage\([^,()]*,[^,()]*,\s*\d'    # (file, line, level)
consts='(\bconstexpr\b|\bconst\b|#define\b)[^=;(]*\bk(Log)?(Module|Level|RtcLs)[A-Za-z]*(\s*=\s*|\s+)-?\d'

git grep -nP "$calls|$consts" -- '*.cpp' '*.h' '*.cc' \
    ':!*/tests/*' ':!*_test.cpp' ':!testing/*' \
    ':!engine/core/log/LogTypes.h' ':!engine/core/rtc/RtcLog.h' ':!renderer/rhi/RenderLog.h' &&
    exit 1
exit 0

#pragma once
// HandleCrash for the Linux captures: gathers a fault's facts (images from /proc/self/maps, the
// crashed thread's frames, every other thread through the capture signal, the header facts and the
// exception fields of PosixCrashCapture) into memory reserved by ReserveCrashReport, writes the
// report (WriteCrashReport) when a frame of the crashed thread lies in a registered module, and
// calls the capture's crash callback (the crash core's OnCrash) with the result.
//
// Fault-handler safe once ReserveCrashReport ran: no allocation, lock or stdio. One fault at a
// time (the captures let one writer through).

#include <cstddef>
#include <cstdint>

#include "telemetry/crash/PosixCrashCapture.h"

namespace umb_crash {

// Reserves the report's memory and primes what it reads; run at set-up, before the handlers.
void ReserveCrashReport();
// True when the report was written. Without a registered module among the crashed thread's
// frames nothing is written and the callback is not called.
bool HandleCrash(const CrashFault& fault);

}  // namespace umb_crash

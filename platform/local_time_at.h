// The local time of a given moment, as the server's zone saw it then.
#pragma once
#include <cstdint>

#include "platform/system.h"

// Converts seconds since 1970 (UTC) to local time, with the zone's offset
// east of UTC in minutes at that moment (daylight saving included).
// Returns 1 on success, 0 when the time cannot be converted.
int LocalTimeAt(int64_t unixSeconds, LocalTime *time_r, int32_t *eastMinutes_r);

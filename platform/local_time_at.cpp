#include "platform/local_time_at.h"

#include <ctime>

int LocalTimeAt(int64_t unixSeconds, LocalTime *time_r, int32_t *eastMinutes_r) {
    time_t when = (time_t)unixSeconds;
    struct tm broken;
    if (localtime_r(&when, &broken) == nullptr) return 0;
    time_r->year = (uint16_t)(broken.tm_year + 1900);
    time_r->month = (uint16_t)(broken.tm_mon + 1);
    time_r->dayOfWeek = (uint16_t)broken.tm_wday;
    time_r->day = (uint16_t)broken.tm_mday;
    time_r->hour = (uint16_t)broken.tm_hour;
    time_r->minute = (uint16_t)broken.tm_min;
    time_r->second = (uint16_t)(broken.tm_sec > 59 ? 59 : broken.tm_sec);
    time_r->milliseconds = 0;
    *eastMinutes_r = (int32_t)(broken.tm_gmtoff / 60);
    return 1;
}

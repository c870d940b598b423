#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/system.h"

static void FillTime(const struct tm &broken, long nanoseconds, LocalTime *time_r) {
    time_r->year = (uint16_t)(broken.tm_year + 1900);
    time_r->month = (uint16_t)(broken.tm_mon + 1);
    time_r->dayOfWeek = (uint16_t)broken.tm_wday;
    time_r->day = (uint16_t)broken.tm_mday;
    time_r->hour = (uint16_t)broken.tm_hour;
    time_r->minute = (uint16_t)broken.tm_min;
    time_r->second = (uint16_t)(broken.tm_sec > 59 ? 59 : broken.tm_sec);  // no leap second on NT
    time_r->milliseconds = (uint16_t)(nanoseconds / 1000000);
}

void GetLocalTimeNow(LocalTime *time_r) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm broken;
    localtime_r(&now.tv_sec, &broken);
    FillTime(broken, now.tv_nsec, time_r);
}

void GetUtcTimeNow(LocalTime *time_r) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm broken;
    gmtime_r(&now.tv_sec, &broken);
    FillTime(broken, now.tv_nsec, time_r);
}

int32_t ZoneBiasMinutes() {
    time_t now = time(nullptr);
    struct tm broken;
    localtime_r(&now, &broken);
    // tm_gmtoff is east of UTC and already holds daylight saving; NT's bias is the opposite.
    return (int32_t)(-broken.tm_gmtoff / 60);
}

uint64_t TickCountMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
}

uint32_t TimeScale() {
    // Read each time so that a test may change it; it is not on any hot path.
    const char *text = getenv("ORVEX_TIME_SCALE");
    if (!text || !*text) return 1;
    char *end = nullptr;
    errno = 0;
    unsigned long value = strtoul(text, &end, 10);
    if (errno || *end != '\0' || text[0] < '0' || text[0] > '9' || value == 0 ||
        value > 0xffffffffu)
        return 1;
    return (uint32_t)value;
}

uint32_t ScaledMs(uint32_t ms) {
    if (ms == 0) return 0;
    uint32_t scaled = ms / TimeScale();
    return scaled ? scaled : 1;
}

void SleepMs(uint32_t ms) {
    uint32_t scaled = ScaledMs(ms);
    struct timespec wait = {(time_t)(scaled / 1000), (long)(scaled % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

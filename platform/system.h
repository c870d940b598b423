// Machine facts (version, names, language), local time, and sleeps and waits
// that ORVEX_TIME_SCALE shortens for tests.
#pragma once
#include <cstddef>
#include <cstdint>

// NT language ids: the primary language is the low 10 bits.
enum : uint32_t {
    kLangGerman = 0x07,
    kLangEnglish = 0x09,
    kLangFrench = 0x0c,
    kLangJapanese = 0x11,
    kLangKorean = 0x12,
};
// The system default language id from the first set of LC_ALL, LC_MESSAGES, LANG
// (English when none is set or the language is another).
uint32_t SystemDefaultLanguage();
inline uint32_t PrimaryLanguage(uint32_t languageId) { return languageId & 0x3ff; }

struct OsVersion {
    uint32_t major, minor, build, platformId;  // Windows NT 4.0: 4, 0, 1381, 2
    char servicePack[128];
};
void GetOsVersion(OsVersion *version_r);

// The NetBIOS-style computer name (upper case, at most 15 characters) and the
// host name. Return the length placed in out, 0 on failure.
size_t ComputerName(char *out, size_t size);
size_t HostName(char *out, size_t size);

struct LocalTime {
    uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};
void GetLocalTimeNow(LocalTime *time_r);
void GetUtcTimeNow(LocalTime *time_r);
// Minutes to add to local time for UTC (NT bias), daylight saving included.
int32_t ZoneBiasMinutes();
// Milliseconds since an arbitrary start; never goes back.
uint64_t TickCountMs();

// The divisor from ORVEX_TIME_SCALE (1 when unset or invalid).
uint32_t TimeScale();
// ms divided by the time scale (at least 1 when ms was not 0).
uint32_t ScaledMs(uint32_t ms);
// Sleeps ms, scaled.
void SleepMs(uint32_t ms);

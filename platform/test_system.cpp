/*
 * Forces the outside conditions that the system functions read, such as environment variables,
 * time zone and small buffers, and checks what comes back. The language and time-scale tests walk
 * tables and change the environment before each call, so those functions must look at the
 * variables anew instead of keeping an earlier answer. The environment belongs to the whole
 * process, which is why the time scale and TZ are removed again at the end of their tests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/system.h"

namespace {

// A null value removes the variable, which is a different case from an empty string; both appear
// in the tables below.
void SetOrUnset(const char *name, const char *value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

}  // namespace

TEST(System, DefaultLanguageFollowsTheLocaleVariablesInOrder) {
    struct LanguageCase {
        const char *lcAll, *lcMessages, *lang;
        uint32_t expected;
    };
    // The territory is ignored, so fr_CA gives the same id as fr, and a language without an entry
    // of its own, such as es_ES, falls back to 0x0409. In the last row "C" in LC_ALL is a real
    // value and ends the search before de_DE is looked at.
    const LanguageCase cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", 0x0407},
        {nullptr, nullptr, "fr", 0x040c},
        {nullptr, nullptr, "fr_CA.UTF-8", 0x040c},
        {nullptr, nullptr, "ja_JP.eucJP", 0x0411},
        {nullptr, nullptr, "ko_KR", 0x0412},
        {nullptr, nullptr, "DE_de", 0x0407},
        {nullptr, nullptr, "de@euro", 0x0407},
        {nullptr, nullptr, "es_ES.UTF-8", 0x0409},
        {nullptr, nullptr, "C", 0x0409},
        {nullptr, nullptr, "POSIX", 0x0409},
        {nullptr, nullptr, "C.UTF-8", 0x0409},
        {nullptr, nullptr, "dex", 0x0409},  // a language name is a whole word
        {nullptr, nullptr, nullptr, 0x0409},
        {"ja_JP", "de_DE", "fr_FR", 0x0411},
        {nullptr, "de_DE", "fr_FR", 0x0407},
        {"", "ko_KR", "fr_FR", 0x0412},  // an empty variable does not count
        {"C", "de_DE", "fr_FR", 0x0409},
    };
    for (const LanguageCase &c : cases) {
        // All three are set or removed for each row, because a value left from the row before
        // could win.
        SetOrUnset("LC_ALL", c.lcAll);
        SetOrUnset("LC_MESSAGES", c.lcMessages);
        SetOrUnset("LANG", c.lang);
        EXPECT_EQ(SystemDefaultLanguage(), c.expected)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
    // In a Windows language id the low ten bits are the primary language: 0x0407 gives 7.
    EXPECT_EQ(PrimaryLanguage(0x0407), kLangGerman);
}

TEST(System, VersionAndNames) {
    OsVersion version;
    // Filled with one bits first, so a field that GetOsVersion leaves unwritten fails the checks
    // below.
    memset(&version, 0xff, sizeof version);
    GetOsVersion(&version);
    // Version 4.0, build 1381, platform 2 is what Windows NT 4.0 reports.
    EXPECT_EQ(version.major, 4u);
    EXPECT_EQ(version.minor, 0u);
    EXPECT_EQ(version.build, 1381u);
    EXPECT_EQ(version.platformId, 2u);
    EXPECT_LT(strlen(version.servicePack), sizeof version.servicePack);

    char host[256];
    ASSERT_GT(HostName(host, sizeof host), 0u);
    char computer[64];
    size_t n = ComputerName(computer, sizeof computer);
    ASSERT_GT(n, 0u);
    // 15 characters is the NetBIOS limit for a computer name.
    EXPECT_LE(n, 15u);
    EXPECT_EQ(strchr(computer, '.'), nullptr);
    for (size_t i = 0; i < n; i++) {
        EXPECT_FALSE(computer[i] >= 'a' && computer[i] <= 'z') << computer;
        // Subtracting 32 turns an ASCII small letter into its capital, 'a' (97) into 'A' (65).
        char fromHost = host[i] >= 'a' && host[i] <= 'z' ? (char)(host[i] - 32) : host[i];
        EXPECT_EQ(computer[i], fromHost);
    }
    char small[4];
    // Four bytes hold three characters and the terminator, and the result counts what was stored,
    // not the full name.
    EXPECT_EQ(ComputerName(small, sizeof small), n < 3 ? n : 3u);
}

TEST(System, TimeScaleAndScaledMs) {
    struct ScaleCase {
        const char *value;
        uint32_t scale;
    };
    // Only a whole positive decimal number counts. A sign, a leading space, trailing text, zero
    // and overflow all give 1.
    const ScaleCase cases[] = {
        {nullptr, 1}, {"", 1},  {"10", 10},  {"1", 1},  {"0", 1},
        {"-5", 1},    {"abc", 1}, {"5x", 1}, {" 5", 1}, {"99999999999999999999", 1},
    };
    for (const ScaleCase &c : cases) {
        SetOrUnset("ORVEX_TIME_SCALE", c.value);
        EXPECT_EQ(TimeScale(), c.scale) << (c.value ? c.value : "unset");
    }
    setenv("ORVEX_TIME_SCALE", "10", 1);
    EXPECT_EQ(ScaledMs(1800000), 180000u);
    EXPECT_EQ(ScaledMs(5), 1u);  // a real wait never becomes no wait
    EXPECT_EQ(ScaledMs(0), 0u);
    auto start = std::chrono::steady_clock::now();
    SleepMs(3000);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // 3000 ms at scale 10 is 300 ms. The lower bound allows some rounding; the upper one stays
    // below the unscaled time.
    EXPECT_GE(elapsed, std::chrono::milliseconds(295));
    EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
    unsetenv("ORVEX_TIME_SCALE");
}

TEST(System, ClocksAgreeWithTheZoneBias) {
    // A zone with daylight saving in force: the bias must include it.
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    LocalTime local, utc;
    GetLocalTimeNow(&local);
    GetUtcTimeNow(&utc);
    // The bias is UTC minus local time: 300 minutes in winter, 240 with daylight saving.
    int32_t bias = ZoneBiasMinutes();
    EXPECT_TRUE(bias == 300 || bias == 240) << bias;
    // timegm applies no zone, so both times are converted alike and their difference is the zone
    // offset alone.
    auto minutesOf = [](const LocalTime &t) {
        struct tm broken = {};
        broken.tm_year = t.year - 1900;
        broken.tm_mon = t.month - 1;
        broken.tm_mday = t.day;
        broken.tm_hour = t.hour;
        broken.tm_min = t.minute;
        return (int64_t)timegm(&broken) / 60;
    };
    int64_t difference = minutesOf(utc) - minutesOf(local);
    // The two clocks are read one after the other, so a minute may turn over in between.
    EXPECT_LE(std::llabs(difference - bias), 1) << difference;
    EXPECT_LE(local.month, 12);
    EXPECT_LE(local.dayOfWeek, 6);
    EXPECT_LE(local.milliseconds, 999);

    setenv("TZ", "UTC0", 1);
    tzset();
    EXPECT_EQ(ZoneBiasMinutes(), 0);
    // POSIX counts offsets west of Greenwich as positive; CET-1 is therefore an hour ahead of UTC.
    setenv("TZ", "CET-1", 1);
    tzset();
    EXPECT_EQ(ZoneBiasMinutes(), -60);
    unsetenv("TZ");
    tzset();

    uint64_t first = TickCountMs();
    SleepMs(20);
    uint64_t second = TickCountMs();
    EXPECT_GE(second, first + 19);
}

#include <ctime>
#include <string>

#include "security/credential_cache.h"
#include "security/test_security_support.h"

TEST(CredentialCache, MatchesOnlyTheSameUserStoredHashAndPassword) {
    CredentialCacheRemember(7, "$y$stored-one", "Amber-Kite-55");
    struct Case {
        int64_t userId;
        const char *storedHash;
        const char *password;
        int expected;
    } cases[] = {
        {7, "$y$stored-one", "Amber-Kite-55", 1},
        {7, "$y$stored-two", "Amber-Kite-55", 0},   // the password was changed
        {7, "$y$stored-one", "amber-kite-55", 0},   // passwords keep their case
        {7, "$y$stored-one", "Amber-Kite-5", 0},    // a prefix is not the password
        {7, "$y$stored-one", "Amber-Kite-555", 0},
        {7, "$y$stored-one", "", 0},
        {8, "$y$stored-one", "Amber-Kite-55", 0},   // another user
    };
    for (const Case &c : cases)
        EXPECT_EQ(CredentialCacheMatch(c.userId, c.storedHash, c.password), c.expected)
            << c.userId << " " << c.storedHash << " " << c.password;

    // One entry per user: a new verification replaces the old one.
    CredentialCacheRemember(7, "$y$stored-two", "Birch-Lamp-66");
    EXPECT_EQ(CredentialCacheMatch(7, "$y$stored-one", "Amber-Kite-55"), 0);
    EXPECT_EQ(CredentialCacheMatch(7, "$y$stored-two", "Birch-Lamp-66"), 1);
}

TEST(CredentialCache, TheLeastRecentlyUsedEntryGivesWay) {
    CredentialCacheRemember(1000001, "$y$a", "Used-Lately-1");
    CredentialCacheRemember(1000002, "$y$b", "Not-Used-2");
    ASSERT_EQ(CredentialCacheMatch(1000001, "$y$a", "Used-Lately-1"), 1);
    // Whatever the table held before, these take every place but one, and
    // the entry not used since it was made is the oldest left.
    for (int64_t id = 0; id < (int64_t)kCredentialCacheEntries - 1; id++)
        CredentialCacheRemember(2000000 + id, "$y$c", "Filler-3");
    EXPECT_EQ(CredentialCacheMatch(1000002, "$y$b", "Not-Used-2"), 0);
    EXPECT_EQ(CredentialCacheMatch(1000001, "$y$a", "Used-Lately-1"), 1);
    EXPECT_EQ(CredentialCacheMatch(2000000, "$y$c", "Filler-3"), 1);
}

// This thread's processor time: a hash costs tens of milliseconds of it, a
// remembered login microseconds, however busy the machine is.
static double ThreadSeconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

struct TimedVerify {
    int result;
    double seconds;
};

static TimedVerify Verify(const char *user, const char *password) {
    uint32_t handle = 0;
    double start = ThreadSeconds();
    int result = VerifyOnHost("cache.example", user, password, &handle);
    return {result, ThreadSeconds() - start};
}

TEST(VerifyPassword, ARememberedLoginSkipsTheHashUntilTheRecordChanges) {
    AddTestHost("cache.example", "10.6.6.6", "C:\\MAIL");
    AddTestUser("cache.example", "lena", "Copper-Moth-71");
    char error[256];

    TimedVerify first = Verify("lena", "Copper-Moth-71");
    ASSERT_NE(first.result, 0);
    TimedVerify again = Verify("LENA", "Copper-Moth-71");
    EXPECT_NE(again.result, 0);
    // A quarter leaves room for noise; the hash is a hundred times dearer.
    EXPECT_LT(again.seconds, first.seconds / 4)
        << "remembered " << again.seconds << " s, hashed " << first.seconds << " s";

    // A wrong password is refused at the full price, remembered user or not.
    TimedVerify wrong = Verify("lena", "Copper-Moth-7");
    EXPECT_EQ(wrong.result, 0);
    EXPECT_GT(wrong.seconds, first.seconds / 4)
        << "wrong " << wrong.seconds << " s, hashed " << first.seconds << " s";
    EXPECT_NE(Verify("lena", "Copper-Moth-71").result, 0);

    ASSERT_TRUE(SetUserDisabled("cache.example", "lena", 1, error, sizeof error)) << error;
    EXPECT_EQ(Verify("lena", "Copper-Moth-71").result, 0);
    ASSERT_TRUE(SetUserDisabled("cache.example", "lena", 0, error, sizeof error)) << error;
    EXPECT_NE(Verify("lena", "Copper-Moth-71").result, 0);

    ASSERT_TRUE(SetUserPassword("cache.example", "lena", "Silver-Newt-82", error, sizeof error))
        << error;
    EXPECT_EQ(Verify("lena", "Copper-Moth-71").result, 0);
    EXPECT_NE(Verify("lena", "Silver-Newt-82").result, 0);

    ASSERT_TRUE(DeleteUser("cache.example", "lena", error, sizeof error)) << error;
    EXPECT_EQ(Verify("lena", "Silver-Newt-82").result, 0);
    // The same name made again is another user with another stored hash.
    AddTestUser("cache.example", "lena", "Copper-Moth-71");
    TimedVerify remade = Verify("lena", "Copper-Moth-71");
    EXPECT_NE(remade.result, 0);
    EXPECT_GT(remade.seconds, first.seconds / 4);
}

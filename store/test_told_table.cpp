#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "store/selection.h"
#include "store/told_table.h"

namespace {

// A second mailbox is reached through a Selection of its own: a copy that
// shared the table's storage would free it under the first.
static_assert(!std::is_copy_constructible_v<ToldTable> && !std::is_copy_assignable_v<ToldTable>);
static_assert(!std::is_copy_constructible_v<Selection> && !std::is_copy_assignable_v<Selection>);

TEST(ToldTable, GrowsPastItsFirstStorageAndForgetsFromANumber) {
    ToldTable table;
    EXPECT_EQ(ToldUid(&table, 5), 0u);
    for (uint32_t n = 1; n <= 5000; n++) ASSERT_TRUE(SetTold(&table, n, n * 2, (int)(n % 7)));
    EXPECT_EQ(ToldUid(&table, 4999), 9998u);
    EXPECT_EQ(ToldFlags(&table, 4999), 4999 % 7);
    EXPECT_EQ(ToldNumberOf(&table, 2400, 5000), 1200u);
    EXPECT_EQ(ToldNumberOf(&table, 2401, 5000), 0u);
    ForgetToldFrom(&table, 3000);
    EXPECT_EQ(ToldUid(&table, 2999), 5998u);
    EXPECT_EQ(ToldUid(&table, 3000), 0u);
    // A number set again after the forgetting reads as set, those between as nothing told.
    ASSERT_TRUE(SetTold(&table, 4000, 1, 1));
    EXPECT_EQ(ToldUid(&table, 3500), 0u);
    EXPECT_EQ(ToldUid(&table, 4000), 1u);
    ReleaseToldTable(&table);
    EXPECT_EQ(ToldUid(&table, 1), 0u);
}

TEST(ToldTable, AMovedTableLeavesNothingBehindToShare) {
    Selection first;
    for (uint32_t n = 1; n <= 1100; n++) ASSERT_TRUE(SetTold(&first.told, n, n, 0));
    Selection second = std::move(first);
    for (uint32_t n = 1; n <= 3000; n++) ASSERT_TRUE(SetTold(&first.told, n, n + 10000, 1));
    EXPECT_EQ(ToldUid(&second.told, 1100), 1100u);
    EXPECT_EQ(ToldUid(&first.told, 1100), 11100u);
}

}  // namespace

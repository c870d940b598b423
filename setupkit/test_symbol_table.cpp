/*
 * Checks the symbol table through its public calls: plain values, lists, and write faults switched
 * on for a test. Lists and plain values share one text form, so a symbol may be written one way
 * and read the other. The table and the fault setting outlive a single test, which is why the
 * fixture resets them around each one.
 */
#include <gtest/gtest.h>

#include <string>

#include "setupkit/symbol_table.h"

namespace {

struct SymbolTable : testing::Test {
    void SetUp() override { SetupSymbolsClear(); }
    // The fault is lifted here as well, since a failed ASSERT can leave a test before it does so
    // itself.
    void TearDown() override {
        SetupSymbolSetWriteFault(nullptr);
        SetupSymbolsClear();
    }
};

// A missing symbol and an empty one both read as "", so this cannot tell them apart.
std::string Value(const char *name) {
    char out[256];
    CbGetSymbolValue(name, out, sizeof out);
    return out;
}

// Items count from 1; index 0 and an index past the end both give "".
std::string Item(const char *name, uint32_t index) {
    char out[256];
    CbGetListItem(name, index, out, sizeof out);
    return out;
}

TEST_F(SymbolTable, PlainValuesAreSetReadCutAndRemoved) {
    EXPECT_EQ(CbGetSymbolValue("DLGEVENT", nullptr, 0), 0u);
    ASSERT_TRUE(FSetSymbolValue("DLGEVENT", "CONTINUE"));
    EXPECT_EQ(Value("DLGEVENT"), "CONTINUE");
    EXPECT_EQ(Value("dlgevent"), "");  // names keep their case

    // Five bytes hold four characters and the terminator, so "CONTINUE" is cut to "CONT" while the
    // call still returns 8. A result not below the buffer size means the value was cut.
    char small[5];
    EXPECT_EQ(CbGetSymbolValue("DLGEVENT", small, sizeof small), 8u);  // the full length tells of the cut
    EXPECT_STREQ(small, "CONT");

    EXPECT_FALSE(FSetSymbolValue("", "x"));
    EXPECT_FALSE(FSetSymbolValue(nullptr, "x"));
    EXPECT_TRUE(FRemoveSymbol("DLGEVENT"));
    EXPECT_EQ(Value("DLGEVENT"), "");
    // Removing a symbol that is already gone counts as success.
    EXPECT_TRUE(FRemoveSymbol("DLGEVENT"));
}

TEST_F(SymbolTable, ListsGrowFromAPlainValueAndKeepQuotesAndCommas) {
    // The installer's way of greying two options: a single blank item, then two more.
    ASSERT_TRUE(FSetSymbolValue("OptionsGreyed", " "));
    // A plain value that is not empty counts as a list of one item, which the next additions
    // extend.
    EXPECT_EQ(UsGetListLength("OptionsGreyed"), 1u);
    ASSERT_TRUE(FAddListItem("OptionsGreyed", "2"));
    ASSERT_TRUE(FAddListItem("OptionsGreyed", "3"));
    EXPECT_EQ(UsGetListLength("OptionsGreyed"), 3u);
    EXPECT_EQ(Item("OptionsGreyed", 1), " ");
    EXPECT_EQ(Item("OptionsGreyed", 3), "3");
    EXPECT_EQ(Item("OptionsGreyed", 4), "");
    EXPECT_EQ(Item("OptionsGreyed", 0), "");
    EXPECT_EQ(Value("OptionsGreyed"), "{\" \",\"2\",\"3\"}");

    ASSERT_TRUE(FAddListItem("ListItemsIn", "a \"quoted\", item"));
    // An empty item takes a place in the list, unlike an empty value, which is a list of length 0.
    ASSERT_TRUE(FAddListItem("ListItemsIn", ""));
    ASSERT_TRUE(FAddListItem("ListItemsIn", "last"));
    EXPECT_EQ(UsGetListLength("ListItemsIn"), 3u);
    EXPECT_EQ(Item("ListItemsIn", 1), "a \"quoted\", item");
    EXPECT_EQ(Item("ListItemsIn", 2), "");
    EXPECT_EQ(Item("ListItemsIn", 3), "last");

    // A list written as a whole value reads item by item; an empty value is an empty list.
    ASSERT_TRUE(FSetSymbolValue("CheckItemsIn", "{\"ON\",\"OFF\"}"));
    EXPECT_EQ(UsGetListLength("CheckItemsIn"), 2u);
    EXPECT_EQ(Item("CheckItemsIn", 2), "OFF");
    ASSERT_TRUE(FSetSymbolValue("CheckItemsIn", ""));
    EXPECT_EQ(UsGetListLength("CheckItemsIn"), 0u);
    EXPECT_EQ(UsGetListLength("Missing"), 0u);
}

TEST_F(SymbolTable, WriteFaultFailsWritesOfTheNamedSymbolOnly) {
    ASSERT_TRUE(FSetSymbolValue("ButtonChecked", "1"));
    SetupSymbolSetWriteFault("ButtonChecked");
    EXPECT_FALSE(FSetSymbolValue("ButtonChecked", "2"));
    EXPECT_FALSE(FAddListItem("ButtonChecked", "2"));
    EXPECT_FALSE(FRemoveSymbol("ButtonChecked"));
    // The refused calls, the removal among them, left the old value untouched.
    EXPECT_EQ(Value("ButtonChecked"), "1");
    EXPECT_TRUE(FSetSymbolValue("DLGEVENT", "BACK"));
    // The name "*" makes writes of any symbol fail; a null name lifts the fault.
    SetupSymbolSetWriteFault("*");
    EXPECT_FALSE(FSetSymbolValue("DLGEVENT", "EXIT"));
    SetupSymbolSetWriteFault(nullptr);
    EXPECT_TRUE(FSetSymbolValue("DLGEVENT", "EXIT"));
}

}  // namespace

/*
 * Exercises resource lookups against built libraries: strings by number, and menus, dialogs,
 * accelerators, bitmaps and icons by name or by "#number". The fixture class loads three English
 * libraries and one library made for these tests before a test body runs, and releases them
 * afterwards. Failed lookups are checked through the last-error code as well as the return value.
 * The final test ties two libraries together, since the status window's menu and its shortcut keys
 * must carry the same commands.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/resources.h"

namespace {

class ResourceTest : public ::testing::Test {
protected:
    ModuleHandle imap = nullptr, cdl = nullptr, cst = nullptr, fixture = nullptr;
    // ORVEX_BIN must name the directory that holds the built libraries. A failed load is recorded
    // with its path but does not stop the test, so the handle may be null, which is why TearDown
    // tests it.
    static ModuleHandle Load(const char *name) {
        std::string path = std::string(getenv("ORVEX_BIN")) + "/" + name;
        ModuleHandle module = ModuleLoad(path.c_str());
        EXPECT_NE(module, nullptr) << path;
        return module;
    }
    void SetUp() override {
        imap = Load("orvimapen.LRC");
        cdl = Load("orvcdlen.LRC");
        cst = Load("orvcsten.LRC");
        fixture = Load("resource_fixture.LRC");
    }
    void TearDown() override {
        for (ModuleHandle module : {imap, cdl, cst, fixture})
            if (module) ModuleRelease(module);
    }
};

TEST_F(ResourceTest, StringsByNumber) {
    char text[64];
    EXPECT_EQ(ResourceLoadString(imap, 10009, text, sizeof text), 8u);
    EXPECT_STREQ(text, "IMAPHOST");
    size_t length = ResourceLoadString(imap, 10010, text, sizeof text);
    EXPECT_GT(length, 0u);
    EXPECT_EQ(length, strlen(text));

    // Cut to fit, never past the buffer.
    char small[16];
    // The count leaves out the terminator: a 16-byte buffer keeps 15 characters, up to and
    // including the blank after "is".
    EXPECT_EQ(ResourceLoadString(fixture, 70000, small, sizeof small), 15u);
    EXPECT_STREQ(small, "a text that is ");

    // Each library holds only its own texts.
    EXPECT_EQ(ResourceLoadString(cdl, 10009, text, sizeof text), 0u);
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorResourceNameNotFound);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(ResourceLoadString(nullptr, 10009, text, sizeof text), 0u);
    EXPECT_EQ(ResourceTableOf(nullptr), nullptr);
}

TEST_F(ResourceTest, NamedAndNumberedLookups) {
    // The fixture has one menu numbered 123 and one called "Named". Names match in either case, a
    // number needs the "#" and digits to its end, and a bare "123" is looked up as a name.
    struct {
        const char *name;
        bool found;
    } menuCases[] = {{"#123", true}, {"named", true}, {"NAMED", true}, {"#124", false},
                     {"#", false},   {"#12x", false}, {"123", false}};
    for (const auto &c : menuCases) {
        SCOPED_TRACE(c.name);
        const ResourceMenu *menu = ResourceFindMenu(fixture, c.name);
        EXPECT_EQ(menu != nullptr, c.found);
        if (!c.found) {
            EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorResourceNameNotFound);
        }
    }
    EXPECT_EQ(ResourceFindMenu(fixture, "#123")->id, 123u);
    EXPECT_STREQ(ResourceFindDialog(fixture, "SetupDlg")->caption, "Setup");
    EXPECT_STREQ(ResourceFindDialog(fixture, "#200")->caption, "Numbered");
    EXPECT_EQ(ResourceFindAccelerators(fixture, "#4")->entries[0].key, 0x70u);
    EXPECT_EQ(ResourceFindBitmap(fixture, "logo")->data[0], 'B');
    EXPECT_EQ(ResourceFindIcon(fixture, "#1")->size, 4u);
    EXPECT_EQ(ResourceFindIcon(fixture, "#2"), nullptr);
    // A library without any bitmaps says the type is missing.
    EXPECT_EQ(ResourceFindBitmap(imap, "LOGO"), nullptr);
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorResourceTypeNotFound);
}

bool HasCommand(const uint32_t *commands, uint32_t count, uint32_t command) {
    for (uint32_t i = 0; i < count; i++)
        if (commands[i] == command) return true;
    return false;
}

TEST_F(ResourceTest, StatusWindowMenuAndAccelerators) {
    const ResourceMenu *menu = ResourceFindMenu(cdl, "svcmenu");
    ASSERT_NE(menu, nullptr);
    uint32_t commands[16];
    uint32_t count = 0;
    int depth = 0;
    for (uint32_t i = 0; i < menu->itemCount && count < 16; i++) {
        const ResourceMenuItem &item = menu->items[i];
        if (item.flags & kMenuItemPopup) {
            depth++;
            // Skipping the rest keeps the popup's own end flag out of the depth count. That flag
            // marks the last top-level item; counting it would take SVCMENU from 1 back to 0 here
            // and to -1 at its Close item.
            continue;
        }
        if (!(item.flags & kMenuItemSeparator)) commands[count++] = item.command;
        if (item.flags & kMenuItemEnd) depth--;
    }
    EXPECT_EQ(depth, 0) << "every popup is closed by an end item";
    for (uint32_t command : {1010u, 10661u, 10657u})
        EXPECT_TRUE(HasCommand(commands, count, command)) << command;

    const ResourceAcceleratorTable *keys = ResourceFindAccelerators(imap, "Accel1");
    ASSERT_NE(keys, nullptr);
    // The array is reused, and HasCommand looks only at the first count entries, so commands left
    // from the menu cannot satisfy the accelerator checks.
    count = 0;
    for (uint32_t i = 0; i < keys->entryCount && count < 16; i++)
        commands[count++] = keys->entries[i].command;
    for (uint32_t command : {1010u, 10661u, 10657u})
        EXPECT_TRUE(HasCommand(commands, count, command)) << command;
    EXPECT_EQ(ResourceFindMenu(imap, "SVCMENU"), nullptr);
}

}  // namespace

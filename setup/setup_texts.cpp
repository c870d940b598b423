// The installer's texts, all from the dialog library's string table.
#include "platform/message_format.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "setup/setup_state.h"

// Loads strings from the dialog library, fills in up to two inserts and shows message boxes; a
// string that cannot be loaded becomes a debug text and one that cannot be formatted is shown raw.
size_t LoadSetupText(uint32_t id, char *out, size_t size) {
    if (!setup.library) return CopyTextCut(out, size, "DEBUG - App Dll not loaded");
    size_t length = ResourceLoadString(setup.library, id, out, size);
    if (length == 0) return FormatTextCut(out, size, "DEBUG - Unable to load string %u", id);
    return length;
}

int ShowSetupMessage(WindowHandle owner, uint32_t textId, uint32_t captionId, uint32_t style,
                     const char *insert1, const char *insert2) {
    char format[kSetupTextSize], text[kSetupTextSize], caption[kSetupTextSize];
    LoadSetupText(textId, format, sizeof format);
    LoadSetupText(captionId, caption, sizeof caption);
    // A null insert becomes an empty text, so both inserts exist whichever of them the format
    // names.
    MessageInsert inserts[2] = {InsertText(insert1 ? insert1 : ""),
                                InsertText(insert2 ? insert2 : "")};
    if (!FormatMessageText(format, inserts, 2, text, sizeof text))
        CopyTextCut(text, sizeof text, format);
    return MessageBoxShow(owner, text, caption, style);
}

void WipeText(char *buffer, size_t size) {
    // Writes through a volatile pointer count as side effects, so they stay even when the buffer
    // is not read again.
    volatile char *bytes = buffer;
    for (size_t i = 0; i < size; i++) bytes[i] = 0;
}

// How the dialog runners get an answer for a dialog on screen.
#pragma once
#include <string>

#include "platform/windows.h"

// What one showing of a dialog has been given so far.
struct AnswerState {
    std::string name;     // the section name: dialog number or template name
    int fallbackGiven = 0;
};

// Gives the dialog its next answer, from the script or the terminal: texts,
// options and list selections, then the button. Returns 1 when an answer was
// given, 2 when it was the Exit or Cancel given for want of one, 0 when even
// that has been given already.
int SetupAnswerDialog(WindowHandle dialog, AnswerState *state);
// Clicks the help dialog's Continue (after describing it on the terminal).
void SetupAnswerHelp(WindowHandle help);

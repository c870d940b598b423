// Answers to the setup dialogs, so that an installation can run unattended.
//
// An answer script is a text file with one section per showing of a dialog,
// named by its number or template name; the sections of one dialog answer
// its showings in their order:
//
//   [800]              ; Installation Options
//   option=2           ; check option button 2 (control 452), by a click
//   button=CONTINUE
//   [7801]
//   427=mail.example.com ; the text of control 427
//   button=CONTINUE
//   [DLG_USERID]
//   1000=jsmith
//   button=OK
//
// Keys: "button" (CONTINUE, BACK, EXIT, CANCEL, HELP, OK, ESCAPE, RETURN, a
// control number or a button's text) clicks that button last; a control
// number sets that control's text; "option" checks the option buttons named
// (1 to 10, separated by commas) and "clear" unchecks them; "select" selects
// the list entries named (separated by "|") in list 429 or the first list.
// Lines beginning with ";" or "#" are comments. A showing with no section
// left is answered with Exit, or Cancel when the dialog has no Exit button.
//
// Without a script, each dialog is written to standard error (its texts,
// fields, options, lists and buttons) and answered with lines of the same
// keys read from standard input, ending with a button; at the end of the
// input it is answered as above.
#pragma once
#include <cstddef>

// Reads the answer script at path (a Windows or native path). Returns 1, 0
// when it cannot be read (answers then come from the terminal).
int SetupAnswersLoad(const char *path);
// Takes the answer script from a text. Returns 1, 0 when it is malformed.
int SetupAnswersLoadText(const char *text);
// Forgets the script; the next dialog reads ORVEX_SETUP_ANSWERS again when set.
void SetupAnswersReset();
// Returns 1 when answers come from a script (loading ORVEX_SETUP_ANSWERS on first use).
int SetupAnswersScripted();
// The number of sections not yet used for the named dialog ("" for all).
size_t SetupAnswersLeft(const char *dialogName);

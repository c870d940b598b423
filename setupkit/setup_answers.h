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
// Keys: "button" (a button's text as the dialog shows it, without case,
// or its first word; its control number; CONTINUE, BACK, EXIT or HELP for
// the toolkit's controls 403, 402, 424 and 408; ESCAPE or RETURN for the keys)
// clicks that button last; a control
// number sets that control's text; "option" checks the option buttons named
// (1 to 10, separated by commas) and "clear" unchecks them; "select" selects
// the list entries named (separated by "|") in list 429 or the first list.
// Lines beginning with ";" or "#" are comments; any other key is refused
// with its line. A showing with no section left is answered with Exit,
// else Cancel, else the close box (the default button where the close
// box's command is a button of another meaning).
//
// Without a script, each dialog is written to standard error (its texts,
// fields, options, lists and buttons) and answered with lines of the same
// keys read from standard input, ending with a button; at the end of the
// input it is answered as above.
#pragma once
#include <cstddef>

// Reads the answer script at path (a Windows or native path). Returns 1, 0
// when it cannot be read or is malformed (SetupAnswersProblem says why).
int SetupAnswersLoad(const char *path);
// Takes the answer script from a text. Returns 1, 0 when it is malformed.
int SetupAnswersLoadText(const char *text);
// Loads the script ORVEX_SETUP_ANSWERS names, once. Returns 1 when answers
// come from it, 0 when none is named, -1 when the named one cannot be read
// or is malformed: the run is unattended all the same, every dialog then
// gets the answer given for want of one.
int SetupAnswersFromEnvironment();
// Why the last load failed, with the line for a malformed script. Returns its length.
size_t SetupAnswersProblem(char *out, size_t size);
// How many scripted answers could not be given as written: a button, control
// or key the dialog lacks, a dialog the script has no section left for, or
// a named script that could not be loaded.
int SetupAnswersMisses();
// Writes a line to standard error for each section never used. Returns their number.
size_t SetupAnswersReportUnused();
// Forgets the script; the next dialog reads ORVEX_SETUP_ANSWERS again when set.
void SetupAnswersReset();
// Returns 1 when answers come from a script (loading ORVEX_SETUP_ANSWERS on first use).
int SetupAnswersScripted();
// The number of sections not yet used for the named dialog ("" for all).
size_t SetupAnswersLeft(const char *dialogName);

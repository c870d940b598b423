// Command-line words of a verb: positional words and "--name VALUE" options.
#pragma once

// One option a verb accepts; value stays null when the option is absent.
struct VerbOption {
    const char *name;  // without the leading "--"
    const char *value;
};

// Sorts argv into positional words and the options named in options
// ("--name VALUE" or "--name=VALUE"). Returns 1, or 0 after reporting an
// unknown, repeated or valueless option or too many words.
int ParseVerbOptions(int argc, char **argv, VerbOption *options, int optionCount,
                     const char **positional_r, int positionalSize, int *positionalCount_r);

/*
 * Walks the words once, filling the caller's option table and positional array with pointers into
 * argv, so argv must outlive both.
 */
#include "tools/orvexctl/verb_options.h"

#include <cstring>
#include <string_view>

#include "tools/orvexctl/orvexctl.h"

int ParseVerbOptions(int argc, char **argv, VerbOption *options, int optionCount,
                     const char **positional_r, int positionalSize, int *positionalCount_r) {
    *positionalCount_r = 0;
    for (int i = 0; i < argc; i++) {
        std::string_view word = argv[i];
        // A single dash does not make an option: "-x" counts as positional.
        if (word.substr(0, 2) != "--") {
            if (*positionalCount_r >= positionalSize)
                return ReportToolError("unexpected argument \"%s\"", argv[i]) == 0;
            positional_r[(*positionalCount_r)++] = argv[i];
            continue;
        }
        std::string_view name = word.substr(2);
        const char *value = nullptr;
        size_t equals = name.find('=');
        if (equals != std::string_view::npos) {
            // Only the first '=' splits, so "--host=a=b" gives "a=b" and "--host=" an empty,
            // non-null value.
            value = argv[i] + 2 + equals + 1;
            name = name.substr(0, equals);
        }
        VerbOption *option = nullptr;
        for (int k = 0; k < optionCount; k++)
            if (name == options[k].name) option = &options[k];
        if (!option)
            return ReportToolError("unknown option \"--%.*s\"", (int)name.size(), name.data()) == 0;
        // Relies on the caller passing every value in as null.
        if (option->value) return ReportToolError("option \"--%s\" given twice", option->name) == 0;
        if (!value) {
            if (i + 1 >= argc)
                return ReportToolError("option \"--%s\" needs a value", option->name) == 0;
            // The next word is taken even if it starts with "--".
            value = argv[++i];
        }
        option->value = value;
    }
    return 1;
}

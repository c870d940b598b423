/*
 * Entry point of the orvexctl tool: looks up the first argument in a table of verbs and hands the
 * remaining arguments to that verb's function, whose result becomes the exit status. A missing or
 * unknown verb prints the usage lines from the same table and exits with 2, whereas errors
 * reported by the verbs normally give 1.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tools/orvexctl/orvexctl.h"

// Always returns 1, so that a verb can report an error and end with a failing status in one return
// statement.
int ReportToolError(const char *format, ...) {
    va_list args;
    va_start(args, format);
    fputs("orvexctl: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    return 1;
}

struct VerbEntry {
    const char *name;
    int (*run)(int argc, char **argv);
    const char *usage;
};

static const VerbEntry verbTable[] = {
    {"reg", RunRegistryVerb, "reg get KEY VALUE | set KEY VALUE TYPE DATA | delete KEY [VALUE] | export"},
    {"path", RunPathVerb, "path WINPATH"},
    {"host", RunHostVerb, "host add NAME --address A.B.C.D[,...] --topdir PATH | list"},
    {"user", RunUserVerb, "user add|passwd|disable|enable|delete|show NAME --host HOST | list --host HOST"},
    {"service", RunServiceVerb, "service start|stop|pause|continue|query|run|delete NAME | create NAME IMAGEPATH [DISPLAYNAME]"},
    {"mailbox", RunMailboxVerb, "mailbox check USER [--host HOST] | check --all [--host HOST] [--new-mail-ok]"},
    {"window", RunWindowVerb, "window show CLASS | command CLASS COMMAND"},
};

static void PrintUsage() {
    fputs("usage: orvexctl VERB ...\n", stderr);
    for (const VerbEntry &verb : verbTable) fprintf(stderr, "  orvexctl %s\n", verb.usage);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        PrintUsage();
        return 2;
    }
    // The verb itself is dropped: for "orvexctl reg export" the function gets argc 1 and argv[0]
    // "export".
    for (const VerbEntry &verb : verbTable)
        if (strcmp(argv[1], verb.name) == 0) return verb.run(argc - 2, argv + 2);
    ReportToolError("unknown verb \"%s\"", argv[1]);
    PrintUsage();
    return 2;
}

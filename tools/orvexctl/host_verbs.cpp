/*
 * Lists the configured hosts or adds one, as the word after "host" asks. ParseVerbOptions first
 * splits the arguments into options and plain words, then each action checks that it got just what
 * it takes before ListHosts or AddHost is called. ListHosts hands its records one by one to
 * PrintHost, which shares a counter with RunHostVerb through the context pointer.
 */
#include <cstdio>
#include <cstring>

#include "security/orvexsec.h"
#include "tools/orvexctl/orvexctl.h"
#include "tools/orvexctl/verb_options.h"

// The counter behind context is 0 only for the first host, so that line alone ends in "(default)".
// A host without addresses shows "-", which keeps the tab-separated columns in place.
static void PrintHost(const HostRecord *host, void *context) {
    int *count = (int *)context;
    printf("%s\t%s\t%s%s\n", host->hostName, host->addresses[0] ? host->addresses : "-",
           host->topDirectory, *count == 0 ? "\t(default)" : "");
    (*count)++;
}

// orvexctl host add NAME --address A.B.C.D[,...] --topdir PATH | host list
int RunHostVerb(int argc, char **argv) {
    static const char usage[] =
        "usage: orvexctl host add NAME --address A.B.C.D[,A.B.C.D...] --topdir PATH | host list";
    if (argc < 1) return ReportToolError("%s", usage);
    VerbOption options[] = {{"address", nullptr}, {"topdir", nullptr}};
    const char *words[2];
    int wordCount = 0;
    if (!ParseVerbOptions(argc - 1, argv + 1, options, 2, words, 2, &wordCount)) return 1;
    char error[512];
    if (strcmp(argv[0], "list") == 0) {
        // The parser accepts both options for either action, so list has to refuse them itself.
        if (wordCount != 0 || options[0].value || options[1].value)
            return ReportToolError("usage: orvexctl host list");
        int count = 0;
        if (!ListHosts(PrintHost, &count, error, sizeof error)) return ReportToolError("%s", error);
        return 0;
    }
    if (strcmp(argv[0], "add") == 0) {
        if (wordCount != 1) return ReportToolError("%s", usage);
        if (!options[0].value) return ReportToolError("host add needs --address A.B.C.D[,...]");
        if (!options[1].value) return ReportToolError("host add needs --topdir PATH");
        if (!AddHost(words[0], options[0].value, options[1].value, error, sizeof error))
            return ReportToolError("%s", error);
        return 0;
    }
    return ReportToolError("unknown host verb \"%s\"; %s", argv[0], usage);
}

#include "tools/orvexctl/orvexctl.h"

int RunServiceVerb(int, char **) { return ReportToolError("the service verbs are not built yet"); }

#include "tools/orvexctl/orvexctl.h"

int RunPathVerb(int, char **) { return ReportToolError("the path verbs are not built yet"); }

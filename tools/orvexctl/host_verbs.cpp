#include "tools/orvexctl/orvexctl.h"

int RunHostVerb(int, char **) { return ReportToolError("the host verbs are not built yet"); }

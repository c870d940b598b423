#include "tools/orvexctl/orvexctl.h"

int RunRegistryVerb(int, char **) { return ReportToolError("the registry verbs are not built yet"); }

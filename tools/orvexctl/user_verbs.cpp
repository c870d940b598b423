#include "tools/orvexctl/orvexctl.h"

int RunUserVerb(int, char **) { return ReportToolError("the user verbs are not built yet"); }

// The UID command: SEARCH, FETCH, STORE and COPY by unique identifier, and
// EXPUNGE and MOVE while their extensions are on.
#pragma once
#include "server/dispatcher.h"

// Runs the sub-command in UID mode and sends its tagged completion. Returns 0.
int HandleUid(Connection *connection, const ArgumentReader *arguments);

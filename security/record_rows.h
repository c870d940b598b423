// Reading host and user records from result rows. Internal to the library.
#pragma once
#include "security/orvexsec.h"
#include "security/user_store.h"

// Columns every host query selects, in this order.
#define HOST_COLUMNS "h.id, h.name, h.addresses, h.top_directory, h.flags, h.user_database"
// Columns every user query selects, in this order.
#define USER_COLUMNS "u.id, u.host_id, u.name, u.full_name, u.mail_directory, u.flags, h.name"

// Fills host_r from a row of HOST_COLUMNS starting at column first.
void ReadHostRow(Statement *statement, int first, HostRecord *host_r);
// Fills user_r from a row of USER_COLUMNS starting at column first.
void ReadUserRow(Statement *statement, int first, UserRecord *user_r);
// Fills host_r with the built-in host used while no host is stored.
void FillBuiltInHost(HostRecord *host_r);

/*
 * Turns a query's current result row into a host or user record, or makes up a host without any
 * row. Columns are found by position from first, so the reads must keep the order of HOST_COLUMNS
 * and USER_COLUMNS; a column added or moved there must change here as well.
 */
#include "security/record_rows.h"

#include <cstring>

#include "platform/text.h"

void ReadHostRow(Statement *statement, int first, HostRecord *host_r) {
    memset(host_r, 0, sizeof *host_r);
    host_r->hostId = (uint32_t)sqlite3_column_int64(statement->statement, first);
    CopyColumnText(statement, first + 1, host_r->hostName, sizeof host_r->hostName);
    CopyColumnText(statement, first + 2, host_r->addresses, sizeof host_r->addresses);
    CopyColumnText(statement, first + 3, host_r->topDirectory, sizeof host_r->topDirectory);
    host_r->flags = (uint32_t)sqlite3_column_int64(statement->statement, first + 4);
    CopyColumnText(statement, first + 5, host_r->userDatabase, sizeof host_r->userDatabase);
}

void ReadUserRow(Statement *statement, int first, UserRecord *user_r) {
    // USER_COLUMNS selects no password, so this clearing is what leaves the record's password
    // field empty whatever the caller's memory held.
    memset(user_r, 0, sizeof *user_r);
    user_r->userId = (uint32_t)sqlite3_column_int64(statement->statement, first);
    user_r->hostId = (uint32_t)sqlite3_column_int64(statement->statement, first + 1);
    CopyColumnText(statement, first + 2, user_r->userName, sizeof user_r->userName);
    CopyColumnText(statement, first + 3, user_r->fullName, sizeof user_r->fullName);
    CopyColumnText(statement, first + 4, user_r->mailDirectory, sizeof user_r->mailDirectory);
    user_r->flags = (uint32_t)sqlite3_column_int64(statement->statement, first + 5);
    CopyColumnText(statement, first + 6, user_r->hostName, sizeof user_r->hostName);
}

void FillBuiltInHost(HostRecord *host_r) {
    // The id, addresses, flags and user database are not set below and stay zero or empty.
    memset(host_r, 0, sizeof *host_r);
    CopyTextCut(host_r->hostName, sizeof host_r->hostName, "localhost");
    CopyTextCut(host_r->topDirectory, sizeof host_r->topDirectory, "C:\\MAIL");
}

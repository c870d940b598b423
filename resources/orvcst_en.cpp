// English log formats of logins, the reply trace, mailbox locks, index
// synchronisation and expunge.
//
// Inserts, as their callers pass them (%1 is the thread id where there is one;
// other inserts use !s!, which prints a number given for it in decimal):
//   10059  %1 reply line (follows "(%2!08X!) ", the thread id)
//   10768, 11253  %1 thread id, %2 user, %3 host name, %4 client address
//   11252  %1 thread id, %2 user, %3 and %4 zero, %5 messages appended
//   11552  %1 window handle
//   11222, 11249, 11251, 11270  %1 lock file name
//   11227-11231, 11234, 11269  %1 thread id, %2 path
//   11232, 11235  %1 thread id
//   11233  %1 thread id, %2 new mailbox path, %3 offset, %4 error
//   11224, 11225  %1 thread id, %2 mailbox path, %3 new file path, %4 error
//   11250  %1 thread id, %2 mailbox path, %3 zero
//   11255  %1 thread id, %2 mailbox path, %3 covered size, %4 size, %5 format mark
//   10815, 11276  bare phrases placed inside another line
#include "platform/resource_table.h"
#include "platform/system.h"

namespace {

const ResourceString strings[] = {
    {10059, "reply %1!s!"},
    {10768, "(%1!08x!) login %2!s! at %3!s! from %4!s!\r\n"},
    {11253, "(%1!08x!) login rejected for %2!s! at %3!s! from %4!s!\r\n"},
    {11252, "(%1!08x!) logout %2!s! (%3!s! %4!s!), %5!s! messages appended\r\n"},
    {10815, "the connection thread could not be started"},
    {11552, "(%1!u!) the TCP listener is running already\r\n"},
    {11222, "locking %1!s!\r\n"},
    {11249, "lock %1!s! is still held, giving up\r\n"},
    {11251, "lock %1!s! could not be created\r\n"},
    {11270, "removing lock %1!s!\r\n"},
    {11276, "index file could not be opened\r\n"},
    {11250, "(%1!08x!) mailbox %2!s! could not be locked for synchronisation (%3!s!)\r\n"},
    {11269, "(%1!08x!) rebuilding the index of %2!s!\r\n"},
    {11255,
     "(%1!08x!) index of %2!s! still inconsistent: covers %3!s!, size %4!s!, mark %5!s!\r\n"},
    {11227, "(%1!08x!) expunge: mailbox %2!s! could not be locked\r\n"},
    {11228, "(%1!08x!) expunge: new index %2!s! could not be created\r\n"},
    {11229, "(%1!08x!) expunge: new mailbox %2!s! could not be created\r\n"},
    {11230, "(%1!08x!) expunge: index %2!s! could not be opened\r\n"},
    {11231, "(%1!08x!) expunge: mailbox %2!s! could not be opened\r\n"},
    {11232, "(%1!08x!) expunge: the index header could not be read\r\n"},
    {11233, "(%1!08x!) expunge: %2!s! could not be positioned at %3!s!, error %4!s!\r\n"},
    {11234, "(%1!08x!) expunge: the header of %2!s! could not be written\r\n"},
    {11235, "(%1!08x!) expunge: the placeholder header could not be written\r\n"},
    {11224, "(%1!08x!) expunge: copying %2!s! to %3!s! failed, error %4!s!\r\n"},
    {11225, "(%1!08x!) expunge: a record of %2!s! could not be written to %3!s!, error %4!s!\r\n"},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ResourceTable OrvexResourceTable = {
    kResourceTableVersion,
    kLangEnglish | 0x0400,
    strings, sizeof strings / sizeof strings[0],
    nullptr, 0,
    nullptr, 0,
    nullptr, 0,
    nullptr, 0,
    nullptr, 0,
};

// English texts of the service host, listener and connections, and the
// status window's menu.
//
// Texts used inside a log line ("(%1!08x!) %2!s! %3!s!\r\n") are bare phrases;
// texts that are log lines themselves begin with the thread id as %1. A
// socket error is printed with !s!, which takes a number as well as a text.
#include "platform/resource_table.h"
#include "platform/system.h"

namespace {

const ResourceString strings[] = {
    // Message boxes of -install and -remove.
    {10215, "The service could not be created. It may be installed already."},
    {10231, "The service control manager could not be opened."},
    {10236, "The service could not be opened. It may not be installed."},
    {11592, "The service was installed and started."},
    {11603, "The service was installed but could not be started."},
    {11607, "The service was removed."},
    {11608, "The service could not be removed."},
    {10826, "A language library could not be loaded."},
    {10216, "A control of the status window could not be created."},
    // Event-log registration; kept, never shown.
    {10793, "The event log registration key could not be created."},
    {10723, "The event message file could not be registered."},
    {10724, "The supported event types could not be registered."},
    // Sockets. 10754 follows "WSAStartup"; 11536 takes the error number as %1.
    {10754, "could not start the sockets library:"},
    {11536, "socket error %1!u!"},
    // Listener failures: %1 thread id, %2 socket error.
    {11679, "(%1!08x!) (E) TCP listener socket could not be created, error %2!s!\r\n"},
    {11647, "(%1!08x!) (E) TCP listener could not bind its port, error %2!s!\r\n"},
    {11678, "(%1!08x!) (E) TCP listener could not listen, error %2!s!\r\n"},
    // %1 thread id; the caller turns the last LF into CR LF.
    {10888, "(%1!08x!) not enough memory to take a new connection\n"},
    // End of a connection and send failures, placed after the client's address.
    {11653, "connection closed by the client"},
    {10733, "connection reset by the client"},
    {11705, "connection timed out"},
    {10775, "receive failed, error"},
    {10796, "send to client"},
};

const ResourceMenuItem svcmenuItems[] = {
    {kMenuItemPopup | kMenuItemEnd, 0, "&Server"},
    {0, 1010, "&Refresh counters\tF5"},
    {0, 10661, "Protocol &trace\tCtrl+T"},
    {kMenuItemSeparator, 0, ""},
    {kMenuItemEnd, 10657, "&Close\tCtrl+Q"},
};

const ResourceMenu menus[] = {
    {"SVCMENU", 0, svcmenuItems, sizeof svcmenuItems / sizeof svcmenuItems[0]},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ResourceTable OrvexResourceTable = {
    kResourceTableVersion,
    kLangEnglish | 0x0400,
    strings, sizeof strings / sizeof strings[0],
    menus, sizeof menus / sizeof menus[0],
    nullptr, 0,
    nullptr, 0,
    nullptr, 0,
    nullptr, 0,
};

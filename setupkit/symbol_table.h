// The setup toolkit's symbol table: named text values through which the
// installer and its dialog procedures talk. A value may be a list, written
// {"first","second"} (a quote inside an item doubled); any other value reads
// as a list of one item, and an empty one as an empty list.
#pragma once
#include <cstddef>
#include <cstdint>

// Copies the value of the symbol into out, cut to fit; returns the value's
// full length (so a result of size or more means it was cut), 0 when unset.
size_t CbGetSymbolValue(const char *name, char *out, size_t size);
// Sets the symbol. Returns 1 on success, 0 for a missing name or a write fault.
int FSetSymbolValue(const char *name, const char *value);
// Copies item index (from 1) of the list symbol, cut to fit; returns the
// item's full length, 0 when there is no such item.
size_t CbGetListItem(const char *name, uint32_t index, char *out, size_t size);
// The number of items of the list symbol, 0 when unset.
uint32_t UsGetListLength(const char *name);
// Appends an item to the list symbol (made when unset). Returns 1 on success.
int FAddListItem(const char *name, const char *item);
// Removes the symbol. Returns 1 on success, also when it was not set.
int FRemoveSymbol(const char *name);

// Test hook: every write of the named symbol ("*" for all) fails until the
// hook is removed with null.
void SetupSymbolSetWriteFault(const char *name);
// Forgets every symbol.
void SetupSymbolsClear();

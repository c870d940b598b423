/*
 * Holds named text values in one map and treats a value as a list only when a list function asks
 * for it. ItemsOf parses list text and ListOf writes it; FAddListItem uses both, so an append
 * rewrites the whole value in quoted form. symbolLock covers the map and the write fault, which
 * the writing functions consult through WriteAllowedLocked before they change anything.
 */
#include "setupkit/symbol_table.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text.h"

namespace {

std::mutex symbolLock;
std::map<std::string, std::string> &Symbols() {
    static auto *symbols = new std::map<std::string, std::string>;
    return *symbols;
}
// Empty means no fault is set.
std::string writeFault;

std::vector<std::string> ItemsOf(const std::string &value) {
    std::vector<std::string> items;
    if (value.empty()) return items;
    // Without a leading brace the whole value is one item, commas included.
    if (value.front() != '{') {
        items.push_back(value);
        return items;
    }
    size_t at = 1;
    while (at < value.size() && value[at] != '}') {
        std::string item;
        if (value[at] == '"') {
            for (at++; at < value.size(); at++) {
                if (value[at] == '"') {
                    // A doubled quote stands for one quote inside the item, and a single one ends
                    // it: {"a""b",c} gives a"b and c.
                    if (at + 1 < value.size() && value[at + 1] == '"') {
                        item.push_back('"');
                        at++;
                        continue;
                    }
                    at++;
                    break;
                }
                item.push_back(value[at]);
            }
        } else {
            // An unquoted item runs to the next comma.
            while (at < value.size() && value[at] != ',' && value[at] != '}') item.push_back(value[at++]);
        }
        // Text between a closing quote and the next comma is dropped. A comma just before the
        // closing brace adds no item.
        items.push_back(item);
        while (at < value.size() && value[at] != ',' && value[at] != '}') at++;
        if (at < value.size() && value[at] == ',') at++;
    }
    return items;
}

// Every item is quoted, so commas and braces inside it survive the next ItemsOf.
std::string ListOf(const std::vector<std::string> &items) {
    std::string value = "{";
    for (size_t i = 0; i < items.size(); i++) {
        if (i) value.push_back(',');
        value.push_back('"');
        for (char each : items[i]) {
            if (each == '"') value.push_back('"');
            value.push_back(each);
        }
        value.push_back('"');
    }
    value.push_back('}');
    return value;
}

// The caller must hold symbolLock, since writeFault is read here.
int WriteAllowedLocked(const char *name) {
    if (!name || !name[0]) return 0;
    return writeFault.empty() || (writeFault != "*" && writeFault != name);
}

}  // namespace

size_t CbGetSymbolValue(const char *name, char *out, size_t size) {
    if (out && size) out[0] = 0;
    if (!name) return 0;
    std::lock_guard<std::mutex> guard(symbolLock);
    auto found = Symbols().find(name);
    if (found == Symbols().end()) return 0;
    CopyTextCut(out, size, found->second);
    return found->second.size();
}

int FSetSymbolValue(const char *name, const char *value) {
    std::lock_guard<std::mutex> guard(symbolLock);
    if (!WriteAllowedLocked(name)) return 0;
    Symbols()[name] = value ? value : "";
    return 1;
}

size_t CbGetListItem(const char *name, uint32_t index, char *out, size_t size) {
    if (out && size) out[0] = 0;
    // Index 0 is refused because index - 1 would wrap round to a huge number.
    if (!name || index == 0) return 0;
    std::lock_guard<std::mutex> guard(symbolLock);
    auto found = Symbols().find(name);
    if (found == Symbols().end()) return 0;
    std::vector<std::string> items = ItemsOf(found->second);
    if (index > items.size()) return 0;
    CopyTextCut(out, size, items[index - 1]);
    return items[index - 1].size();
}

uint32_t UsGetListLength(const char *name) {
    if (!name) return 0;
    std::lock_guard<std::mutex> guard(symbolLock);
    auto found = Symbols().find(name);
    return found == Symbols().end() ? 0 : (uint32_t)ItemsOf(found->second).size();
}

int FAddListItem(const char *name, const char *item) {
    std::lock_guard<std::mutex> guard(symbolLock);
    if (!WriteAllowedLocked(name)) return 0;
    // An unset symbol is created empty and reads as no items, so adding b gives {"b"}. A plain
    // value a becomes {"a","b"}.
    std::string &value = Symbols()[name];
    std::vector<std::string> items = ItemsOf(value);
    items.push_back(item ? item : "");
    value = ListOf(items);
    return 1;
}

int FRemoveSymbol(const char *name) {
    std::lock_guard<std::mutex> guard(symbolLock);
    if (!WriteAllowedLocked(name)) return 0;
    Symbols().erase(name);
    return 1;
}

void SetupSymbolSetWriteFault(const char *name) {
    std::lock_guard<std::mutex> guard(symbolLock);
    writeFault = name ? name : "";
}

void SetupSymbolsClear() {
    std::lock_guard<std::mutex> guard(symbolLock);
    // Only the values go; a write fault stays set until it is removed by its own call.
    Symbols().clear();
}

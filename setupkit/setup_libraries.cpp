/*
 * Loads each library once per path and shares the handle, under a lock, until
 * SetupLibrariesRelease lets them all go.
 */
#include "setupkit/setup_libraries.h"

#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex libraryLock;
std::map<std::string, ModuleHandle> &Libraries() {
    static auto *libraries = new std::map<std::string, ModuleHandle>;
    return *libraries;
}

}  // namespace

ModuleHandle SetupLibrary(const char *path) {
    if (!path || !path[0]) return nullptr;
    std::lock_guard<std::mutex> guard(libraryLock);
    auto found = Libraries().find(path);
    if (found != Libraries().end()) return found->second;
    ModuleHandle library = ModuleLoad(path);
    // A failed load is not recorded, so the next call tries again.
    if (library) Libraries()[path] = library;
    return library;
}

void SetupLibrariesRelease() {
    std::map<std::string, ModuleHandle> loaded;
    {
        std::lock_guard<std::mutex> guard(libraryLock);
        // Emptying the map first lets the releases run without the lock held.
        loaded.swap(Libraries());
    }
    for (auto &each : loaded) ModuleRelease(each.second);
}

// Helpers shared by the server's unit tests.
#pragma once
#include <fstream>
#include <sstream>
#include <string>

#include "platform/paths.h"
#include "server/argument_reader.h"

// The native path of a Windows path under the test's machine root.
inline std::string NativePath(const char *windowsPath) {
    char native[1024];
    if (!TranslatePath(windowsPath, native, sizeof native)) return std::string();
    return native;
}

// The whole content of a native file; empty when it does not exist.
inline std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Reads arguments, as they follow a command word on its line, the way the
// dispatcher does; none of them may be a literal.
inline void ReadInlineArguments(ArgumentReader *reader, const std::string &arguments) {
    StartArguments(reader, 0);
    std::string bytes = " " + arguments + "\r\n";
    size_t used = 0;
    ReadArguments(reader, bytes.data(), bytes.size(), &used);
}

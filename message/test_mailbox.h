// Test support: a mailbox file written from text, opened as the server opens
// it, and a checker for IMAP response syntax.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "server/connection.h"

// Text with each "\n" turned into CR LF, as the server stores lines.
inline std::string Crlf(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A mailbox file in a temporary directory of its own, removed at the end.
struct TestMailbox {
    std::string directory;
    std::string path;
    std::string content;
    std::vector<uint32_t> offsets;  // each message's separator line
    FileHandle file = kInvalidFile;

    explicit TestMailbox(const std::string &text) : content(text) {
        char pattern[] = "/tmp/orvex-message-XXXXXX";
        directory = mkdtemp(pattern);
        path = directory + "/test.mbx";
        std::ofstream(path, std::ios::binary) << text;
        for (size_t i = 0; i < text.size(); i = text.find('\n', i) + 1) {
            if (text.compare(i, 5, "From ") == 0) offsets.push_back((uint32_t)i);
            if (text.find('\n', i) == std::string::npos) break;
        }
        file = FileOpen(path.c_str(), kAccessRead, kShareReadWrite, kOpenExisting);
    }
    ~TestMailbox() {
        if (file != kInvalidFile) FileClose(file);
        unlink(path.c_str());
        rmdir(directory.c_str());
    }
    uint32_t End(size_t message) const {
        return message + 1 < offsets.size() ? offsets[message + 1] : (uint32_t)content.size();
    }
};

// A connection record for builders that never send: user alice on host mail.test.
inline void InitTestConnection(Connection *connection) {
    *connection = Connection{};
    strcpy(connection->userName, "alice");
    strcpy(connection->host.hostName, "mail.test");
    connection->socket = (Socket)-1;
}

// Checks that text is a sequence of IMAP values (atoms, quoted strings,
// literals whose counts hold, balanced lists); returns "" or the fault.
inline std::string ImapSyntaxFault(const std::string &text) {
    int depth = 0;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ') {
            i++;
        } else if (c == '(') {
            depth++;
            i++;
        } else if (c == ')') {
            if (--depth < 0) return "unbalanced ) at " + std::to_string(i);
            i++;
        } else if (c == '"') {
            for (i++;; i++) {
                if (i >= text.size()) return "unterminated string";
                unsigned char b = (unsigned char)text[i];
                if (b == '\r' || b == '\n' || b >= 0x80 || b == 0) return "bad byte in quoted string";
                if (b == '\\') {
                    if (i + 1 >= text.size() || (text[i + 1] != '"' && text[i + 1] != '\\'))
                        return "bad escape";
                    i++;
                } else if (b == '"') {
                    i++;
                    break;
                }
            }
        } else if (c == '{') {
            size_t close = text.find('}', i);
            if (close == std::string::npos || text.compare(close + 1, 2, "\r\n") != 0) return "bad literal";
            size_t count = std::stoul(text.substr(i + 1, close - i - 1));
            i = close + 3 + count;
            if (i > text.size()) return "literal runs past the text";
        } else {
            size_t start = i;
            while (i < text.size() && text[i] != ' ' && text[i] != '(' && text[i] != ')') {
                unsigned char b = (unsigned char)text[i];
                if (b <= ' ' || b >= 0x7f || b == '"' || b == '{') return "bad atom at " + std::to_string(start);
                i++;
            }
        }
    }
    return depth == 0 ? "" : "unbalanced (";
}

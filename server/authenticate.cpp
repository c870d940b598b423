// AUTHENTICATE: with the extensions on, the PLAIN mechanism, its response
// on the command line or on the line after the server's "+"; the user name
// and password it carries are checked as LOGIN checks them. With them off no
// mechanism is offered, so no continuation request is ever sent.
#include <cstring>
#include <string_view>

#include "platform/text.h"
#include "server/commands.h"
#include "server/reply.h"
#include "server/settings.h"

namespace {

// Room for a decoded response: authorization name, user name and password.
constexpr size_t kResponseSize = 2 * kUserNameFieldSize + kPasswordFieldSize;

void Reply(Connection *connection, const char *format) {
    char reply[128];
    FormatTextCut(reply, sizeof reply, format, connection->command.tag);
    SendReply(connection, reply, 1);
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes base64 text (padded, nothing else in it) into out. Returns the
// bytes written, -1 when text is no such base64 or decodes to more than size.
int DecodeBase64(std::string_view text, char *out, size_t size) {
    if (text.size() % 4 != 0) return -1;
    size_t used = 0;
    for (size_t at = 0; at < text.size(); at += 4) {
        int last = at + 4 == text.size();
        int pads = last && text[at + 3] == '=' ? (text[at + 2] == '=' ? 2 : 1) : 0;
        uint32_t bits = 0;
        for (size_t i = 0; i < 4; i++) {
            int value = i >= 4 - (size_t)pads ? 0 : Base64Value(text[at + i]);
            if (value < 0) return -1;
            bits = bits << 6 | (uint32_t)value;
        }
        size_t bytes = 3 - (size_t)pads;
        if (used + bytes > size) return -1;
        for (size_t i = 0; i < bytes; i++) out[used++] = (char)(bits >> (16 - 8 * i));
    }
    return (int)used;
}

// A PLAIN response: authorization name, NUL, user name, NUL, password.
// Only the user's own authorization (or none) is taken.
void CheckPlainResponse(Connection *connection, std::string_view encoded) {
    connection->state = ConnectionState::NotAuthenticated;
    char decoded[kResponseSize];
    int length = encoded == "=" ? 0 : DecodeBase64(encoded, decoded, sizeof decoded);
    std::string_view response(decoded, length < 0 ? 0 : (size_t)length);
    size_t first = response.find('\0');
    size_t second = first == std::string_view::npos ? first : response.find('\0', first + 1);
    if (length < 0 || second == std::string_view::npos || response.find('\0', second + 1) != std::string_view::npos) {
        Reply(connection, "%s BAD AUTHENTICATE response invalid\r\n");
        return;
    }
    std::string_view authorization = response.substr(0, first);
    std::string_view userName = response.substr(first + 1, second - first - 1);
    std::string_view password = response.substr(second + 1);
    if (userName.empty() || userName.size() >= sizeof connection->userName ||
        (!authorization.empty() && authorization != userName)) {
        Reply(connection, "%s NO authenticate failure: user name or password rejected\r\n");
        return;
    }
    CopyTextCut(connection->userName, sizeof connection->userName, userName);
    VerifyCredentials(connection, password, "AUTHENTICATE");
}

}  // namespace

int AuthenticateCommand(Connection *connection) {
    // The line that answers the server's "+": the response, or "*" to give up.
    if (connection->state == ConnectionState::AuthenticateResponse) {
        std::string_view line(connection->input);
        if (line == "*") {
            connection->state = ConnectionState::NotAuthenticated;
            Reply(connection, "%s BAD AUTHENTICATE cancelled\r\n");
            return 0;
        }
        CheckPlainResponse(connection, line);
        return 0;
    }
    if (connection->state != ConnectionState::NotAuthenticated) {
        Reply(connection, "%s BAD invalid state\r\n");
        return 0;
    }
    // After the tag and the command word: the mechanism, then perhaps the response.
    std::string_view rest(connection->input);
    for (int skip = 0; skip < 2; skip++) {
        size_t blank = rest.find(' ');
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    size_t blank = rest.find(' ');
    std::string_view mechanism = rest.substr(0, blank);
    std::string_view initial = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    if (!ExtensionOn(kExtensionOthers) || !EqualNoCase(mechanism, "PLAIN")) {
        Reply(connection, "%s NO authenticate failure:  usupported authentication mechanism, "
                          "credentials rejected\r\n");
        return 0;
    }
    if (blank != std::string_view::npos) {
        CheckPlainResponse(connection, initial);
        return 0;
    }
    connection->state = ConnectionState::AuthenticateResponse;
    SendReply(connection, "+ \r\n", 1);
    return 0;
}

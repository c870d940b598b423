#include "server/log.h"

#include <cstring>

#include "platform/system.h"
#include "platform/text.h"
#include "server/language.h"
#include "server/server_state.h"
#include "server/settings.h"
#include "store/store_log.h"

namespace {

constexpr size_t kLogBufferSize = 2048;
constexpr size_t kMaxLineCharacters = 120;

// Lead bytes of the double-byte code pages of the Japanese (932) and Korean
// (949) systems; every other system's code page is single-byte.
int IsLeadByte(uint32_t language, unsigned char c) {
    if (language == kLangJapanese) return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc);
    if (language == kLangKorean) return c >= 0x81 && c <= 0xfe;
    return 0;
}

void StoreLine(const char *format, std::initializer_list<MessageInsert> inserts) { LogMessage(format, inserts); }

void StoreText(uint32_t number, char *text) {
    static_assert(kStoreTextSize == kMessageTextSize);
    LoadMessageText(kLibraryCst, number, text);
}

int StoreTracing() { return protocolTrace.load(); }

// The store's lines join the server's log wherever the server's code is linked.
const StoreLogSink serverStoreLog{StoreLine, StoreText, StoreTracing};
[[maybe_unused]] const int storeLogInstalled = (SetStoreLogSink(&serverStoreLog), 1);

}  // namespace

int LogMessage(const char *format, std::initializer_list<MessageInsert> inserts) {
    char text[kLogBufferSize];
    size_t length = FormatMessageText(format, inserts.begin(), inserts.size(), text, sizeof text);
    if (length == 0) return 0;
    return WriteLogLine(text, length);
}

int WriteLogLine(const char *text, size_t length) {
    if (length == 0) length = strlen(text);
    if (length == 0) return 0;

    char line[kLogBufferSize] = {};
    size_t used = 0;
    int eventLine = text[0] == '(';
    if (eventLine) {
        LocalTime now;
        GetLocalTimeNow(&now);
        used = FormatTextCut(line, sizeof line, "%02u:%02u %02u:%02u %-5.5s", now.month, now.day,
                             now.hour, now.minute, serviceName);
    }
    size_t prefixLength = used;

    // A trail byte is taken even past the cut, but never past the text given.
    size_t textLength = length;
    if (length > kMaxLineCharacters) length = kMaxLineCharacters;
    uint32_t language = PrimaryLanguage(SystemDefaultLanguage());
    // At most 120 source characters, each needing at most two bytes, so the
    // line always fits after the prefix.
    for (size_t i = 0; i < length && text[i] != '\0'; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == '\r') continue;
        if (c == '\n') {
            line[used++] = '\r';
            line[used++] = '\n';
        } else if (IsLeadByte(language, c) && i + 1 < textLength && text[i + 1] != '\0') {
            line[used++] = (char)c;
            line[used++] = text[++i];
        } else {
            line[used++] = (char)c;
        }
    }
    line[used] = '\0';

    uint32_t level = serverSettings.logLevel;
    if (!(eventLine || protocolTrace) || (level != 1 && level != 3)) return 0;
    // Syslog stamps its own time, so it gets the line without the prefix.
    SendToLogSink(level == 3 ? line + prefixLength : line);
    return 1;
}

const char *SocketErrorText(uint32_t error) {
    static char text[kLogBufferSize];
    char format[kMessageTextSize];
    LoadMessageText(kLibraryCdl, 11536, format);
    MessageInsert insert = InsertNumber(error);
    FormatMessageText(format, &insert, 1, text, sizeof text);
    return text;
}

// What the text search keys read of one stored message: its bytes taken from
// the mailbox file in large blocks, header fields looked up in them, and TEXT
// and BODY searched through the parts of the message that hold text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/files.h"

// Most bytes of one message held at once; a longer message is read on in
// windows of this size.
constexpr uint32_t kMessageWindowLimit = 1u << 20;
// Boundaries longer than this are not followed: the part is taken as one
// that holds no text.
constexpr size_t kBoundaryLimit = 200;
// Levels of nested multiparts followed; deeper ones hold no text.
constexpr int kMultipartDepthLimit = 16;

// The bytes read of one message. The storage behind them belongs to the
// thread and is reused by the next message.
struct MessageBytes {
    FileHandle file;
    uint32_t offset;  // where the message begins: its separator line
    uint32_t size;    // stored bytes, separator line included
    int64_t start;    // file position of bytes[0]; -1 until something is read
    uint32_t length;  // bytes held
    int atEnd;        // the file ended or a read failed at start + length
    int failed;       // a read failed
    char *bytes;
};

// What SearchMessageText finds.
enum TextSearchResult : int {
    kTextFound = 1,
    kTextNotFound = 0,
    kTextMissing = -2,  // the message does not begin where the index says
};

// Where needle first occurs in text, the letters A to Z matching either case
// and every other byte only itself; npos when nowhere. An empty needle is
// found at 0.
size_t FindTextNoCase(std::string_view text, std::string_view needle);

// Begins reading the message at offset (size bytes as stored): nothing is
// read yet, or the bytes kept from the message before are taken on.
void StartMessageBytes(MessageBytes *message, FileHandle file, uint32_t offset, uint32_t size);
// Ends the message; while bytes are kept, they stay for the next one.
void FinishMessageBytes(MessageBytes *message);

// A search walks the messages of file in order: while it keeps the bytes,
// those read past one message serve the next, and reads that follow each
// other place the file no more. DropMessageBytes ends that; nothing else may
// move the file's position meanwhile.
void KeepMessageBytes(FileHandle file);
void DropMessageBytes();
// Keeps the bytes of file for the scope.
struct MessageBytesKeeper {
    explicit MessageBytesKeeper(FileHandle file) { KeepMessageBytes(file); }
    ~MessageBytesKeeper() { DropMessageBytes(); }
};

// As HeaderStartOf: the position just after the separator line, -1 when the
// message does not begin with one.
int64_t MessageHeaderStart(MessageBytes *message);

// As FindHeaderField on the header at headerStart (name compared without case
// over its length, continuation lines joined), answered from the bytes held
// when the header lies in them; the file position is left undefined.
// Returns 1 found (the line in buffer, limit + 2 bytes), 0 not.
int FindMessageField(MessageBytes *message, uint32_t headerStart, const char *name, char *buffer,
                     unsigned limit);

// TEXT (bodyOnly 0: the separator line, the header and the body) or BODY
// (bodyOnly 1: after the header) of the message, searched for needle as
// FindTextNoCase does, line by line. Every line is searched except the
// content of the entities that are not text (a message whose Content-Type
// names neither text nor multipart holds text in its header alone); text in
// base64 or quoted-printable is searched as decoded, in any character set.
// Returns a TextSearchResult.
int SearchMessageText(MessageBytes *message, std::string_view needle, int bodyOnly);

// Serial ports as NT opens them: "COMn" names a device, held exclusively by
// one open; line settings and the read and write time-outs of an NT port.
// Every function sets the thread's last error (errors.h) when it fails.
#pragma once
#include <cstddef>
#include <cstdint>

typedef intptr_t SerialHandle;
constexpr SerialHandle kInvalidSerial = -1;

enum : uint8_t { kParityNone = 0, kParityOdd = 1, kParityEven = 2, kParityMark = 3, kParitySpace = 4 };
enum : uint8_t { kStopBitsOne = 0, kStopBitsOneAndHalf = 1, kStopBitsTwo = 2 };

// The line settings of a port. Get fills every field from the port; Set
// writes every field back, so a caller changes only what it means to.
struct SerialLineSettings {
    uint32_t baudRate;     // bits per second
    uint8_t byteSize;      // data bits, 5 to 8
    uint8_t parity;        // kParity*
    uint8_t stopBits;      // kStopBits*
    uint8_t parityCheck;   // 1: bytes with a parity error are flagged as such
    uint8_t binary;        // 1: bytes pass unchanged in both directions
    uint8_t ctsFlow;       // 1: output waits for CTS, input drives RTS (hardware flow control)
    uint8_t outXonXoff;    // 1: output stops at XOFF and goes on at XON
    uint8_t inXonXoff;     // 1: input sends XOFF when the buffer fills
};

// Time-outs in milliseconds, as an NT port keeps them (scaled by ORVEX_TIME_SCALE
// when they are applied). A read ends when the buffer is full, when no byte
// follows the last one within readInterval (0: not used), or when
// readTotalMultiplier * size + readTotalConstant has passed (0: not used), and
// succeeds with whatever came. readInterval kSerialNoWait with both read
// totals 0 returns at once with what is there; with readTotalMultiplier
// kSerialNoWait too and a readTotalConstant, it waits up to that long for the
// first byte and returns with what is there then. A write ends when all bytes
// are out or writeTotalMultiplier * size + writeTotalConstant has passed
// (0: not used), and succeeds with the count written.
struct SerialTimeouts {
    uint32_t readInterval;
    uint32_t readTotalMultiplier;
    uint32_t readTotalConstant;
    uint32_t writeTotalMultiplier;
    uint32_t writeTotalConstant;
};
constexpr uint32_t kSerialNoWait = 0xffffffffu;

// Opens the port "COMn" (also "\\.\COMn"; any case) for reading and writing:
// the device that $ORVEX_ROOT/dev/COMn links to, else /dev/ttyS(n-1). No other
// open, in this process or another, may hold the port at the same time.
// Returns kInvalidSerial on failure: kErrorFileNotFound when there is no such
// port, kErrorAccessDenied when another open holds it.
SerialHandle SerialOpen(const char *portName);
// Returns 1 on success, 0 on failure.
int SerialClose(SerialHandle port);

// Returns 1 on success, 0 on failure.
int SerialGetSettings(SerialHandle port, SerialLineSettings *settings_r);
// Returns 1 on success, 0 on failure (kErrorInvalidParameter for a value the line cannot take).
int SerialSetSettings(SerialHandle port, const SerialLineSettings *settings);

// Returns 1 on success, 0 on failure.
int SerialGetTimeouts(SerialHandle port, SerialTimeouts *timeouts_r);
int SerialSetTimeouts(SerialHandle port, const SerialTimeouts *timeouts);

// Reads up to size bytes under the port's time-outs. Returns 1 on success, also
// when the time passed with fewer bytes or none (bytesRead_r says how many);
// 0 on failure.
int SerialRead(SerialHandle port, void *buffer, uint32_t size, uint32_t *bytesRead_r);
// Writes size bytes under the port's write time-out. Returns 1 on success, with
// bytesWritten_r below size when the time-out ended the write; 0 on failure.
int SerialWrite(SerialHandle port, const void *buffer, uint32_t size, uint32_t *bytesWritten_r);
// Waits until every byte written has left the port. Returns 1 on success.
int SerialFlush(SerialHandle port);

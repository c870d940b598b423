// The settings read once at start from the registry, with orvex.ini as the
// fallback for the directory and host-name settings.
#pragma once
#include <cstddef>
#include <cstdint>

struct ServerSettings {
    char iniPath[256];
    char topDirectory[256];
    char configDirectory[256];
    char usersDirectory[256];
    char hostName[256];
    char logHost[99];
    uint32_t port;
    uint32_t idleTime;  // seconds, at least 1800
    uint32_t logLevel;
    uint32_t imapFlags;
    uint32_t flagSpelling;  // kFlagSpellingCapitals or kFlagSpellingRfc
    // Refused LOGINs in a row (of a user name or a client address) that wait
    // for nothing; each further one waits loginDelayFirstMs, doubled with
    // every refusal after it, up to loginDelayMostMs (login_delay.h).
    uint32_t loginFreeFailures;
    uint32_t loginDelayFirstMs;
    uint32_t loginDelayMostMs;
    char newsDirectory[256];
    char activeFile[256];
    // 1: the opt-in IMAP extensions are on (capability.cpp lists them);
    // 0 leaves every reply as the base protocol has it.
    uint32_t extensions;
};

enum : uint32_t {
    kFlagSubscribedPersonalOnly = 0x01,
    kFlagSubscribedPublicOnly = 0x02,
    kFlagTraceAtStart = 0x10,
};

// How flag names are written in replies: in capitals (\SEEN, the default) or
// as RFC 3501 spells them (\Seen), for clients that compare them with case.
enum : uint32_t {
    kFlagSpellingCapitals = 0,
    kFlagSpellingRfc = 1,
};

// Written by the status window's thread before the listener starts; read-only after.
extern ServerSettings serverSettings;

// Fills serverSettings, writes Version and CurrentWnd, logs the start-up lines. Returns 1.
int LoadServerSettings(uint32_t window);
// One setting, registry first, ini second; returns the length placed in out.
size_t GetConfigValue(const char *section, const char *key, const char *def, char *out,
                      size_t size);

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
    uint32_t extensions;    // kExtensionsNone or kExtensionsAll
    // Refused LOGINs in a row (of a user name or a client address) that wait
    // for nothing; each further one waits loginDelayFirstMs, doubled with
    // every refusal after it, up to loginDelayMostMs (login_delay.h).
    uint32_t loginFreeFailures;
    uint32_t loginDelayFirstMs;
    uint32_t loginDelayMostMs;
    char newsDirectory[256];
    char activeFile[256];
    // TLS: the certificate chain and key (no certificate, no TLS), the
    // implicit-TLS port (0 for none), and whether LOGIN waits for TLS.
    char tlsCertificateFile[256];
    char tlsKeyFile[256];
    uint32_t imapsPort;
    uint32_t loginRequiresTls;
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

// Whether the protocol extensions answer: none (the base protocol's replies
// alone, the default) or all of them.
enum : uint32_t {
    kExtensionsNone = 0,
    kExtensionsAll = 1,
};

// What a command or capability belongs to: the base protocol, always on, or
// one of the extensions the Extensions setting turns on.
enum Extension : int {
    kExtensionBase = 0,
    kExtensionIdle = 1,  // RFC 2177
    kExtensionUidPlus = 2,  // RFC 4315, with UIDNEXT at selection and APPEND's date kept
    kExtensionMove = 3,     // RFC 6851
    // LITERAL+, ID, NAMESPACE, UNSELECT, CHILDREN, ENABLE, SEARCH CHARSET
    // UTF-8 and AUTHENTICATE PLAIN with SASL-IR
    kExtensionOthers = 4,
};
// 1 when what belongs to extension answers under the settings, else 0.
int ExtensionOn(Extension extension);

// Written by the status window's thread before the listener starts; read-only after.
extern ServerSettings serverSettings;

// Fills serverSettings, writes Version and CurrentWnd, logs the start-up lines. Returns 1.
int LoadServerSettings(uint32_t window);
// One setting, registry first, ini second; returns the length placed in out.
size_t GetConfigValue(const char *section, const char *key, const char *def, char *out,
                      size_t size);

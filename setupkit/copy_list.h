// The information (.inf) file, the copy list built from its sections, the
// copy with its progress gauge and the billboards shown meanwhile, and file
// removal. The information file's format is described in copy_list.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

#include "setupkit/setup_frame.h"

// Results of GrcCopyFilesInCopyList.
constexpr int kGrcOkay = 0;
constexpr int kGrcSourceMissing = 3;   // a listed file is not in the source directory
constexpr int kGrcWriteFailed = 4;     // a file or directory could not be written
constexpr int kGrcNoInstall = 5;       // no frame or installation
constexpr int kGrcUserQuit = 48;

// Opens the information file (Windows or native path) and reads its
// sections; check and mode are kept for the toolkit's signature. Returns 1,
// 0 when it cannot be read or a line is malformed (the problem goes to
// standard error).
int FOpenInf(const char *path, int check, int mode);
// Returns 1 when the open information file has the section (names without case).
int SetupInfHasSection(const char *section);
// Empties the copy list. Returns 1.
int ResetCopyList();
// Adds the files of a section, from sourceDir to destinationDir (each with
// or without a trailing separator). Returns 1, 0 when no information file is
// open or it has no such section.
int FAddSectionFilesToCopyList(const char *section, const char *sourceDir,
                               const char *destinationDir);
// The number of files in the copy list.
size_t SetupCopyListLength();
// The index-th entry (from 0): source and destination paths. Returns 1, 0 past the end.
int SetupCopyListEntry(size_t index, char *source_r, size_t sourceSize, char *destination_r,
                       size_t destinationSize);

// Adds a billboard: dialog dialogId of a library with its procedure (modeless),
// shown for a share of the copy that grows with displaySetting. Returns 1.
int FAddToBillboardList(const char *libraryPath, uint32_t dialogId, const char *procedureName,
                        uint32_t displaySetting);
// Forgets the billboards. Returns 1.
int FClearBillboardList();
// Places the progress gauge (kept for a presenter). Returns 1.
int ProSetPos(int x, int y);

// Copies every file of the copy list, creating the destination directories;
// a file is replaced atomically, so a running program keeps its old image.
// Every source is checked before the first copy, so a missing one leaves
// the destination untouched. Ctrl-C during the copy is a user quit. The
// gauge is drawn on standard error and the billboards are shown in turn.
// Returns kGrcOkay, kGrcUserQuit, or another kGrc... error.
int GrcCopyFilesInCopyList(SetupInstance instance);

// Called after each file copied, and once before the first with done 0.
typedef void (*SetupCopyProgressHook)(size_t done, size_t total, const char *destination,
                                      void *context);
// Installs the hook (null removes it).
void SetupCopySetProgressHook(SetupCopyProgressHook hook, void *context);
// The gauge: "[#####     ]  50%" with width marks; returns its length.
size_t FormatProgressGauge(size_t done, size_t total, int width, char *out, size_t size);

// Results of YnrcRemoveFile.
constexpr int kYnrcNo = 0;   // the file could not be removed
constexpr int kYnrcYes = 1;  // removed, or it was not there
// Removes a file (option 256: quietly, clearing read-only). Returns kYnrc...
int YnrcRemoveFile(const char *path, uint32_t option);

// Entry points of the services beyond the file handles of handles.cc: the
// console, the clock, the disk, directories, memory, and DOS's own state.
// Each entry serves the services named beside it, by AH.
#pragma once

#include "internal.h"
#include "paths.h"

namespace hostdos::internal {

// services.cc: 0Dh, 0Eh, 2Ah-2Fh, 33h, 38h, 4Dh, 50h, 51h, 54h, 59h, 62h.
Outcome StateService(DosState& s, Regs& r, Memory& m);
// Notes a failure for 59h: the code in AX of a service that set carry.
void NoteFailure(DosState& s, uint16_t code);

// memory.cc: 48h, 49h, 4Ah.
Outcome MemoryService(DosState& s, Regs& r, Memory& m);

// console_services.cc: 01h, 06h input, 07h, 08h, 0Ah, 0Bh, 0Ch.
Outcome ConsoleService(DosState& s, Regs& r, Memory& m);
// The BIOS keyboard over the same input (Dos::NextKey, Dos::KeyWaiting).
bool NextKey(DosState& s, uint8_t* key);
bool KeyWaiting(DosState& s, uint8_t* key);
// 06h with DL = FFh (06h itself is handles.cc's): the key that waits, taken
// and not echoed (AL, ZF clear), else ZF set and AL = 00h; never a wait.
// DOS does not look for Ctrl-C here: typed on a terminal it is the key 03h.
void DirectConsoleInput(DosState& s, Regs& r);

// file_services.cc: 41h, 42h, 43h, 45h, 46h, 56h, 57h, 5Ah, 5Bh; and
// IoctlService, 44h's subfunctions other than 00h.
Outcome FileService(DosState& s, Regs& r, Memory& m);
Outcome IoctlService(DosState& s, Regs& r);

// directory_services.cc: 36h, 39h, 3Ah, 3Bh, 47h, 4Eh, 4Fh.
Outcome DirectoryService(DosState& s, Regs& r, Memory& m);
// The program's end: the drive lets go of what it keeps for every search
// (the local drive's open directories).
void EndAllSearches(DosState& s);

// The name at seg:off as a path on drive C: (relative to its current
// directory) or a device: false with the DOS error code in *error.
bool NameOnDrive(DosState& s, Memory& m, uint16_t seg, uint16_t off, NameUse use,
                 DosPath* path, DeviceName* device, uint16_t* error);

}  // namespace hostdos::internal

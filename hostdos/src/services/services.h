// Entry points of the services beyond the file handles of handles.cc: the
// console, the clock, the disk, directories, memory, and DOS's own state.
// Each entry is one service (or the few named beside it) of dos.cc's
// table; a subfunction it does not have is NotProvided.
#pragma once

#include "services/dos_state.h"
#include "services/paths.h"

namespace hostdos::internal {

// services.cc: DOS's own state and the host's clock.
Outcome FlushBuffers(DosState& s, Regs& r, Memory& m);       // 0Dh
Outcome SelectDisk(DosState& s, Regs& r, Memory& m);         // 0Eh
Outcome GetDate(DosState& s, Regs& r, Memory& m);            // 2Ah
Outcome SetClock(DosState& s, Regs& r, Memory& m);           // 2Bh, 2Dh
Outcome GetTime(DosState& s, Regs& r, Memory& m);            // 2Ch
Outcome SetVerify(DosState& s, Regs& r, Memory& m);          // 2Eh
Outcome GetDta(DosState& s, Regs& r, Memory& m);             // 2Fh
Outcome BreakFlag(DosState& s, Regs& r, Memory& m);          // 33h
Outcome Country(DosState& s, Regs& r, Memory& m);            // 38h
Outcome ReturnCode(DosState& s, Regs& r, Memory& m);         // 4Dh
Outcome SetPsp(DosState& s, Regs& r, Memory& m);             // 50h
Outcome GetPsp(DosState& s, Regs& r, Memory& m);             // 51h, 62h
Outcome GetVerify(DosState& s, Regs& r, Memory& m);          // 54h
Outcome ExtendedErrorInfo(DosState& s, Regs& r, Memory& m);  // 59h
// Notes a failure for 59h: the code in AX of a service that set carry.
void NoteFailure(DosState& s, uint16_t code);

// memory.cc
Outcome AllocateMemory(DosState& s, Regs& r, Memory& m);  // 48h
Outcome FreeMemory(DosState& s, Regs& r, Memory& m);      // 49h
Outcome ResizeMemory(DosState& s, Regs& r, Memory& m);    // 4Ah
// What EXEC (exec.cc) takes and gives back. ArenaWhole: the chain walks
// (free neighbours joined). LargestFree: the segment of the largest free
// block and its size (0: none). TakeBlock: the free block at seg cut to
// `paragraphs` and given to owner; false when it is not free or too small.
// FreeOwnedBy: every block of owner's freed.
bool ArenaWhole(DosState& s, Memory& m);
uint16_t LargestFree(DosState& s, Memory& m, uint16_t* size);
bool TakeBlock(Memory& m, uint16_t seg, uint16_t paragraphs, uint16_t owner);
void SetOwner(Memory& m, uint16_t seg, uint16_t owner);
void FreeOwnedBy(DosState& s, Memory& m, uint16_t owner);

// handles.cc: 3Ch and 3Dh (CX, AL as theirs, AL's access 0-2) of a name
// already made a path on a drive, so that COMMAND.COM /C's redirections
// pass the program's checks.
Outcome CreateNamed(DosState& s, Regs& r, uint8_t drive, const DosPath& path,
                    DeviceName device);
Outcome OpenNamed(DosState& s, Regs& r, uint8_t drive, const DosPath& path, DeviceName device);

// exec.cc
Outcome Exec(DosState& s, Regs& r, Memory& m);           // 4Bh
Outcome KeepResident(DosState& s, Regs& r, Memory& m);   // 31h
// The end of the program that runs (4Ch, 00h, 31h, and Dos::EndProgram).
Outcome EndProgram(DosState& s, Regs& r, Memory& m, uint8_t code, EndKind how);
// The program at path on drive `drive` started as 4Bh 00h starts a child
// (kExec), with the tail (count byte, text, CR), blank FCBs and a copy of
// the environment at that segment (0: the parent's); else refused as 4Bh
// refuses.
Outcome ExecChild(DosState& s, Regs& r, Memory& m, uint8_t drive, const DosPath& path,
                  const uint8_t* tail, uint16_t environment);
// The environment a child's copy is made of: the block's segment, or the
// parent's (its PSP's) for 0.
uint16_t EnvironmentToCopy(DosState& s, Memory& m, uint16_t environment);

// command_line.cc: what 4Bh 00h of a COMMAND.COM that is not on the drive
// does with its tail: false when it is not "/C LINE" (no command
// interpreter), else *outcome is the 4Bh's (the line's program started, or
// done with 4Dh's code 1 and a CommandNote when the line is not run).
bool CommandLine(DosState& s, Regs& r, Memory& m, const uint8_t* tail, uint16_t environment,
                 Outcome* outcome);

// console_services.cc (06h's input too, below)
Outcome ReadWithEcho(DosState& s, Regs& r, Memory& m);        // 01h
Outcome ReadDirect(DosState& s, Regs& r, Memory& m);          // 07h
Outcome ReadWithoutEcho(DosState& s, Regs& r, Memory& m);     // 08h
Outcome BufferedInput(DosState& s, Regs& r, Memory& m);       // 0Ah
Outcome ConsoleInputStatus(DosState& s, Regs& r, Memory& m);  // 0Bh
Outcome FlushInput(DosState& s, Regs& r, Memory& m);          // 0Ch
// The BIOS keyboard over the same input (Dos::NextKey, Dos::KeyWaiting).
bool NextKey(DosState& s, uint8_t* key);
bool KeyWaiting(DosState& s, uint8_t* key);
// 06h with DL = FFh (06h itself is handles.cc's): the key that waits, taken
// and not echoed (AL, ZF clear), else ZF set and AL = 00h; never a wait.
// DOS does not look for Ctrl-C here: typed on a terminal it is the key 03h.
void DirectConsoleInput(DosState& s, Regs& r);

// file_services.cc; and IoctlService, 44h's subfunctions other than 00h.
Outcome DeleteFile(DosState& s, Regs& r, Memory& m);            // 41h
Outcome MoveFilePointer(DosState& s, Regs& r, Memory& m);       // 42h
Outcome FileAttributes(DosState& s, Regs& r, Memory& m);        // 43h
Outcome DuplicateHandle(DosState& s, Regs& r, Memory& m);       // 45h
Outcome ForceDuplicateHandle(DosState& s, Regs& r, Memory& m);  // 46h
Outcome RenameFile(DosState& s, Regs& r, Memory& m);            // 56h
Outcome FileDateTime(DosState& s, Regs& r, Memory& m);          // 57h
Outcome CreateUniqueFile(DosState& s, Regs& r, Memory& m);      // 5Ah
Outcome CreateNewFile(DosState& s, Regs& r, Memory& m);         // 5Bh
Outcome IoctlService(DosState& s, Regs& r);

// directory_services.cc
Outcome DiskFreeSpace(DosState& s, Regs& r, Memory& m);        // 36h
Outcome MakeDirectory(DosState& s, Regs& r, Memory& m);        // 39h
Outcome RemoveDirectory(DosState& s, Regs& r, Memory& m);      // 3Ah
Outcome ChangeDirectory(DosState& s, Regs& r, Memory& m);      // 3Bh
Outcome GetCurrentDirectory(DosState& s, Regs& r, Memory& m);  // 47h
Outcome FindFirstFile(DosState& s, Regs& r, Memory& m);        // 4Eh
Outcome FindNextFile(DosState& s, Regs& r, Memory& m);         // 4Fh
// The program's end: the drive lets go of what it keeps for every search
// (the local drive's open directories).
void EndAllSearches(DosState& s);

// The name at seg:off as a path on its drive (the drive of its letter, else
// the current one; relative to that drive's current directory) or a
// device: *drive its number. false with the DOS error code in *error (a
// letter of no drive: path not found, 3).
bool NameOnDrive(DosState& s, Memory& m, uint16_t seg, uint16_t off, NameUse use,
                 uint8_t* drive, DosPath* path, DeviceName* device, uint16_t* error);
// The same for a name the services have in hand (COMMAND.COM /C's line).
bool TextOnDrive(DosState& s, const char* name, NameUse use, uint8_t* drive, DosPath* path,
                 DeviceName* device, uint16_t* error);

}  // namespace hostdos::internal

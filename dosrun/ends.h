// However dosrun ends a program, the program's files are closed first, so
// that a FAT drive's entries say what was written (ends.cc): 4Ch, 00h and
// INT 20h (the Dos's own ends), INT 23h's default end, a second Ctrl-C, a machine
// fault or an emulator that died, SIGTERM, SIGHUP and SIGQUIT. Only SIGKILL (or a
// lost machine) leaves files open.
#pragma once

#include "hostdos/drive.h"

namespace dosrun {

// The drive as the Dos sees it: every call goes on to `drive`. The files it
// opens are noted, so that CloseProgramFiles can close them, and a signal
// that ends the program during a call waits for the call's end (a drive's
// records are never closed half changed). One drive per process.
hostdos::Drive* GuardDrive(hostdos::Drive* drive);

// Closes every file that the guarded drive has open. Also from a signal
// handler: false (nothing done) while a call of the drive is under way.
bool CloseProgramFiles();

// Ends dosrun by `sig` as its default disposition does, the program's files
// closed and the terminal put back (hostdos::EndBySignal): at once, or,
// from a signal handler during a call of the drive, at the end of the call.
void EndBySignal(int sig);

// From now on SIGTERM, SIGHUP and SIGQUIT end dosrun through EndBySignal.
void WatchEndSignals();

}  // namespace dosrun

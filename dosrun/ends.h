// The ends of a program that come as signals: SIGTERM, SIGHUP and SIGQUIT
// end dosrun as their default disposition does, the program's files closed
// first by hostdos (hostdos::EndProgramBySignal, held off to the end of a
// call of the drive under way). The other ends close them too: 4Ch, 00h and
// INT 20h through the Dos, INT 23h's default end and the second Ctrl-C by
// hostdos::EndProgramBySignal, a machine fault through the Dos's end and an
// emulator that died by hostdos::CloseProgramFiles. Only SIGKILL (or a lost
// machine) leaves files open.
#pragma once

namespace dosrun {

// From now on SIGTERM, SIGHUP and SIGQUIT end dosrun through
// hostdos::EndProgramBySignal.
void WatchEndSignals();

}  // namespace dosrun

// A way out of a program that never comes to DOS: DOS acts on Ctrl-C only
// at a DOS call, so a loop without one ignores it, as under DOS; a second
// Ctrl-C while the first still waits ends dosrun by SIGINT with a note.
#pragma once

namespace dosrun {

// Call after hostdos::Dos::CatchBreak: SIGINT goes through dosrun first and
// on to hostdos's catcher while no Ctrl-C waits.
void WatchSecondCtrlC();

}  // namespace dosrun

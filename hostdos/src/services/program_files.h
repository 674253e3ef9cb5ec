// The program's files closed by hostdos at every end: the handles of the
// Dos that runs the program, and an ending signal held off while a call of
// the drive is under way (program_files.cc; dos.h's CloseProgramFiles and
// EndProgramBySignal are the ends that are not the program's own).
#pragma once

#include "services/dos_state.h"

namespace hostdos::internal {

// The span of a call of the drive, with what it changes in the handle
// table (a FileId made and its handle filled, a handle freed and its file
// closed): an ending signal that comes in it is acted on at its end, so no
// record of the drive and no handle is closed half changed. Spans nest.
class DriveSpan {
 public:
  DriveSpan();
  ~DriveSpan();
  DriveSpan(const DriveSpan&) = delete;
  DriveSpan& operator=(const DriveSpan&) = delete;
};

// The Dos whose handles are the program's files (the one made last); its
// end lets go of them.
void HoldProgramFiles(DosState& s);
void ReleaseProgramFiles(DosState& s);

}  // namespace hostdos::internal

// The drives of a run: C: (the current directory, or --disk's image) and
// each --drive's (a host directory or an image), made and checked before
// anything runs, and handed to the Dos.
#pragma once

#include <string>

#include "hostdos/dos.h"
#include "options.h"

namespace dosrun {

struct RunDrives {
  // By number (0 = A:): the drive, nullptr for none and for C: as the
  // current directory (the Dos's own drive).
  hostdos::Drive* drive[hostdos::kDriveLetters] = {};
  bool write_protect[hostdos::kDriveLetters] = {};
  // The host directory of a drive that is one (--drive L:DIR); "" for an
  // image, for no drive, and for C:.
  std::string directory[hostdos::kDriveLetters];
  // C: is the current directory (no --disk).
  bool local_c = true;
};

// --disk and each --drive made drives; false with a one-line message
// without the "dosrun: " prefix ("--drive D:x.img: ...").
bool MakeDrives(const Options& options, RunDrives* drives, std::string* error);

// The drives as the Dos takes them.
void ConfigureDrives(const RunDrives& drives, hostdos::Config* config);

}  // namespace dosrun

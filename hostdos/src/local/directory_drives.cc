// Host directories as drives of their own (hostdos/host_files.h's
// DirectoryDrive): local drives rooted there, in storage of hostdos's own.
#include <cerrno>
#include <new>

#include "hostdos/host_files.h"
#include "local/drive_local.h"

namespace hostdos {
namespace {

// No allocation: each drive is made in a slot here and never destroyed, as
// a drive outlives every Dos that uses it. The slots of drives never made
// are never touched.
alignas(internal::LocalDrive) unsigned char g_slots[kDriveLetters][sizeof(internal::LocalDrive)];
int g_made = 0;

}  // namespace

Drive* DirectoryDrive(const char* dir, int* error) {
  if (g_made == kDriveLetters) {
    *error = ENFILE;
    return nullptr;
  }
  auto* drive = ::new (g_slots[g_made]) internal::LocalDrive(dir);
  if (drive->RootError() != 0) {
    *error = drive->RootError();
    drive->~LocalDrive();
    return nullptr;
  }
  ++g_made;
  return drive;
}

}  // namespace hostdos

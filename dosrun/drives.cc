// The drives of a run: --disk's image as C:, each --drive's directory or
// image beside it, each checked before anything runs.
#include "drives.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <vector>

#include "hostdos/drive_fat.h"
#include "hostdos/host_files.h"

namespace dosrun {
namespace {

// An image as a drive: mounted (write-protected when asked), kept until
// the process ends, as a drive outlives the Dos.
hostdos::Drive* MountImage(const std::string& path, bool read_only, std::string* why) {
  static std::vector<std::unique_ptr<hostdos::FatDrive>> images;
  auto image = std::make_unique<hostdos::FatDrive>();
  char text[256];
  if (!image->Mount(path.c_str(), read_only, text, sizeof text)) {
    *why = text;
    return nullptr;
  }
  images.push_back(std::move(image));
  return images.back().get();
}

// --drive L:PATH: a host directory, else an image.
bool MakeDrive(const DriveOption& d, RunDrives* drives, std::string* error) {
  const std::string subject =
      "--drive " + std::string(1, char('A' + d.number)) + ":" + d.path + (d.read_only ? ":ro" : "");
  struct stat st;
  std::string why;
  hostdos::Drive* drive = nullptr;
  if (stat(d.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    int err = 0;
    drive = hostdos::DirectoryDrive(d.path.c_str(), &err);
    if (!drive) why = std::strerror(err);
    else drives->directory[d.number] = d.path;
  } else {
    drive = MountImage(d.path, d.read_only, &why);
  }
  if (!drive) {
    *error = subject + ": " + why;
    return false;
  }
  drives->drive[d.number] = drive;
  drives->write_protect[d.number] = d.read_only;
  return true;
}

}  // namespace

bool MakeDrives(const Options& options, RunDrives* drives, std::string* error) {
  // C:'s image is the one of the run that is always made: it lives in
  // static storage.
  static hostdos::FatDrive disk;
  drives->write_protect[hostdos::kDriveC] = options.write_protect;
  if (!options.disk.empty()) {
    char why[256];
    if (!disk.Mount(options.disk.c_str(), options.write_protect, why, sizeof why)) {
      *error = "--disk " + options.disk + ": " + why;
      return false;
    }
    drives->drive[hostdos::kDriveC] = &disk;
    drives->local_c = false;
  }
  for (const DriveOption& d : options.drives)
    if (!MakeDrive(d, drives, error)) return false;
  return true;
}

void ConfigureDrives(const RunDrives& drives, hostdos::Config* config) {
  config->drive = drives.drive[hostdos::kDriveC];
  config->write_protect = drives.write_protect[hostdos::kDriveC];
  for (int i = 0; i < hostdos::kDriveLetters; ++i)
    if (i != hostdos::kDriveC) config->drives[i] = {drives.drive[i], drives.write_protect[i]};
}

}  // namespace dosrun

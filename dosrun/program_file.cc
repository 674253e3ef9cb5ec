// The program file: found as DOS users type names, read, named for its
// environment, and refused when it is certainly no DOS program.
#include "program_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hostdos/dos_case.h"
#include "hostdos/host_files.h"

namespace dosrun {

namespace {

constexpr size_t kMaxFile = 64u << 20;  // no MZ image can declare more

// What the disk said, in words, for the one line: a missing file is 127,
// any other failure 126.
std::string DiskError(const hostdos::DosError& e, LoadStatus* status) {
  namespace error = hostdos::dos_error;
  namespace critical = hostdos::critical_error;
  *status = LoadStatus::kBad;
  if (!e.critical && (e.code == error::kFileNotFound || e.code == error::kPathNotFound)) {
    *status = LoadStatus::kMissing;
    return e.code == error::kFileNotFound ? "no such file on the disk"
                                          : "no such directory on the disk";
  }
  if (!e.critical && e.code == error::kAccessDenied) return "not a file on the disk";
  if (e.critical && e.code == critical::kReadFault) return "read fault on the disk";
  if (e.critical && e.code == critical::kGeneralFailure)
    return "general failure on the disk (its FAT or directory is damaged)";
  return "the disk gives DOS error " + std::to_string(e.plain_code());
}

// The file of the drive that `name` gives, read whole through the drive as
// DOS would read it; the messages name `given`, the name on the command line.
bool ReadFromDisk(hostdos::Drive& disk, const std::string& name, const std::string& given,
                  hostdos::DosPath* path, std::vector<uint8_t>* bytes, LoadStatus* status,
                  std::string* error) {
  uint8_t code = 0;
  hostdos::DosError e{};
  hostdos::FileId file;
  uint8_t drive;
  if (!hostdos::PathOnDrive(name.c_str(), &drive, path, &code)) {
    e = hostdos::DosError::Plain(code);
  } else if (disk.Open(*path, 0, &file, &e)) {
    uint8_t piece[0x8000];
    uint16_t got = 0;
    bool read = true;
    while (bytes->size() <= kMaxFile &&
           (read = disk.Read(file, piece, sizeof piece, &got, &e)) && got > 0)
      bytes->insert(bytes->end(), piece, piece + got);
    hostdos::DosError ignored;
    disk.Close(file, &ignored);  // opened for reading: nothing to write back
    if (read && bytes->size() > kMaxFile) {
      *status = LoadStatus::kBad;
      *error = given + ": file too large for a DOS program";
      return false;
    }
    if (read) return true;
  }
  *error = given + ": " + DiskError(e, status);
  return false;
}

// Only a regular file is a program: a FIFO or a device would block the open
// or the read, or never end. The open does not wait (O_NONBLOCK), and the
// type is checked on what was opened.
// `host` is the file found, `path` the name given, for the messages; *st
// what was opened.
bool ReadFile(const std::string& host, const std::string& path, std::vector<uint8_t>* bytes,
              struct stat* st, LoadStatus* status, std::string* error) {
  int fd = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  *status = LoadStatus::kBad;
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) *status = LoadStatus::kMissing;
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  if (fstat(fd, st) != 0) {
    *error = path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  if (!S_ISREG(st->st_mode)) {
    *error = path + ": " + (S_ISDIR(st->st_mode) ? "a directory" : "not a regular file") +
             ", not a program";
    close(fd);
    return false;
  }
  if (size_t(st->st_size) > kMaxFile) {
    *error = path + ": file too large for a DOS program";
    close(fd);
    return false;
  }
  bytes->resize(size_t(st->st_size));
  size_t got = 0;
  while (got < bytes->size()) {
    ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;  // shrank meanwhile
    got += size_t(n);
  }
  close(fd);
  bytes->resize(got);
  return true;
}

// The names a last component stands for, in the order they are tried.
std::vector<std::string> Candidates(const std::string& last) {
  std::vector<std::string> names;
  if (last.find('.') == std::string::npos && !last.empty())
    for (const char* extension : kProgramExtensions) names.push_back(last + extension);
  names.push_back(last);
  return names;
}

// The host path that `path` names, each component spelled as the host has
// it (FindHostName) and the last one one of its Candidates; 0, or the errno
// of the first that is not there (of the name as given, for the last).
int FindOnHost(const std::string& path, std::string* found) {
  int dir = path[0] == '/' ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
  *found = path[0] == '/' ? "/" : "";
  size_t at = path.find_first_not_of('/');
  int err = dir == -1 ? errno : 0;
  while (!err && at != std::string::npos) {
    const size_t end = path.find('/', at);
    const std::string part = path.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? end : path.find_first_not_of('/', end);
    char host[hostdos::kHostNameBytes];
    const bool last = at == std::string::npos;
    for (const std::string& name : last ? Candidates(part) : std::vector<std::string>{part})
      if ((err = hostdos::FindHostName(dir, name.c_str(), host)) == 0) break;
    if (err) break;
    *found += host;
    if (last) break;
    *found += "/";
    const int next = openat(dir, host, O_PATH | O_DIRECTORY | O_CLOEXEC);
    err = next < 0 ? errno : 0;
    if (dir != AT_FDCWD) close(dir);
    dir = next < 0 ? AT_FDCWD : next;
  }
  if (dir != AT_FDCWD && dir >= 0) close(dir);
  return err;
}

// The drive's file that `name` (written for the drive) stands for, read as
// ReadFromDisk reads one: the last component's Candidates in turn, up to
// the first that is there; the last is the name as given, whose error is
// the one told when none is.
bool FindOnDisk(hostdos::Drive& disk, const std::string& name, hostdos::DosPath* path,
                std::vector<uint8_t>* bytes, LoadStatus* status, std::string* error) {
  const size_t cut = name.find_last_of("\\/:");
  for (const std::string& candidate : Candidates(name.substr(cut + 1))) {
    bytes->clear();
    if (ReadFromDisk(disk, name.substr(0, cut + 1) + candidate, name, path, bytes, status,
                     error))
      return true;
    if (*status != LoadStatus::kMissing) break;
  }
  return false;
}

bool HasExtension(const std::string& name, const char* extension) {
  const size_t n = std::strlen(extension);
  if (name.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (hostdos::UpperAscii(name[name.size() - n + i]) != extension[i]) return false;
  }
  return true;
}

bool StartsWith(const std::vector<uint8_t>& bytes, const char* text, bool any_case) {
  const size_t n = std::strlen(text);
  if (bytes.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if ((any_case ? hostdos::UpperAscii(bytes[i]) : bytes[i]) != uint8_t(text[i])) return false;
  }
  return true;
}

// Why the file `name` is certainly no DOS program, or nullptr. A COM image
// may start with almost any byte, so only what no program starts with
// counts: a batch file by its name, and by its first bytes a Linux
// executable (ELF's full identification), a script ("#!" and a path) and
// a batch file ("@ECHO" and a blank or the line's end).
const char* NotAProgram(const std::string& name, const std::vector<uint8_t>& bytes) {
  if (HasExtension(name, ".BAT")) return "a batch file, and batch files are not run";
  const size_t n = bytes.size();
  if (StartsWith(bytes, "\x7f" "ELF", false) && n >= 7 && (bytes[4] == 1 || bytes[4] == 2) &&
      (bytes[5] == 1 || bytes[5] == 2) && bytes[6] == 1)
    return "a Linux executable (ELF), not a DOS program";
  if (StartsWith(bytes, "#!", false) && n > 2 && (bytes[2] == '/' || bytes[2] == ' '))
    return "a script (#!), not a DOS program";
  if (StartsWith(bytes, "@ECHO", true) &&
      (n == 5 || bytes[5] == ' ' || bytes[5] == '\t' || bytes[5] == '\r' || bytes[5] == '\n'))
    return "a batch file (it starts with @ECHO), and batch files are not run";
  return nullptr;
}

// A file of drive `drive` by its path there.
std::string DiskName(int drive, const hostdos::DosPath& on_disk) {
  std::string name = std::string(1, char('A' + drive)) + ":";
  for (int i = 0; i < on_disk.count; ++i)
    name += "\\" + hostdos::UpperText(std::string(on_disk.part(i)));
  return name;
}

// The name of the host file `found` on drive n of the run when it is a host
// directory (C: the current directory) that holds the file; "" if not.
std::string NameOnDrive(const std::string& found, const struct stat& st,
                        const RunDrives& drives, int n) {
  const bool local = n == hostdos::kDriveC ? drives.local_c : !drives.directory[n].empty();
  const char* root = n == hostdos::kDriveC ? nullptr : drives.directory[n].c_str();
  char name[hostdos::DosPath::kMaxText + 1];
  if (local && hostdos::LocalDriveName(root, uint8_t(n), found.c_str(), st.st_dev, st.st_ino,
                                       name, sizeof name))
    return name;
  return "";
}

// A host file by the name that opens it on a drive of the run: C: (the
// current directory), then each --drive's. "" for one outside them.
std::string HostName(const std::string& found, const struct stat& st, const RunDrives& drives) {
  for (int n = 0; n < hostdos::kDriveLetters; ++n) {
    const std::string name = NameOnDrive(found, st, drives, n);
    if (!name.empty()) return name;
  }
  return "";
}

// The last component of a host path, upper case, after `letter`:
// "D:\NAME".
std::string RootName(char letter, const std::string& path) {
  return std::string(1, letter) + ":\\" +
         hostdos::UpperText(path.substr(path.find_last_of('/') + 1));
}

}  // namespace

LoadStatus ReadProgram(const std::string& path, const RunDrives& drives, ProgramFile* program,
                       std::string* outside, std::string* error) {
  LoadStatus status = LoadStatus::kOk;
  std::string found;
  const int letter = hostdos::DriveInName(path.c_str());
  hostdos::Drive* drive =
      letter >= 0 && letter < hostdos::kDriveLetters ? drives.drive[letter] : nullptr;
  if (drive) {
    hostdos::DosPath on_disk;
    if (!FindOnDisk(*drive, path, &on_disk, &program->bytes, &status, error)) return status;
    found = on_disk.file();
    program->dos_name = DiskName(letter, on_disk);
  } else {
    const int err = FindOnHost(path, &found);
    if (err) {
      *error = path + ": " + std::strerror(err);
      return err == ENOENT || err == ENOTDIR ? LoadStatus::kMissing : LoadStatus::kBad;
    }
    struct stat st;
    if (!ReadFile(found, path, &program->bytes, &st, &status, error)) return status;
    program->dos_name = HostName(found, st, drives);
    if (program->dos_name.empty()) {
      *outside = found;
      program->dos_name = RootName('C', found);
    }
  }
  if (const char* why = NotAProgram(found, program->bytes)) {
    *error = path + ": " + why;
    return LoadStatus::kBad;
  }
  return LoadStatus::kOk;
}

bool OwnDrive(const std::string& outside, RunDrives* drives, ProgramFile* program,
              std::string* why) {
  int n = hostdos::kDriveC + 1;
  while (n < hostdos::kDriveLetters && drives->drive[n]) ++n;
  char real[PATH_MAX];
  if (n == hostdos::kDriveLetters) {
    *why = "every drive letter is taken, so it has no drive of its own directory";
    return false;
  }
  if (!realpath(outside.c_str(), real)) {
    *why = std::string("its directory has no drive: ") + std::strerror(errno);
    return false;
  }
  const std::string file = real;  // absolute: a '/' first
  const size_t slash = file.find_last_of('/');
  const std::string dir = slash == 0 ? "/" : file.substr(0, slash);
  int err = 0;
  hostdos::Drive* drive = hostdos::DirectoryDrive(dir.c_str(), &err);
  if (!drive) {
    *why = std::string("its directory has no drive: ") + std::strerror(err);
    return false;
  }
  drives->drive[n] = drive;
  drives->write_protect[n] = true;
  drives->directory[n] = dir;
  struct stat st;
  std::string name = stat(real, &st) == 0 ? NameOnDrive(file, st, *drives, n) : "";
  // A file whose name is no 8.3 name: the name cut as DOS cuts it.
  program->dos_name = name.empty() ? RootName(char('A' + n), file) : name;
  return true;
}

}  // namespace dosrun

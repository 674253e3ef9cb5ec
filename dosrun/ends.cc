// The program's files closed at every end that dosrun makes: a guard around
// the drive that notes its open files and holds off an ending signal while
// a call of the drive is under way.
#include "ends.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "hostdos/dos.h"

namespace dosrun {
namespace {

using hostdos::DosError;
using hostdos::DosPath;
using hostdos::FileId;

// As many notes as a program has handles (hostdos's job file table). A
// duplicate that the drive gives its file's FileId (the FAT drive does) is
// one more holder of that file's note, never a note of its own, so the
// notes are at most the drive's open files whatever the order of the
// services (46h duplicates before it closes the handle it replaces).
constexpr int kMaxOpen = 20;

volatile sig_atomic_t g_busy = 0;     // a call of the drive is under way
volatile sig_atomic_t g_pending = 0;  // the signal that waits for its end

class GuardedDrive;
GuardedDrive* g_guard = nullptr;

class GuardedDrive final : public hostdos::Drive {
 public:
  explicit GuardedDrive(Drive* inner) : inner_(inner) {}

  bool Open(const DosPath& path, uint8_t access, FileId* file, DosError* error) override {
    Call c;
    return Noted(inner_->Open(path, access, file, error), file, error);
  }
  bool Create(const DosPath& path, uint8_t attribute, FileId* file, DosError* error) override {
    Call c;
    return Noted(inner_->Create(path, attribute, file, error), file, error);
  }
  bool Read(FileId file, uint8_t* buf, uint16_t len, uint16_t* got, DosError* error) override {
    Call c;
    return inner_->Read(file, buf, len, got, error);
  }
  bool Write(FileId file, const uint8_t* buf, uint16_t len, uint16_t* written,
             DosError* error) override {
    Call c;
    return inner_->Write(file, buf, len, written, error);
  }
  bool Cut(FileId file, DosError* error) override {
    Call c;
    return inner_->Cut(file, error);
  }
  bool Close(FileId file, DosError* error) override {
    Call c;
    Forget(file);
    return inner_->Close(file, error);
  }
  hostdos::Found FindFirst(const DosPath* dir, const uint8_t pattern[11], uint8_t entry[32],
                           DosError* error) override {
    Call c;
    return inner_->FindFirst(dir, pattern, entry, error);
  }
  bool DirectoriesExist(const DosPath& path, DosError* error) override {
    Call c;
    return inner_->DirectoriesExist(path, error);
  }
  bool Seek(FileId file, uint8_t origin, int32_t offset, uint32_t* pos,
            DosError* error) override {
    Call c;
    return inner_->Seek(file, origin, offset, pos, error);
  }
  // A duplicate is one more file to close (the drive counts its holders).
  bool Duplicate(FileId file, FileId* copy, DosError* error) override {
    Call c;
    return Noted(inner_->Duplicate(file, copy, error), copy, error);
  }
  bool FileTime(FileId file, uint16_t* time, uint16_t* date, DosError* error) override {
    Call c;
    return inner_->FileTime(file, time, date, error);
  }
  bool SetFileTime(FileId file, uint16_t time, uint16_t date, DosError* error) override {
    Call c;
    return inner_->SetFileTime(file, time, date, error);
  }
  bool Delete(const DosPath& path, DosError* error) override {
    Call c;
    return inner_->Delete(path, error);
  }
  bool GetAttributes(const DosPath& path, uint8_t* attr, DosError* error) override {
    Call c;
    return inner_->GetAttributes(path, attr, error);
  }
  bool SetAttributes(const DosPath& path, uint8_t attr, DosError* error) override {
    Call c;
    return inner_->SetAttributes(path, attr, error);
  }
  bool Rename(const DosPath& from, const DosPath& to, DosError* error) override {
    Call c;
    return inner_->Rename(from, to, error);
  }
  bool CreateNew(const DosPath& path, uint8_t attribute, FileId* file,
                 DosError* error) override {
    Call c;
    return Noted(inner_->CreateNew(path, attribute, file, error), file, error);
  }
  hostdos::Found FindEntry(const DosPath* dir, const uint8_t pattern[11], uint8_t attributes,
                           hostdos::SearchPlace* place, hostdos::FoundEntry* found,
                           DosError* error) override {
    Call c;
    return inner_->FindEntry(dir, pattern, attributes, place, found, error);
  }
  void EndSearch(uint8_t search) override {
    Call c;
    inner_->EndSearch(search);
  }
  bool FreeSpace(hostdos::DiskSpace* space, DosError* error) override {
    Call c;
    return inner_->FreeSpace(space, error);
  }
  bool MakeDirectory(const DosPath& path, DosError* error) override {
    Call c;
    return inner_->MakeDirectory(path, error);
  }
  bool RemoveDirectory(const DosPath& path, DosError* error) override {
    Call c;
    return inner_->RemoveDirectory(path, error);
  }
  bool IsDirectory(const DosPath& path, DosError* error) override {
    Call c;
    return inner_->IsDirectory(path, error);
  }

  // Only when no call is under way (the signal handler's look at g_busy).
  void CloseAll() {
    for (Note& n : open_) {
      for (; n.holders > 0; --n.holders) {
        DosError e;
        inner_->Close(n.file, &e);  // the last one writes the entry; an error changes nothing now
      }
    }
  }

 private:
  // The span of one call: an ending signal in it is acted on at its end.
  struct Call {
    Call() { g_busy = 1; }
    ~Call() {
      g_busy = 0;
      if (g_pending) EndBySignal(g_pending);
    }
  };
  // A file the drive has open, and how many closes it takes: one for each
  // handle on it (the drive counts the holders of a FileId too).
  struct Note {
    FileId file = -1;
    int holders = 0;  // 0: a free note
  };

  Note* NoteOf(FileId file) {
    for (Note& n : open_)
      if (n.holders > 0 && n.file == file) return &n;
    return nullptr;
  }
  // The FileId is read through the pointer after the call has made it (an
  // argument `*file` beside the call could be read before it). A file that
  // finds no note is closed again and refused: never open unnoted.
  bool Noted(bool ok, const FileId* made, DosError* error) {
    if (!ok) return false;
    const FileId file = *made;
    if (Note* n = NoteOf(file)) return ++n->holders, true;
    for (Note& n : open_)
      if (n.holders == 0) return n = Note{file, 1}, true;
    inner_->Close(file, error);
    *error = DosError::Plain(hostdos::dos_error::kTooManyOpenFiles);
    return false;
  }
  void Forget(FileId file) {  // one close: one holder of its note
    if (Note* n = NoteOf(file)) --n->holders;
  }

  Drive* inner_;
  Note open_[kMaxOpen];
};

void OnEndSignal(int sig) {
  const int saved_errno = errno;
  EndBySignal(sig);  // returns only when a call of the drive is under way
  errno = saved_errno;
}

}  // namespace

hostdos::Drive* GuardDrive(hostdos::Drive* drive) {
  static GuardedDrive guard(drive);  // constructed once, for the one drive
  g_guard = &guard;
  // A close packs the entry's time (localtime_r), and the first use of the
  // time zone reads it with the C library's allocator: no call for a signal
  // handler. Read now.
  tzset();
  return &guard;
}

bool CloseProgramFiles() {
  if (g_busy) return false;
  if (g_guard) g_guard->CloseAll();
  return true;
}

void EndBySignal(int sig) {
  if (!CloseProgramFiles()) {
    g_pending = sig;
    return;
  }
  hostdos::EndBySignal(sig);
}

void WatchEndSignals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnEndSignal;
  sa.sa_flags = SA_RESTART;  // a drive call held off goes on undisturbed
  // Every signal that ends dosrun by default and can be caught; SIGINT has
  // its own road through INT 23h.
  static const int kEnds[] = {SIGTERM, SIGHUP, SIGQUIT};
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);  // one end at a time
  for (int sig : kEnds) sigaddset(&sa.sa_mask, sig);
  for (int sig : kEnds) {
    // One that dosrun was started ignoring (nohup: SIGHUP) stays ignored.
    struct sigaction was;
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace dosrun

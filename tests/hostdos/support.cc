/*
 * Turns test requests into DOS service calls and gives each test its own surroundings: a scratch
 * directory, a redirected descriptor or a child with its own mounts. The service helpers put a
 * name or bytes into flat memory at kDataSeg, point DS:DX there, run the call and return the
 * registers, in which the caller checks carry. Names, data and search results have fixed offsets,
 * so a later call overwrites an earlier one's. Scratch directories go through Make, Enter and
 * Remove in that order.
 */
#include "support.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace hostdos_test {

Regs MakeRegs(uint8_t ah, uint8_t al) {
  Regs r{};
  r.set_ah(ah);
  r.set_al(al);
  r.ds = kDataSeg;
  r.es = 0x1234;
  return r;
}

Regs Machine::Create(const std::string& name, uint16_t attr) {
  mem.Put(kDataSeg, kNameOff, name);
  Regs r = MakeRegs(0x3C);
  r.cx = attr;
  r.dx = kNameOff;
  EXPECT_EQ(Call(r), Outcome::kDone);
  return r;
}

Regs Machine::Open(const std::string& name, uint8_t access) {
  mem.Put(kDataSeg, kNameOff, name);
  Regs r = MakeRegs(0x3D, access);
  r.dx = kNameOff;
  EXPECT_EQ(Call(r), Outcome::kDone);
  return r;
}

Regs Machine::Close(uint16_t handle) {
  Regs r = MakeRegs(0x3E);
  r.bx = handle;
  EXPECT_EQ(Call(r), Outcome::kDone);
  return r;
}

// The buffer lies 256 bytes below kDtaOff, so a longer text runs over the DTA that Listed uses. CX
// has 16 bits; an empty text gives CX = 0, which cuts the file at the handle's position.
Regs Machine::Write(uint16_t handle, const std::string& bytes) {
  mem.Put(kDataSeg, kBufOff, bytes, false);
  Regs r = MakeRegs(0x40);
  r.bx = handle;
  r.cx = uint16_t(bytes.size());
  r.dx = kBufOff;
  EXPECT_EQ(Call(r), Outcome::kDone);
  return r;
}

Regs Machine::Read(uint16_t handle, uint16_t count, std::string* got) {
  Regs r = MakeRegs(0x3F);
  r.bx = handle;
  r.cx = count;
  r.dx = kBufOff;
  EXPECT_EQ(Call(r), Outcome::kDone);
  // With carry set AX is an error code, not a length: error 5 must not come back as five bytes.
  if (got) *got = Carry(r) ? "" : mem.Get(kDataSeg, kBufOff, r.ax);
  return r;
}

Regs Machine::DeviceInfo(uint16_t handle) {
  Regs r = MakeRegs(0x44, 0x00);
  r.bx = handle;
  EXPECT_EQ(Call(r), Outcome::kDone);
  return r;
}

// The outcome is neither checked nor returned; the caller sees only the registers.
Regs Machine::NameCall(uint8_t ah, const std::string& name, uint16_t cx, uint8_t al) {
  mem.Put(kDataSeg, kNameOff, name);
  Regs r = MakeRegs(ah, al);
  r.dx = kNameOff;
  r.cx = cx;
  Call(r);
  return r;
}

std::string Machine::ReadAll(const std::string& name) {
  Regs o = Open(name, 0);
  if (Carry(o)) return "error " + std::to_string(o.ax);
  std::string got;
  Read(o.ax, 100, &got);
  Close(o.ax);
  return got;
}

// The DTA is set first because 4Eh leaves there both the entry found and the state from which 4Fh
// goes on.
std::set<std::string> Machine::Listed(const std::string& pattern) {
  Regs dta = MakeRegs(0x1A);
  dta.dx = kDtaOff;
  Call(dta);
  std::set<std::string> names;
  // Carry ends the search. The name is at 1Eh in the DTA, 13 bytes for 8 + dot + 3 + NUL; c_str()
  // drops what follows the NUL of a shorter one.
  for (Regs r = NameCall(0x4E, pattern, hostdos::file_attribute::kDirectory); !Carry(r);
       r = MakeRegs(0x4F), Call(r))
    names.insert(mem.Get(kDataSeg, kDtaOff + 0x1E, 13).c_str());
  return names;
}

void ScratchDir::Make() {
  char templ[] = "/tmp/hostdos-test-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  path_ = templ;
}

void ScratchDir::Enter() {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  old_cwd_ = cwd;
  ASSERT_EQ(chdir(path_.c_str()), 0);
}

void ScratchDir::Remove() {
  // An empty old_cwd_ means Enter() did not get that far, so there is nowhere to go back to.
  if (!old_cwd_.empty()) EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
  old_cwd_.clear();
  if (path_.empty()) return;
  // rm cannot empty a directory that lacks write permission, hence the chmod before it.
  std::string cmd = "chmod -R u+w '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  (void)std::system(cmd.c_str());
  path_.clear();
}

void InScratchDir::SetUp() {
  scratch_.Make();
  scratch_.Enter();
  dir_ = scratch_.path();
}

void InScratchDir::TearDown() { scratch_.Remove(); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  // open's mode is narrowed by the umask and ignored for an existing file, so the mode is set
  // here, after the write.
  ASSERT_EQ(fchmod(fd, mode), 0);
  close(fd);
}

bool WriteFileRaw(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  // close comes first in the condition so that it runs after a short write too.
  return close(fd) == 0 && ok;
}

namespace {

bool WriteProcFile(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  return ok;
}

// In a child of its own: a mount namespace, as root directly, or for a
// normal user inside an unprivileged user namespace where this user is
// root (unshare --map-root-user --mount). "" when there is one, else the
// reason for the skip.
std::string EnterMountNamespace() {
  if (unshare(CLONE_NEWNS) == 0) return "";
  if (errno != EPERM) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  // Read before unshare: in the new user namespace the ids are unmapped until the maps are
  // written.
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
    return std::string("no mount namespace for a normal user here (a chroot, or user "
                       "namespaces turned off): unshare(CLONE_NEWUSER): ") +
           std::strerror(errno);
  // Without privilege the kernel refuses gid_map until setgroups is denied. "0 1000 1" makes
  // outside id 1000 root inside, for one id.
  if (!WriteProcFile("/proc/self/setgroups", "deny") ||
      !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return std::string("the user namespace's id maps: ") + std::strerror(errno);
  return "";
}

}  // namespace

std::string InMountNamespace(const std::string& where, const std::string& options,
                             const std::function<std::string()>& body) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    std::string result;
    mkdir(where.c_str(), 0755);
    const std::string why = EnterMountNamespace();
    // Mounts are made private before the tmpfs is mounted, so that it does not spread to the
    // parent's namespace.
    if (!why.empty()) {
      result = "skip: " + why;
    } else if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      // EINVAL: / is no mount point, as in a chroot made of a plain directory.
      result = std::string("skip: no mount namespace for this test here (") +
               (errno == EINVAL ? "a chroot, whose / is no mount point"
                                : "its mounts cannot be made private") +
               "): mount --make-rprivate /: " + std::strerror(errno);
    } else if (mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      result = std::string("skip: no tmpfs can be mounted here (the kernel or its "
                           "namespace refuses it): mount -t tmpfs: ") + std::strerror(errno);
    } else {
      // gtest failures recorded in the child stay there; only this string reaches the parent.
      result = body();
    }
    (void)!write(pipefd[1], result.data(), result.size());
    // _exit leaves out the exit handlers and stdio buffers inherited from the parent.
    _exit(0);
  }
  // While the parent held a write end, its read loop would never see the end.
  close(pipefd[1]);
  std::string result;
  char buf[512];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) result.append(buf, size_t(n));
  close(pipefd[0]);
  int status = 0;
  // Waited for only after the pipe is drained: a child blocked on a full pipe would not exit.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child died: " + result;
  return result;
}

// saved_ is -1 when target was closed; the destructor then closes it again. The caller keeps
// ownership of fd.
Redirect::Redirect(int target, int fd) : target_(target), saved_(dup(target)) {
  dup2(fd, target);
}

Redirect::~Redirect() {
  if (saved_ >= 0) {
    dup2(saved_, target_);
    close(saved_);
  } else {
    close(target_);
  }
}

}  // namespace hostdos_test

// What the hostdos tests share: the flat memory (tests/support), a scratch
// directory as the current directory, service helpers and a mount namespace
// of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "flat_memory.h"
#include "hostdos/dos.h"

namespace hostdos_test {

using hostdos::Dos;
using hostdos::Outcome;
using hostdos::Regs;

constexpr uint16_t kDataSeg = 0x1000;  // names, buffers
constexpr uint16_t kNameOff = 0x0000;
constexpr uint16_t kBufOff = 0x0100;
constexpr uint16_t kDtaOff = 0x0200;

Regs MakeRegs(uint8_t ah, uint8_t al = 0);
inline bool Carry(const Regs& r) { return r.flags & hostdos::kCarryFlag; }
// The error a refused call left in AX; -1 for a call that was not refused
// (carry clear): one check of both.
inline int ErrorOf(const Regs& r) { return Carry(r) ? r.ax : -1; }

// Service helpers over one Dos and one memory.
struct Machine {
  Dos dos;
  FlatMemory mem;
  explicit Machine(hostdos::Config config = {}) : dos(std::move(config)) {}

  Outcome Call(Regs& r) { return dos.Call(r, mem); }
  Regs Create(const std::string& name, uint16_t attr = 0);
  Regs Open(const std::string& name, uint8_t access);
  Regs Close(uint16_t handle);
  Regs Write(uint16_t handle, const std::string& bytes);
  Regs Read(uint16_t handle, uint16_t count, std::string* got);
  Regs DeviceInfo(uint16_t handle);
  // Service ah (AL = al, CX = cx) of the name at DS:DX.
  Regs NameCall(uint8_t ah, const std::string& name, uint16_t cx = 0, uint8_t al = 0);
  // The bytes of the file (100 at most), or "error N" when 3Dh refuses it.
  std::string ReadAll(const std::string& name);
  // 4Eh/4Fh of `pattern` (files and directories), the DTA at kDtaOff: the
  // names found.
  std::set<std::string> Listed(const std::string& pattern);
};

// A fresh directory below /tmp, the one set-up of every test's scratch
// directory: Make() makes it, Enter() makes it the current directory until
// Remove(), which goes back and removes it with all it holds (read-only
// parts too).
class ScratchDir {
 public:
  void Make();
  void Enter();
  void Remove();
  const std::string& path() const { return path_; }

 private:
  std::string path_, old_cwd_;
};

// Each test runs in a fresh scratch directory as its current directory.
class InScratchDir : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string dir_;

 private:
  ScratchDir scratch_;
};

// ReadFile asserts nothing: a forked child may call it too.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0644);
// WriteFile without gtest assertions, for a forked child.
bool WriteFileRaw(const std::string& path, const std::string& bytes);

// Runs body in a child process with a mount namespace of its own (for a
// normal user, inside an unprivileged user namespace), in which a tmpfs
// with `options` is mounted on `where` (made if missing). body returns ""
// when all is well, else what went wrong. Returns "skip: ..." with the
// reason when no namespace can be had here.
std::string InMountNamespace(const std::string& where, const std::string& options,
                             const std::function<std::string()>& body);

// Puts fd on target (0, 1 or 2) for as long as the object lives.
class Redirect {
 public:
  Redirect(int target, int fd);
  ~Redirect();

 private:
  int target_, saved_;
};

}  // namespace hostdos_test

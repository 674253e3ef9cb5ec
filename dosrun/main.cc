// dosrun [OPTIONS] PROGRAM [ARGS...]: see options.cc for the whole story.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu.h"
#include "dpmi.h"
#include "crash.h"
#include "ctrl_c.h"
#include "drives.h"
#include "ends.h"
#include "environment.h"
#include "exit_codes.h"
#include "hostdos/about.h"
#include "hostdos/dos.h"
#include "hostdos/words.h"
#include "layout.h"
#include "loader.h"
#include "lowmem.h"
#include "machine.h"
#include "messages.h"
#include "options.h"
#include "program_file.h"
#include "rom.h"
#include "session.h"

namespace dosrun {
namespace {

using exit_code::kBadUsage;
using exit_code::kFault;
using exit_code::kVectorsChanged;

// Turns a command line into one run of a DOS program, and the outcome into the process's exit
// code. Options, command tail, drives and ROM are settled first; then guest memory is filled, the
// program loaded into it, and only after that the CPU engine started and the session run. A step
// that ends the run early passes its exit code through Fail, which prints one line and returns
// that code. A copy of the interrupt vectors travels along to be compared with guest memory at the
// end.
int Fail(int code, const std::string& message) {
  std::fprintf(Messages(), "dosrun: %s\n", message.c_str());
  return code;
}

// One line per vector that differs from the table dosrun built.
bool ReportChangedVectors(const uint8_t* before, const uint8_t* after) {
  bool changed = false;
  for (int n = 0; n < 256; ++n) {
    // Vector n takes the four bytes from 4 * n, offset word first and segment word second: 21h has
    // its offset at 84h and its segment at 86h.
    if (std::memcmp(before + 4 * n, after + 4 * n, 4) == 0) continue;
    auto ptr = [](const uint8_t* v) {
      return CsIp(hostdos::LoadWord(v + 2), hostdos::LoadWord(v));
    };
    std::fprintf(Messages(), "dosrun: vector %02Xh changed: %s, was %s\n", n,
                 ptr(after + 4 * n).c_str(), ptr(before + 4 * n).c_str());
    changed = true;
  }
  return changed;
}

// Needs a started engine, since the registers live there. SetReg clears only the low halves of EAX
// to EBP, but for SP it clears the upper half of ESP too.
void StartRegisters(Machine& m, const ProgramStart& e) {
  m.SetReg(UC_X86_REG_SS, e.ss);
  m.SetReg(UC_X86_REG_SP, e.sp);
  m.SetReg(UC_X86_REG_DS, e.place.psp);
  m.SetReg(UC_X86_REG_ES, e.place.psp);
  m.SetReg(UC_X86_REG_AX, 0);
  m.SetReg(UC_X86_REG_BX, 0);
  m.SetReg(UC_X86_REG_CX, 0);
  m.SetReg(UC_X86_REG_DX, e.place.psp);
  m.SetReg(UC_X86_REG_SI, 0);
  m.SetReg(UC_X86_REG_DI, 0);
  m.SetReg(UC_X86_REG_BP, 0);
  m.SetFlags(kInterrupt);
  m.Jump(e.cs, e.ip);
}

// Runs the loaded program with hostdos as its DOS; dosrun's exit code.
int RunProgram(const Options& options, Machine& machine, const ProgramStart& entry,
               const RunDrives& drives, const std::vector<uint8_t>& vectors) {
  hostdos::Config config;
  // The files of every drive closed at every end by hostdos (ends.h).
  ConfigureDrives(drives, &config);
  for (const auto& [service, code] : options.critical) config.critical[service] = code;
  config.psp_segment = entry.place.psp;
  config.arena = entry.place.arena;
  // Segment in the high word, offset in the low: a program that calls this routine returns at
  // once, its registers unchanged.
  config.case_map = uint32_t(kDosSeg) << 16 | kFarReturn;  // a RETF
  hostdos::Dos dos(config);
  dos.CatchBreak();
  WatchSecondCtrlC();
  WatchEndSignals();

  StartRegisters(machine, entry);
  Session session(machine, dos, options.program);
  if (options.count_instructions) session.CountInstructions();
  if (options.trace) session.Trace();
  // Negative means no break was asked for, so 0 stays usable as a number.
  if (options.break_at >= 0) session.BreakAt(uint8_t(options.break_at));
  session.Run();
  dos.RestoreConsole();
  // Pushes out what stdout still buffers before the closing messages below.
  std::fflush(stdout);

  if (options.count_instructions)
    std::fprintf(Messages(), "dosrun: %s: %llu instructions\n", options.program.c_str(),
                 static_cast<unsigned long long>(session.instructions()));
  // A fault outranks changed vectors, and these outrank the program's own exit code.
  if (session.faulted()) return kFault;
  if (options.check_vectors && ReportChangedVectors(vectors.data(), machine.memory()))
    return kVectorsChanged;
  // Only the low byte is kept: 0103h gives 3.
  return session.exit_code() & 0xFF;
}

int Main(int argc, char** argv) {
  Options options;
  std::string error;
  switch (ParseOptions(argc, argv, &options, &error)) {
    case Parsed::kHelp:
      std::fputs(kUsage, stdout);
      hostdos::about::PrintHelpEnd("dosrun");
      return 0;
    case Parsed::kVersion: hostdos::about::PrintVersion("dosrun", kLicence); return 0;
    case Parsed::kError: return Fail(kBadUsage, error);
    case Parsed::kRun: break;
  }
  NameProgram(options.program.c_str());
  const char* why;
  if (!options.trace_file.empty() && !OpenTraceFile(options.trace_file.c_str(), &why))
    return Fail(kBadUsage, "--trace " + options.trace_file + ": " + why);
  std::string tail;
  if (!CommandTail(options.args, &tail))
    return Fail(kBadUsage, options.program + ": command tail of " + std::to_string(tail.size()) +
                               " bytes exceeds DOS's 126");
  // The drives are checked before anything runs; they outlive the Dos.
  RunDrives drives;
  if (!MakeDrives(options, &drives, &error)) return Fail(kBadUsage, error);
  std::vector<uint8_t> rom;
  if (!options.rom.empty()) {
    if (!ReadRomFile(options.rom, &rom, &error)) return Fail(kBadUsage, error);
  } else {
    // Unlike a ROM file named in the options, this one may be absent: rom then stays empty and the
    // run goes on.
    ReadHostRom(&rom);
  }

  // The program and the ROM are checked before the engine starts: a missing
  // program is 127 also where the engine could not start.
  Machine machine;
  if (!machine.Init(options.memory_mib, &error)) return Fail(kFault, options.program + ": " + error);
  if (!rom.empty()) {
    // SetRom gets no length and takes 8,192 bytes, so a rom that is not empty must hold that many.
    machine.SetRom(rom.data());
  } else {
    machine.NoteMissingRomOnFirstRead();
  }
  BuildLowMemory(machine);
  BuildDpmiArea(machine);
  // Copied once low memory is built and before the program is loaded: 256 vectors of 4 bytes.
  std::vector<uint8_t> vectors(machine.memory(), machine.memory() + 1024);
  ProgramFile program;
  std::string outside;
  LoadStatus status = ReadProgram(options.program, drives, &program, &outside, &error);
  if (status != LoadStatus::kOk) return Fail(int(status), error);
  // Only the message is wanted here; Fail's result is dropped and the run continues.
  if (!outside.empty() && !OwnDrive(outside, &drives, &program, &error))
    Fail(0, options.program + ": " + error);
  std::string environment;
  if (!EnvironmentBlock(options.env, program.dos_name, &environment, &error))
    return Fail(kBadUsage, error);
  ProgramStart entry;
  status = LoadProgram(options.program, program.bytes, environment, tail, machine, &entry, &error);
  if (status != LoadStatus::kOk) return Fail(int(status), error);
  MuteLibraryStderr();
  if (!machine.StartEngine(&error)) return Fail(kFault, options.program + ": " + error);
  EmulateCpu(machine, options.cpu);

  return RunProgram(options, machine, entry, drives, vectors);
}

}  // namespace
}  // namespace dosrun

int main(int argc, char** argv) {
  // Comes first so that option parsing and setup are covered as well.
  dosrun::CatchCrashes();
  return dosrun::Main(argc, argv);
}

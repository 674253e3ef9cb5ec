// check: records the starting cluster of TALMIR.EXE in CHECK.VAL, or tells
// the operator that it is missing.
#include "check/dos_access.h"
#include "check/platform.h"
#include "check/report.h"
#include "check/run_error.h"
#include "check/text_file.h"

namespace {

// A fixed-length field gets exactly N characters: no length byte, no NUL.
template <uint16_t N>
void CopyField(char (&field)[N], const char (&text)[N + 1]) {
  __builtin_memcpy(field, text, N);
}

}  // namespace

extern "C" void ProgramMain() {
  // Ctrl-Break and critical errors are ours; the standard streams ready.
  TakeOverInterrupts();
  BindTextFile(Input, "");
  ResetTextFile(Input);
  BindTextFile(Output, "");
  CreateTextFile(Output);

  // CHECK.VAL is created or emptied before anything is searched for.
  BindTextFile(ValFile, "CHECK.VAL");
  CreateTextFile(ValFile);
  CheckIo();

  // The search result goes into Dta.
  FarAddress dta = FarAddressOf(&Dta);
  SetTransferArea(dta.seg, dta.off);

  // The target, on the default drive.
  Fcb.Drive = 0;
  CopyField(Fcb.Name, "TALMIR  ");
  CopyField(Fcb.Ext, "EXE");

  // Find first matching file.
  FarAddress fcb = FarAddressOf(&Fcb);
  DosRegs.SetAH(0x11);
  DosRegs.DS = fcb.seg;
  DosRegs.DX = fcb.off;
  CallDos(DosRegs);

  // Found: the value line waits in the buffer until the close.
  if (DosRegs.AL() == 0) {
    WriteInteger(ValFile, StartClusterOf(Dta));
    WriteLineEnd(ValFile);
    CheckIo();
  } else {
    ReportNotFound();
  }

  // The close puts the line on the disk.
  CloseTextFile(ValFile);
  CheckIo();

  // Report text that waits for standard output must reach it before a clean
  // end says so (with nothing waiting, nothing is written).
  CloseTextFile(Output);
  CheckIo();

  // Both roads end here with exit code 0.
  EndProgram(0);
}

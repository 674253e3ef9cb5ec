// The records DosRegs, Dta and Fcb, and the two DOS calls made with them.
#include "check/dos_access.h"

#include "check/asm_layout.h"  // its layouts checked against the records
#include "check/platform.h"

DosRegisters DosRegs;
TransferArea Dta;
FileControlBlock Fcb;

void CallDos(DosRegisters& regs) { IssueInt21ThroughVector(&regs); }

void SetTransferArea(uint16_t seg, uint16_t off) {
  DosRegs.SetAH(0x1A);
  DosRegs.DS = seg;
  DosRegs.DX = off;
  CallDos(DosRegs);
}

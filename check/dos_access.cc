#include "check/dos_access.h"

#include "check/platform.h"

DosRegisters DosRegs;
TransferArea Dta;
FileControlBlock Fcb;

void CallDos(DosRegisters& regs) { DosVectorCall(&regs); }

void SetTransferArea(uint16_t seg, uint16_t off) {
  DosRegs.SetAH(0x1A);
  DosRegs.DS = seg;
  DosRegs.DX = off;
  CallDos(DosRegs);
}

// Direct DOS service access: the shared register block, the disk transfer
// area and the file control block, and the two calls made with them.
#pragma once

#include <stdint.h>

struct DosRegisters {
  uint16_t AX, BX, CX, DX, BP, SI, DI, DS, ES, Flags;

  uint8_t AL() const { return uint8_t(AX); }
  uint8_t AH() const { return uint8_t(AX >> 8); }
  void SetAH(uint8_t value) { AX = uint16_t((AX & 0x00FF) | (value << 8)); }
};

// Drive byte and directory entry, as a normal-FCB search leaves them.
struct TransferArea {
  uint8_t Drive;
  char Name[8];
  char Ext[3];
  uint8_t Attr;
  uint8_t Reserved[10];
  uint8_t FileTime[2];
  uint8_t FileDate[2];
  uint8_t StartCluster[2];  // little-endian, read as a signed word
  uint8_t FileSize[4];
};

// The standard unopened file control block.
struct FileControlBlock {
  uint8_t Drive;
  char Name[8];
  char Ext[3];
  uint8_t CurBlock[2];
  uint8_t RecSize[2];
  uint8_t FileSize[4];
  uint8_t FileDate[2];
  uint8_t FileTime[2];
  uint8_t Reserved[8];
  uint8_t CurRec;
  uint8_t RandRec[4];
};

static_assert(sizeof(DosRegisters) == 20, "ten 16-bit registers");
static_assert(sizeof(TransferArea) == 33, "drive byte and 32-byte entry");
static_assert(sizeof(FileControlBlock) == 37, "unopened FCB");

extern DosRegisters DosRegs;
extern TransferArea Dta;
extern FileControlBlock Fcb;

// Issues INT 21h through the vector table with the registers of `regs` and
// stores all registers and the flags back into it.
void CallDos(DosRegisters& regs);

// Makes the record at seg:off DOS's disk transfer area.
void SetTransferArea(uint16_t seg, uint16_t off);

// The record's StartCluster as the signed value it stands for.
inline int16_t StartClusterOf(const TransferArea& dta) {
  return int16_t(uint16_t(dta.StartCluster[0] | (dta.StartCluster[1] << 8)));
}

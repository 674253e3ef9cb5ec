#include "check/text_file.h"

#include "check/platform.h"

uint16_t PendingIoError;

TextFile ValFile;
TextFile Input;
TextFile Output;

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr char kCR = 0x0D;
constexpr char kLF = 0x0A;
constexpr uint16_t kLastStandardHandle = 4;

// Issues a DOS service; the DOS error code when it failed, else 0.
uint16_t Dos(DosRegisters& regs) {
  DosInterrupt(&regs);
  return (regs.Flags & 1) ? regs.AX : 0;
}

void Record(uint16_t error) {
  if (error) PendingIoError = error;
}

// Hands the waiting bytes to DOS; a disk file that takes fewer is full.
void WriteOut(TextFile& file) {
  DosRegisters regs;
  FarAddress buffer = FarAddressOf(file.buffer);
  regs.SetAH(0x40);
  regs.BX = file.handle;
  regs.CX = file.count;
  regs.DS = buffer.seg;
  regs.DX = buffer.off;
  uint16_t error = Dos(regs);
  if (!error && regs.AX < file.count && !file.is_device) error = kShortWriteError;
  Record(error);
  file.count = 0;
}

void Put(TextFile& file, char c) {
  file.buffer[file.count++] = c;
  if (file.count == kTextBufferSize) {
    if (PendingIoError) {
      file.count = 0;
    } else {
      WriteOut(file);
    }
  }
}

bool Writable(const TextFile& file) {
  if (PendingIoError) return false;
  if (file.state != FileState::kWriting) {
    PendingIoError = file.state == FileState::kClosed ? 103 : 105;
    return false;
  }
  return true;
}

void Refill(TextFile& file) {
  DosRegisters regs;
  FarAddress buffer = FarAddressOf(file.buffer);
  regs.SetAH(0x3F);
  regs.BX = file.handle;
  regs.CX = kTextBufferSize;
  regs.DS = buffer.seg;
  regs.DX = buffer.off;
  uint16_t error = Dos(regs);
  Record(error);
  file.count = error ? 0 : regs.AX;
  file.next = 0;
}

// The next character without taking it; Ctrl-Z at the end of input.
char Peek(TextFile& file) {
  if (file.next == file.count) {
    Refill(file);
    if (file.count == 0) return kCtrlZ;
  }
  return file.buffer[file.next];
}

}  // namespace

void BindTextFile(TextFile& file, const char* name) {
  file.name = name;
  file.state = FileState::kClosed;
}

void CreateTextFile(TextFile& file) {
  file.count = 0;
  file.is_device = false;
  if (file.name[0] == '\0') {
    file.handle = 1;
  } else {
    DosRegisters regs;
    FarAddress name = FarAddressOf(file.name);
    regs.SetAH(0x3C);
    regs.CX = 0;
    regs.DS = name.seg;
    regs.DX = name.off;
    uint16_t error = Dos(regs);
    if (error) {
      Record(error);
      file.state = FileState::kClosed;
      return;
    }
    file.handle = regs.AX;
  }
  DosRegisters info;
  info.AX = 0x4400;
  info.BX = file.handle;
  if (Dos(info) == 0 && (info.DX & 0x80)) file.is_device = true;
  file.state = FileState::kWriting;
}

void ResetTextFile(TextFile& file) {
  file.handle = 0;
  file.count = 0;
  file.next = 0;
  file.state = FileState::kReading;
}

void CloseTextFile(TextFile& file) {
  if (file.state == FileState::kClosed) return;
  if (file.state == FileState::kWriting) WriteOut(file);
  if (file.handle > kLastStandardHandle) {
    DosRegisters regs;
    regs.SetAH(0x3E);
    regs.BX = file.handle;
    Record(Dos(regs));
  }
  file.state = FileState::kClosed;
}

void WriteText(TextFile& file, const char* text, uint16_t length) {
  if (!Writable(file)) return;
  for (uint16_t i = 0; i < length; ++i) Put(file, text[i]);
}

void WriteText(TextFile& file, const char* text) {
  if (!Writable(file)) return;
  while (*text) Put(file, *text++);
}

void WriteChar(TextFile& file, char c) {
  if (!Writable(file)) return;
  Put(file, c);
}

void WriteInteger(TextFile& file, int32_t value) {
  if (!Writable(file)) return;
  char digits[11];
  uint16_t n = 0;
  uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
  do {
    digits[n++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) Put(file, '-');
  while (n) Put(file, digits[--n]);
}

void WriteLineEnd(TextFile& file) {
  if (!Writable(file)) return;
  Put(file, kCR);
  Put(file, kLF);
  if (file.is_device && file.count && !PendingIoError) WriteOut(file);
}

void ReadLineEnd(TextFile& file) {
  if (PendingIoError) return;
  if (file.state != FileState::kReading) {
    PendingIoError = file.state == FileState::kClosed ? 103 : 104;
    return;
  }
  for (;;) {
    char c = Peek(file);
    if (c == kCtrlZ) return;
    ++file.next;
    if (c == kCR) {
      if (Peek(file) == kLF) ++file.next;
      return;
    }
  }
}

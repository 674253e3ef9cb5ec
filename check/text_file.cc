// Buffered text files over DOS handles, each failing call leaving its error pending.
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

// A handle service with DS:DX = `data`. When it fails, DOS's error code
// becomes the pending error; otherwise ax holds the result.
bool IssueIoCall(uint16_t& ax, uint16_t bx, uint16_t cx, const void* data) {
  FarAddress address = FarAddressOf(data);
  if (::IssueInt21(ax, bx, cx, address.off, address.seg)) return true;
  PendingIoError = ax;
  return false;
}

// Hands the waiting bytes to DOS; a disk file that takes fewer is full. A
// write of 0 bytes cuts a file at its position: CHECK.VAL gets it at the
// close, so that an empty one stays empty; a standard handle never, since
// what it leads to may hold text that is not ours.
void WriteOut(TextFile& file) {
  if (file.count == 0 && file.handle <= kLastStandardHandle) return;
  uint16_t written = 0x4000;
  if (IssueIoCall(written, file.handle, file.count, file.buffer) && written < file.count &&
      !file.is_device) {
    PendingIoError = kShortWriteError;
  }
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

void Refill(TextFile& file) {
  uint16_t read = 0x3F00;
  file.count = IssueIoCall(read, file.handle, kTextBufferSize, file.buffer) ? read : 0;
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
    uint16_t handle = 0x3C00;
    if (!IssueIoCall(handle, 0, 0, file.name)) {
      file.state = FileState::kClosed;
      return;
    }
    file.handle = handle;
  }
  // Get Device Information; a failure leaves the disk-file rule.
  uint16_t ax = 0x4400;
  uint16_t info = 0;
  if (IssueInt21(ax, file.handle, 0, info, 0) && (info & 0x80)) file.is_device = true;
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
    uint16_t ax = 0x3E00;
    uint16_t dx = 0;
    if (!IssueInt21(ax, file.handle, 0, dx, 0)) PendingIoError = ax;
  }
  file.state = FileState::kClosed;
}

void WriteText(TextFile& file, const char* text, uint16_t length) {
  if (PendingIoError) return;
  for (uint16_t i = 0; i < length; ++i) Put(file, text[i]);
}

// One copy serves every caller (the real-mode image is small).
__attribute__((noinline)) void WriteText(TextFile& file, const char* text) {
  uint16_t length = 0;
  while (text[length]) ++length;
  WriteText(file, text, length);
}

void WriteChar(TextFile& file, char c) { WriteText(file, &c, 1); }

void WriteInteger(TextFile& file, int32_t value) {
  char text[11];  // sign and ten digits
  char* first = text + sizeof text;
  uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
  do {
    *--first = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) *--first = '-';
  WriteText(file, first, uint16_t(text + sizeof text - first));
}

void WriteLineEnd(TextFile& file) {
  WriteText(file, "\r\n", 2);
  if (file.is_device && !PendingIoError) WriteOut(file);
}

void ReadLineEnd(TextFile& file) {
  if (PendingIoError) return;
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

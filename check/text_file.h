// Buffered text files over DOS handles. Operations return nothing: a failing
// one leaves its error number in PendingIoError, and while that is nonzero
// every write and read does nothing. CheckIo (run_error.h) turns it into a
// stop.
#pragma once

#include <stdint.h>

enum class FileState : uint8_t { kClosed, kReading, kWriting };

constexpr uint16_t kTextBufferSize = 128;

struct TextFile {
  const char* name;   // "" for the standard streams
  uint16_t handle;
  FileState state;
  bool is_device;     // written out at every line end, short writes allowed
  uint16_t count;     // bytes waiting (writing) or held (reading)
  uint16_t next;      // next byte to take (reading)
  char buffer[kTextBufferSize];
};

extern uint16_t PendingIoError;

extern TextFile ValFile;
extern TextFile Input;
extern TextFile Output;

// Error numbers of the layer's own.
constexpr uint16_t kShortWriteError = 101;

void BindTextFile(TextFile& file, const char* name);
void CreateTextFile(TextFile& file);
void ResetTextFile(TextFile& file);
void CloseTextFile(TextFile& file);

// A fixed-length field: all of its characters, zero bytes included.
void WriteText(TextFile& file, const char* text, uint16_t length);
// A zero-terminated text.
void WriteText(TextFile& file, const char* text);
void WriteChar(TextFile& file, char c);
void WriteInteger(TextFile& file, int32_t value);
void WriteLineEnd(TextFile& file);
void ReadLineEnd(TextFile& file);

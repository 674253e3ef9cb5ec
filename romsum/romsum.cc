// romsum: adds up the 8,192 bytes of ROM at FE00:0000 and records the total
// as decimal digits in "qd271.txt". Prints nothing; the exit code tells
// whether the file was written (0) or a file step failed (1).
#include "romsum/output_file.h"
#include "romsum/platform.h"

namespace {

constexpr char kOutputName[] = "qd271.txt";

// The decimal digits of the total, ended by a NUL that is not written.
char TotalText[8];

// Formats value as "%lu" would into TotalText; yields the number of digits.
uint16_t FormatUnsigned(uint32_t value) {
  uint16_t n = 1;
  for (uint32_t rest = value; rest >= 10; rest /= 10) ++n;
  TotalText[n] = '\0';
  uint16_t i = n;
  do {
    TotalText[--i] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return n;
}

}  // namespace

extern "C" int ProgramMain() {
  // Without a ROM to read there is no total to record.
  const RomWindow window;
  if (!window.Available()) EndProcess(1);

  // 1. Every byte of the window, once, in ascending order, widened with zeros.
  uint32_t RomTotal = 0;
  for (uint16_t offset = 0; offset < kRomWindowSize; ++offset) {
    RomTotal += window.ReadByte(offset);
  }

  // 2. The total as unsigned decimal text.
  uint16_t n = FormatUnsigned(RomTotal);

  // 3. Open "qd271.txt" for writing.
  FileHandle file;
  if (!OpenOutputFile(kOutputName, &file)) EndProcess(1);

  // 4. The n digits; the file layer keeps them until the close.
  if (WriteOutput(file, TotalText, n) < n) EndProcess(1);

  // 5. Close: the digits go to DOS in one write, then the handle is released.
  if (!CloseOutput(file)) EndProcess(1);

  // 6. Written.
  EndProcess(0);
}

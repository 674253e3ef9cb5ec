// romsum: adds up the 8,192 bytes of ROM at FE00:0000 and records the total
// as decimal digits in "qd271.txt". Prints nothing; the exit code tells
// whether the file was written (0) or a file step failed (1).
#include "romsum/output_file.h"
#include "romsum/platform.h"

namespace {

constexpr char kOutputName[] = "qd271.txt";

// The decimal digits of the total, most significant first, at the end of
// the buffer and ended by a NUL that is not written.
char TotalText[8];

// Formats value as "%lu" would at the end of TotalText; yields the first
// digit.
char* FormatUnsigned(uint32_t value) {
  char* first = TotalText + sizeof TotalText - 1;
  do {
    *--first = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return first;
}

// Open, write, close: false at the first file step that fails; the later
// steps are not attempted.
bool RecordTotal(const char* text, uint16_t n) {
  FileHandle file;
  if (!OpenOutputFile(kOutputName, &file)) return false;
  if (WriteOutput(file, text, n) < n) return false;
  return CloseOutput(file);
}

}  // namespace

// The exit code: 0 when the file was written, 1 otherwise. The start-up
// ends the process with it (End process).
extern "C" int ProgramMain() {
  // Without a ROM to read there is no total to record.
  const RomWindow window;
  if (!window.Available()) return 1;

  // Every byte of the window, once, in ascending order, widened with zeros.
  uint32_t RomTotal = window.Total();

  // The total as unsigned decimal text.
  const char* text = FormatUnsigned(RomTotal);
  uint16_t n = uint16_t(TotalText + sizeof TotalText - 1 - text);

  // Open "qd271.txt", write the n digits, close it: the digits go to
  // DOS in one write at the close, then the handle is released.
  return RecordTotal(text, n) ? 0 : 1;
}

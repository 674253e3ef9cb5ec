#include "check/report.h"

#include "check/dos_access.h"
#include "check/run_error.h"
#include "check/text_file.h"

namespace {

// The report, line after line, each ended by a NUL. Line 2 is made from the
// FCB when the report is written; its place here is empty.
constexpr char kReport[] =
    "ERROR in CHECK.EXE --\0"
    "\0"
    "Abnormal Termination of program.\0"
    "\0"
    "Please check to make sure the proper assignments are being\0"
    "made to Fcb.Name and Fcb.Ext in CHECK, or that the\0"
    "file being searched for is in the same subdirectory as\0"
    "CHECK.EXE.\0"
    "\0"
    "Press RETURN to Continue...";
constexpr int kReportLines = 10;
constexpr int kNameLine = 1;

}  // namespace

void ReportNotFound() {
  const char* line = kReport;
  for (int i = 0; i < kReportLines; ++i) {
    if (i == kNameLine) {
      WriteText(Output, Fcb.Name, sizeof Fcb.Name);
      WriteChar(Output, '.');
      WriteText(Output, Fcb.Ext, sizeof Fcb.Ext);
      WriteText(Output, " -- File not Found.");
    } else {
      WriteText(Output, line);
    }
    WriteLineEnd(Output);
    CheckIo();
    while (*line++) {
    }
  }
  ReadLineEnd(Input);
  CheckIo();
}

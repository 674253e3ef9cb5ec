#include "check/report.h"

#include "check/dos_access.h"
#include "check/run_error.h"
#include "check/text_file.h"

namespace {

// The report, line by line; the second line is made from the FCB.
const char* const kReport[] = {
    "ERROR in CHECK.EXE --",
    nullptr,
    "Abnormal Termination of program.",
    "",
    "Please check to make sure the proper assignments are being",
    "made to Fcb.Name and Fcb.Ext in CHECK, or that the",
    "file being searched for is in the same subdirectory as",
    "CHECK.EXE.",
    "",
    "Press RETURN to Continue...",
};

}  // namespace

void ReportNotFound() {
  for (const char* line : kReport) {
    if (line) {
      WriteText(Output, line);
    } else {
      WriteText(Output, Fcb.Name, sizeof Fcb.Name);
      WriteChar(Output, '.');
      WriteText(Output, Fcb.Ext, sizeof Fcb.Ext);
      WriteText(Output, " -- File not Found.");
    }
    WriteLineEnd(Output);
    CheckIo();
  }
  ReadLineEnd(Input);
  CheckIo();
}

#include "check/report.h"

#include "check/dos_access.h"
#include "check/run_error.h"
#include "check/text_file.h"

void ReportNotFound() {
  WriteText(Output, "ERROR in CHECK.EXE --");
  WriteLineEnd(Output);
  CheckIo();
  WriteText(Output, Fcb.Name, sizeof Fcb.Name);
  WriteChar(Output, '.');
  WriteText(Output, Fcb.Ext, sizeof Fcb.Ext);
  WriteText(Output, " -- File not Found.");
  WriteLineEnd(Output);
  CheckIo();
  WriteText(Output, "Abnormal Termination of program.");
  WriteLineEnd(Output);
  CheckIo();
  WriteLineEnd(Output);
  CheckIo();
  WriteText(Output, "Please check to make sure the proper assignments are being");
  WriteLineEnd(Output);
  CheckIo();
  WriteText(Output, "made to Fcb.Name and Fcb.Ext in CHECK, or that the");
  WriteLineEnd(Output);
  CheckIo();
  WriteText(Output, "file being searched for is in the same subdirectory as");
  WriteLineEnd(Output);
  CheckIo();
  WriteText(Output, "CHECK.EXE.");
  WriteLineEnd(Output);
  CheckIo();
  WriteLineEnd(Output);
  CheckIo();
  WriteText(Output, "Press RETURN to Continue...");
  WriteLineEnd(Output);
  CheckIo();
  ReadLineEnd(Input);
  CheckIo();
}

// COMMAND.COM /C LINE without a command interpreter: the line's program
// found as COMMAND.COM finds it, its '<', '>' and '>>' applied, and run as
// the child of the program that asked (C's system()).
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "dos_name.h"
#include "hostdos/dos_case.h"
#include "services/dos_state.h"
#include "services/program_files.h"
#include "services/services.h"

namespace hostdos::internal {
namespace {

constexpr size_t kText = 128;  // a tail's 126 characters and more
constexpr uint32_t kMaxEnvironment = 32 * 1024;

enum class Redirection : uint8_t { kIn, kOut, kAppend };

// The line taken apart: the command word, what follows it with the
// redirections taken out (the child's tail), and the redirections' files.
struct Line {
  char command[kText] = "";
  char rest[kText] = "";
  size_t rest_len = 0;
  char in[kText] = "", out[kText] = "";
  bool has_in = false, has_out = false, append = false, pipe = false;
};

// COMMAND.COM's own commands, which it runs itself.
constexpr const char* kInternal[] = {
    "BREAK", "CALL",  "CD",     "CHCP",  "CHDIR",  "CLS",    "COPY",  "CTTY", "DATE",
    "DEL",   "DIR",   "ECHO",   "ERASE", "EXIT",   "FOR",    "GOTO",  "IF",   "LH",
    "LOADHIGH", "MD", "MKDIR",  "PATH",  "PAUSE",  "PROMPT", "RD",    "REM",  "REN",
    "RENAME", "RMDIR", "SET",   "SHIFT", "TIME",   "TYPE",   "VER",   "VERIFY", "VOL"};

bool Blank(char c) { return c == ' ' || c == '\t'; }

// The word at *at (up to a blank or a redirection), copied to out.
void Word(const char*& at, char* out, bool stop_at_switch) {
  size_t n = 0;
  while (*at && !Blank(*at) && *at != '<' && *at != '>' && *at != '|' &&
         !(stop_at_switch && *at == '/'))
    if (n + 1 < kText) out[n++] = *at++;
    else ++at;
  out[n] = 0;
}

// The text after "/C" in the tail; nullptr when the tail is not /C's.
const char* SlashC(const uint8_t* tail, char* text) {
  const uint8_t len = tail[0] > 126 ? 126 : tail[0];
  std::memcpy(text, tail + 1, len);
  text[len] = 0;
  if (char* cr = std::strchr(text, '\r')) *cr = 0;
  const char* at = text;
  while (Blank(*at)) ++at;
  if (at[0] != '/' || UpperAscii(at[1]) != 'C') return nullptr;
  return at + 2;
}

void ParseLine(const char* at, Line* line) {
  while (Blank(*at)) ++at;
  Word(at, line->command, true);
  while (*at) {
    if (*at == '|') line->pipe = true;
    if (*at != '<' && *at != '>') {
      if (line->rest_len + 1 < kText) line->rest[line->rest_len++] = *at;
      ++at;
      continue;
    }
    const bool in = *at == '<';
    char* file = in ? line->in : line->out;
    (in ? line->has_in : line->has_out) = true;
    if (!in) line->append = at[1] == '>';
    at += !in && line->append ? 2 : 1;
    while (Blank(*at)) ++at;
    Word(at, file, false);
  }
  line->rest[line->rest_len] = 0;
}

bool IsInternal(const char* command) {
  if (DriveInName(command) >= 0 && !command[2]) return true;  // a change of drive
  for (const char* name : kInternal)
    if (EqualNoCase(command, name)) return true;
  return false;
}

// The value of the environment's variable `name` at seg, or "".
void Variable(Memory& m, uint16_t seg, const char* name, char* out, size_t room) {
  const size_t len = std::strlen(name);
  out[0] = 0;
  uint32_t i = 0;
  while (i < kMaxEnvironment) {
    char entry[kText * 2];
    size_t n = 0;
    for (const uint8_t* b; i < kMaxEnvironment; ++i) {
      b = m.At(uint16_t(seg + i / 16), uint16_t(i % 16), 1);
      if (!b || *b == 0) break;
      if (n + 1 < sizeof entry) entry[n++] = char(*b);
    }
    entry[n] = 0;
    ++i;
    if (n == 0) return;
    if (std::strncmp(entry, name, len) == 0 && entry[len] == '=') {
      std::strncpy(out, entry + len + 1, room - 1);
      out[room - 1] = 0;
      return;
    }
  }
}

enum class Found : uint8_t { kNone, kProgram, kBatch };

// dir + name + ext as a file of its drive (not a directory).
Found TryName(DosState& s, const char* dir, const char* name, const char* ext, uint8_t* n,
              DosPath* path) {
  char text[kText * 6];
  const size_t d = std::strlen(dir);
  const bool join = d && dir[d - 1] != '\\' && !IsDriveAlone(dir, d);
  std::snprintf(text, sizeof text, "%s%s%s%s", dir, join ? "\\" : "", name, ext);
  DeviceName device;
  uint16_t error;
  if (!TextOnDrive(s, text, NameUse::kOpen, n, path, &device, &error) ||
      device != DeviceName::kNone)
    return Found::kNone;
  DriveSpan span;
  DosError e;
  FileId file;
  Drive& drive = UseDrive(s, *n);
  if (drive.IsDirectory(*path, &e) || !drive.Open(*path, 0, &file, &e)) return Found::kNone;
  drive.Close(file, &e);
  const char* dot = std::strrchr(path->file(), '.');
  return dot && EqualNoCase(dot, ".BAT") ? Found::kBatch : Found::kProgram;
}

// The command as COMMAND.COM looks for it: a name with an extension as
// given, else as .COM, .EXE, then .BAT; in the current directory, then in
// each of PATH's in order, unless the name has a path of its own.
Found Search(DosState& s, Memory& m, uint16_t env, const char* command, uint8_t* drive,
             DosPath* path) {
  static const char* const kExtensions[] = {".COM", ".EXE", ".BAT"};
  const char* base = std::strrchr(command, '\\');
  base = base ? base + 1 : (DriveInName(command) >= 0 ? command + 2 : command);
  const bool own_path = base != command;
  const bool extension = std::strchr(base, '.') != nullptr;
  const int tries = extension ? 1 : 3;
  char dirs[kText * 4] = "";
  if (!own_path) Variable(m, env, "PATH", dirs, sizeof dirs);
  char dir[sizeof dirs] = "";  // the current directory first
  for (const char* next = dirs;;) {
    for (int i = 0; i < tries; ++i) {
      const Found f = TryName(s, dir, command, extension ? "" : kExtensions[i], drive, path);
      if (f != Found::kNone) return f;
    }
    if (!*next) return Found::kNone;
    const char* semi = std::strchr(next, ';');
    const size_t n = semi ? size_t(semi - next) : std::strlen(next);
    std::memcpy(dir, next, n);
    dir[n] = 0;
    next = semi ? semi + 1 : next + n;
  }
}

// The redirection's file opened as 3Dh/3Ch open it, put on the child's
// handle 0 or 1 in place of its copy of its parent's; false when refused.
bool Redirect(DosState& s, const Regs& r, const char* name, Redirection how) {
  uint8_t drive;
  DosPath path;
  DeviceName device;
  uint16_t error;
  if (!*name || !TextOnDrive(s, name, how == Redirection::kOut ? NameUse::kCreate : NameUse::kOpen,
                             &drive, &path, &device, &error))
    return false;
  Regs q = r;
  q.ax = how == Redirection::kIn ? 0x3D00 : 0x3D01;
  q.cx = 0;
  Outcome o = Outcome::kDone;
  if (how == Redirection::kAppend && device == DeviceName::kNone && IsWriteProtected(s, drive))
    return false;
  if (how != Redirection::kOut) o = OpenNamed(s, q, drive, path, device);
  if (how == Redirection::kOut ||
      (how == Redirection::kAppend && (q.flags & kCarryFlag) && q.ax == dos_error::kFileNotFound)) {
    q.ax = 0x3C00;
    ClearCarry(q);
    o = CreateNamed(s, q, drive, path, device);
  }
  if (o != Outcome::kDone || (q.flags & kCarryFlag)) return false;
  const int slot = q.ax, target = how == Redirection::kIn ? 0 : 1;
  DriveSpan span;
  DosError e;
  Handle& h = s.handles[slot];
  uint32_t end;
  if (how == Redirection::kAppend && h.kind == HandleKind::kFile)
    FileDrive(s, h).Seek(h.id, 2, 0, &end, &e);
  if (slot == target) return true;
  const Handle old = s.handles[target];
  s.handles[target] = h;
  h = Handle{};
  if (old.kind == HandleKind::kFile) FileDrive(s, old).Close(old.id, &e);
  return true;
}

// The line not run: 4Dh's code 1, carry clear, and the note that says why.
bool NotRun(DosState& s, Regs& r, CommandNote::Kind kind, const char* what, Outcome* outcome) {
  s.command_note.kind = kind;
  std::snprintf(s.command_note.what, sizeof s.command_note.what, "%s", what);
  s.exec.return_code = 1;
  ClearCarry(r);
  *outcome = Outcome::kDone;
  return true;
}

}  // namespace

bool CommandLine(DosState& s, Regs& r, Memory& m, const uint8_t* tail, uint16_t environment,
                 Outcome* outcome) {
  char text[kText];
  const char* at = SlashC(tail, text);
  if (!at) return false;
  Line line;
  ParseLine(at, &line);
  using Kind = CommandNote::Kind;
  if (!line.command[0]) {  // nothing to run: COMMAND.COM ends with 0
    s.exec.return_code = 0;
    *outcome = Done(r);
    return true;
  }
  if (line.pipe) return NotRun(s, r, Kind::kPipe, line.command, outcome);
  if (IsInternal(line.command)) return NotRun(s, r, Kind::kInternal, line.command, outcome);
  const uint16_t env = EnvironmentToCopy(s, m, environment);
  uint8_t drive;
  DosPath path;
  switch (Search(s, m, env, line.command, &drive, &path)) {
    case Found::kNone: return NotRun(s, r, Kind::kNotFound, line.command, outcome);
    case Found::kBatch: return NotRun(s, r, Kind::kBatch, line.command, outcome);
    case Found::kProgram: break;
  }
  uint8_t child_tail[kText];
  child_tail[0] = uint8_t(line.rest_len);
  std::memcpy(child_tail + 1, line.rest, line.rest_len);
  child_tail[line.rest_len + 1] = '\r';
  *outcome = ExecChild(s, r, m, drive, path, child_tail, environment);
  if (*outcome != Outcome::kExec) return true;
  const Regs child = r;
  const bool in = !line.has_in || Redirect(s, child, line.in, Redirection::kIn);
  const bool out = !in || !line.has_out ||
                   Redirect(s, child, line.out,
                            line.append ? Redirection::kAppend : Redirection::kOut);
  if (in && out) return true;
  NotRun(s, r, Kind::kRedirection, in ? line.out : line.in, outcome);
  *outcome = EndProgram(s, r, m, 1, EndKind::kNormal);
  return true;
}

}  // namespace hostdos::internal

#include "options.h"

#include <cstring>

namespace dosrun {

const char kUsage[] =
    "usage: dosrun [OPTIONS] PROGRAM [ARGS...]\n"
    "Runs the real-mode DOS program PROGRAM (MZ image, or COM image when the\n"
    "file does not start with \"MZ\") in the current directory, with unicorn\n"
    "as the CPU and hostdos as the DOS. ARGS form the command tail at PSP:80h.\n"
    "The program's handles 0, 1, 2 are dosrun's stdin, stdout, stderr; dosrun's\n"
    "own messages go to stderr.\n"
    "\n"
    "The machine: 1 MiB, RAM up to A0000h (conventional memory; the MZ minimum\n"
    "allocation must fit), A0000h-FDFFFh reads as FFh, FE000h-FFFFFh is the ROM\n"
    "window; writes above A0000h are ignored. Code that runs past offset FFFFh\n"
    "goes on at offset 0000h of its segment, as on an 8086 (an instruction with\n"
    "bytes on both sides of that end is a fault). INT 21h goes to hostdos through\n"
    "DOS's own stub; INT 20h ends the program; INT 23h and INT 24h are issued on\n"
    "the program's stack as DOS does. Any other interrupt that the program has\n"
    "not taken over itself is a fault.\n"
    "\n"
    "Options:\n"
    "  --disk IMAGE           drive C: is the FAT12 or FAT16 volume in IMAGE (a\n"
    "                         plain volume image, or an MBR with one FAT\n"
    "                         partition), its root directory the current\n"
    "                         directory; an IMAGE without write permission is\n"
    "                         a write-protected disk. Default: drive C: is the\n"
    "                         current directory of the host\n"
    "  --write-protect        every write or create is critical error 00h\n"
    "  --critical SVC=CODE    service SVC meets critical error CODE on every\n"
    "                         call (hex, optional h suffix: --critical 11h=02h);\n"
    "                         may be repeated\n"
    "  --rom FILE             the 8,192 bytes of FILE at FE00:0000; default: the\n"
    "                         host's ROM window from /dev/mem, or FFh bytes\n"
    "  --check-vectors        at exit, report every interrupt vector left changed\n"
    "                         and exit with 124\n"
    "  --count-instructions   at exit print \"dosrun: N instructions\" on stderr\n"
    "  --trace                each INT 21h on stderr as one line,\n"
    "                         \"dosrun: 21h/AH HOW CS:IP REGISTERS -> RESULT\":\n"
    "                         HOW is int (an INT 21h instruction), vector (a jump\n"
    "                         to the target of the vector at 0000:0084, e.g.\n"
    "                         PUSHF and a far call), restart (after INT 23h) or\n"
    "                         retry (INT 24h answered retry); CS:IP the caller's\n"
    "                         return address; RESULT the registers with CF and\n"
    "                         ZF, or break (INT 23h issued), critical NNh (INT 24h\n"
    "                         issued), exit N\n"
    "  --break-at SVC         Ctrl-C pressed just before the first call of service\n"
    "                         SVC (hex, e.g. 3Fh): DOS acts on it there, or at\n"
    "                         the next call at which DOS looks for Ctrl-C\n"
    "  --cpu 8086|286         PUSHF stores FLAGS bits 12-15 as that processor\n"
    "                         does (8086: all set, 286: all clear); default:\n"
    "                         a 386\n"
    "  --help                 this text\n"
    "\n"
    "Exit codes:\n"
    "  the program's own (4Ch AL; INT 20h gives 0; 255 after Ctrl-Break with\n"
    "  RETF and carry from INT 23h, or abort at a critical error)\n"
    "  124 --check-vectors found a changed vector\n"
    "  125 the machine stopped on a fault: an instruction it cannot execute, a\n"
    "      jump or access outside memory, an interrupt nobody serves (the\n"
    "      message names CS:IP; for a bad memory access, the start of the\n"
    "      straight run of code that made it); also when the CPU emulator dies\n"
    "      on an instruction (a crash signal: the message names the last block\n"
    "      of code from F000h on that ran, or the start of the run of code) or\n"
    "      cannot start at all (e.g. under ulimit -v)\n"
    "  126 the program file cannot be loaded (not a regular file, truncated or\n"
    "      inconsistent MZ header, relocation outside the image, image too large)\n"
    "  127 the program file is missing\n"
    "  2   bad options, a --rom that is not a regular file of 8,192 bytes, or\n"
    "      an IMAGE that is no FAT12/FAT16 volume, is missing or is locked by\n"
    "      another program (one line says what is wrong; the image is not\n"
    "      changed)\n"
    "Ctrl-C ends the program as DOS does (INT 23h), at a DOS call; with no\n"
    "handler of its own, dosrun ends by SIGINT. A second Ctrl-C while the\n"
    "first still waits for a DOS call ends dosrun by SIGINT (130 in the shell)\n"
    "with a one-line note.\n";

namespace {

// Hex byte with an optional h suffix: "11h", "2", "0Ch".
bool ParseHexByte(const std::string& text, uint8_t* value) {
  std::string digits = text;
  if (!digits.empty() && (digits.back() == 'h' || digits.back() == 'H')) digits.pop_back();
  if (digits.empty() || digits.size() > 2) return false;
  unsigned v = 0;
  for (char c : digits) {
    v *= 16;
    if (c >= '0' && c <= '9') v += c - '0';
    else if (c >= 'a' && c <= 'f') v += c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v += c - 'A' + 10;
    else return false;
  }
  *value = uint8_t(v);
  return true;
}

bool ParseCritical(const std::string& text, Options* options) {
  size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  uint8_t service, code;
  if (!ParseHexByte(text.substr(0, eq), &service) ||
      !ParseHexByte(text.substr(eq + 1), &code))
    return false;
  options->critical[service] = code;
  return true;
}

// The options that take no value and only switch something on.
bool Options::*Flag(const std::string& name) {
  static const struct {
    const char* name;
    bool Options::*member;
  } kFlags[] = {
      {"--write-protect", &Options::write_protect},
      {"--check-vectors", &Options::check_vectors},
      {"--count-instructions", &Options::count_instructions},
      {"--trace", &Options::trace},
  };
  for (const auto& f : kFlags)
    if (name == f.name) return f.member;
  return nullptr;
}

bool TakesValue(const std::string& name) {
  for (const char* n : {"--break-at", "--critical", "--disk", "--cpu", "--rom"})
    if (name == n) return true;
  return false;
}

// Option `name` with its value (nullptr: none was given).
bool SetValue(const std::string& name, const std::string* given, Options* options,
              std::string* error) {
  std::string value = given ? *given : "";
  uint8_t service;
  if (name == "--break-at") {
    if (!given || !ParseHexByte(value, &service)) {
      *error = "--break-at needs a SERVICE in hex, e.g. 3Fh";
      return false;
    }
    options->break_at = service;
  } else if (name == "--critical") {
    if (!given) *error = "--critical needs SERVICE=CODE";
    else if (!ParseCritical(value, options))
      *error = "--critical " + value + ": expected SERVICE=CODE in hex, e.g. 11h=02h";
    else return true;
    return false;
  } else if (name == "--disk") {
    if (value.empty()) { *error = "--disk needs an IMAGE"; return false; }
    options->disk = value;
  } else if (name == "--cpu") {
    if (value != "8086" && value != "286") { *error = "--cpu needs 8086 or 286"; return false; }
    options->cpu = value == "8086" ? Cpu::k8086 : Cpu::k286;
  } else if (name == "--rom") {
    if (value.empty()) { *error = "--rom needs a FILE"; return false; }
    options->rom = value;
  }
  return true;
}

}  // namespace

Parsed ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") { ++i; break; }
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) break;
    std::string name = arg, value;
    bool has_value = false;
    size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    auto take_value = [&]() {
      if (has_value) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    auto no_value = [&]() {
      if (has_value) *error = "option " + name + " takes no value";
      return !has_value;
    };
    if (bool Options::*flag = Flag(name)) {
      if (!no_value()) return Parsed::kError;
      options->*flag = true;
    } else if (name == "--help") {
      if (!no_value()) return Parsed::kError;
      return Parsed::kHelp;
    } else if (TakesValue(name)) {
      bool given = take_value();
      if (!SetValue(name, given ? &value : nullptr, options, error)) return Parsed::kError;
    } else {
      *error = "unknown option " + name + " (see dosrun --help)";
      return Parsed::kError;
    }
  }
  if (i >= argc) {
    *error = "no PROGRAM given (see dosrun --help)";
    return Parsed::kError;
  }
  options->program = argv[i++];
  for (; i < argc; ++i) options->args.push_back(argv[i]);
  return Parsed::kRun;
}

}  // namespace dosrun

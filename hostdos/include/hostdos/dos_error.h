// DOS's error codes and INT 24h's critical-error codes: the one home of each
// number, for the services, the drives and dosrun alike.
#pragma once

#include <cstdint>

namespace hostdos {

// DOS error codes: AX with carry set after a handle service.
namespace dos_error {
constexpr uint8_t kInvalidFunction = 0x01;
constexpr uint8_t kFileNotFound = 0x02;
constexpr uint8_t kPathNotFound = 0x03;
constexpr uint8_t kTooManyOpenFiles = 0x04;  // no free handle
constexpr uint8_t kAccessDenied = 0x05;
constexpr uint8_t kInvalidHandle = 0x06;
constexpr uint8_t kArenaDestroyed = 0x07;  // a memory control block is broken
constexpr uint8_t kInsufficientMemory = 0x08;
constexpr uint8_t kInvalidBlock = 0x09;    // ES names no memory block
constexpr uint8_t kInvalidEnvironment = 0x0A;  // 4Bh: no end to the environment
constexpr uint8_t kInvalidFormat = 0x0B;   // 4Bh: no program image
constexpr uint8_t kInvalidAccess = 0x0C;
constexpr uint8_t kInvalidDrive = 0x0F;
constexpr uint8_t kCurrentDirectory = 0x10;  // the current directory cannot be removed
constexpr uint8_t kNotSameDevice = 0x11;
constexpr uint8_t kNoMoreFiles = 0x12;
// A critical error that can no longer go to INT 24h (the service had
// changed something) is reported plainly: this code + the critical code.
constexpr uint8_t kFirstCritical = 0x13;
constexpr uint8_t kWriteFault = 0x1D;      // kFirstCritical + critical_error::kWriteFault
constexpr uint8_t kGeneralFailure = 0x1F;  // kFirstCritical + critical_error::kGeneralFailure
constexpr uint8_t kFileExists = 0x50;
constexpr uint8_t kFailOnInt24 = 0x53;     // the INT 24h handler answered fail
}  // namespace dos_error

// Critical-error codes: what INT 24h gets in the low byte of DI.
namespace critical_error {
constexpr uint8_t kWriteProtect = 0x00;
constexpr uint8_t kUnknownUnit = 0x01;
constexpr uint8_t kNotReady = 0x02;
constexpr uint8_t kUnknownCommand = 0x03;
constexpr uint8_t kDataError = 0x04;
constexpr uint8_t kBadRequest = 0x05;
constexpr uint8_t kSeekError = 0x06;
constexpr uint8_t kUnknownMedium = 0x07;
constexpr uint8_t kSectorNotFound = 0x08;
constexpr uint8_t kOutOfPaper = 0x09;
constexpr uint8_t kWriteFault = 0x0A;
constexpr uint8_t kReadFault = 0x0B;
constexpr uint8_t kGeneralFailure = 0x0C;
}  // namespace critical_error

static_assert(dos_error::kWriteFault == dos_error::kFirstCritical + critical_error::kWriteFault);
static_assert(dos_error::kGeneralFailure ==
              dos_error::kFirstCritical + critical_error::kGeneralFailure);

// What a drive or a host call reports: a DOS error code, or (critical) a
// critical-error code for INT 24h.
struct DosError {
  bool critical;
  uint8_t code;
  bool write;  // for a critical error: met while writing

  static constexpr DosError Plain(uint8_t code) { return {false, code, false}; }
  static constexpr DosError Critical(uint8_t code, bool write) { return {true, code, write}; }

  // The code as a plain DOS error (for a critical error met too late for
  // INT 24h).
  constexpr uint8_t plain_code() const {
    return critical ? uint8_t(dos_error::kFirstCritical + code) : code;
  }
};

}  // namespace hostdos

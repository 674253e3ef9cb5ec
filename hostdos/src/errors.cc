// The errno -> DOS error / critical error table, in one place.
#include "errors.h"
#include "internal.h"

#include <cerrno>
#include <cstddef>

namespace hostdos::internal {
namespace {

// Critical-error codes (INT 24h, low byte of DI).
constexpr uint8_t kWriteProtect = 0x00;
constexpr uint8_t kNotReady = 0x02;
constexpr uint8_t kDataError = 0x04;
constexpr uint8_t kUnknownMedium = 0x07;
constexpr uint8_t kWriteFault = 0x0A;
constexpr uint8_t kReadFault = 0x0B;
constexpr uint8_t kGeneralFailure = 0x0C;

struct Row {
  int err;
  bool critical;
  uint8_t on_read;   // HostOp::kRead, kSearch
  uint8_t on_write;  // HostOp::kWrite, kCreate
  uint8_t on_other;  // HostOp::kOpen, kClose
};

// Where DOS reports a condition as a device error, the row is critical and
// the program's INT 24h handler decides. ENOSPC on a write never reaches this
// table: a full disk is a short count (handles.cc). On a create it is a
// directory with no room for another entry.
constexpr Row kTable[] = {
    {ENOENT, false, kErrFileNotFound, kErrFileNotFound, kErrFileNotFound},
    {ENOTDIR, false, kErrPathNotFound, kErrPathNotFound, kErrPathNotFound},
    {ENAMETOOLONG, false, kErrPathNotFound, kErrPathNotFound, kErrPathNotFound},
    {EMFILE, false, kErrNoHandle, kErrNoHandle, kErrNoHandle},
    {ENFILE, false, kErrNoHandle, kErrNoHandle, kErrNoHandle},
    {EACCES, false, kErrAccessDenied, kErrAccessDenied, kErrAccessDenied},
    {EPERM, false, kErrAccessDenied, kErrAccessDenied, kErrAccessDenied},
    {EISDIR, false, kErrAccessDenied, kErrAccessDenied, kErrAccessDenied},
    {ELOOP, false, kErrAccessDenied, kErrAccessDenied, kErrAccessDenied},  // O_NOFOLLOW
    {EEXIST, false, kErrAccessDenied, kErrAccessDenied, kErrAccessDenied},
    {ETXTBSY, false, kErrAccessDenied, kErrAccessDenied, kErrAccessDenied},
    {EBUSY, false, kErrAccessDenied, kErrAccessDenied, kErrAccessDenied},
    {EMLINK, false, kErrAccessDenied, kErrAccessDenied, kErrAccessDenied},
    {ENOSPC, false, kErrAccessDenied, kErrAccessDenied, kErrAccessDenied},
    {EDQUOT, false, kErrAccessDenied, kErrAccessDenied, kErrAccessDenied},
    {EFBIG, false, kErrAccessDenied, kErrAccessDenied, kErrAccessDenied},
    {EBADF, false, kErrInvalidHandle, kErrInvalidHandle, kErrInvalidHandle},
    {ENOMEM, false, kErrNoMemory, kErrNoMemory, kErrNoMemory},
    {EINVAL, false, kErrInvalidFunction, kErrInvalidFunction, kErrInvalidFunction},
    {EPIPE, false, kErrWriteFault, kErrWriteFault, kErrWriteFault},
    {ECONNRESET, false, kErrWriteFault, kErrWriteFault, kErrWriteFault},
    // Device errors: INT 24h.
    {EROFS, true, kWriteProtect, kWriteProtect, kWriteProtect},
    {EIO, true, kReadFault, kWriteFault, kGeneralFailure},
    {ENXIO, true, kNotReady, kNotReady, kNotReady},
    {ENODEV, true, kNotReady, kNotReady, kNotReady},
    {ENOMEDIUM, true, kNotReady, kNotReady, kNotReady},
    {ENOTCONN, true, kNotReady, kNotReady, kNotReady},
    {ETIMEDOUT, true, kNotReady, kNotReady, kNotReady},
    {EMEDIUMTYPE, true, kUnknownMedium, kUnknownMedium, kUnknownMedium},
    {EBADMSG, true, kDataError, kDataError, kDataError},
    {EUCLEAN, true, kDataError, kDataError, kDataError},
    {ESTALE, true, kGeneralFailure, kGeneralFailure, kGeneralFailure},
};

}  // namespace

DosError MapErrno(int err, HostOp op) {
  const bool writing = op == HostOp::kWrite || op == HostOp::kCreate;
  for (const Row& row : kTable) {
    if (row.err != err) continue;
    uint8_t code = row.on_other;
    if (op == HostOp::kRead || op == HostOp::kSearch) code = row.on_read;
    if (writing) code = row.on_write;
    return {row.critical, code, row.critical && (writing || err == EROFS)};
  }
  return {false, kErrGeneralFailure, false};
}

uint8_t PlainCode(const DosError& error) {
  return error.critical ? uint8_t(0x13 + error.code) : error.code;
}

}  // namespace hostdos::internal

// The errno -> DOS error / critical error table, in one place.
#include "errors.h"

#include <cerrno>
#include <cstddef>

namespace hostdos::internal {
namespace {

namespace de = dos_error;
namespace ce = critical_error;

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
    {ENOENT, false, de::kFileNotFound, de::kFileNotFound, de::kFileNotFound},
    {ENOTDIR, false, de::kPathNotFound, de::kPathNotFound, de::kPathNotFound},
    {ENAMETOOLONG, false, de::kPathNotFound, de::kPathNotFound, de::kPathNotFound},
    {EMFILE, false, de::kTooManyOpenFiles, de::kTooManyOpenFiles, de::kTooManyOpenFiles},
    {ENFILE, false, de::kTooManyOpenFiles, de::kTooManyOpenFiles, de::kTooManyOpenFiles},
    {EACCES, false, de::kAccessDenied, de::kAccessDenied, de::kAccessDenied},
    {EPERM, false, de::kAccessDenied, de::kAccessDenied, de::kAccessDenied},
    {EISDIR, false, de::kAccessDenied, de::kAccessDenied, de::kAccessDenied},
    {ELOOP, false, de::kAccessDenied, de::kAccessDenied, de::kAccessDenied},  // O_NOFOLLOW
    {EEXIST, false, de::kAccessDenied, de::kAccessDenied, de::kAccessDenied},
    {ETXTBSY, false, de::kAccessDenied, de::kAccessDenied, de::kAccessDenied},
    {EBUSY, false, de::kAccessDenied, de::kAccessDenied, de::kAccessDenied},
    {EMLINK, false, de::kAccessDenied, de::kAccessDenied, de::kAccessDenied},
    {ENOSPC, false, de::kAccessDenied, de::kAccessDenied, de::kAccessDenied},
    {EDQUOT, false, de::kAccessDenied, de::kAccessDenied, de::kAccessDenied},
    {EFBIG, false, de::kAccessDenied, de::kAccessDenied, de::kAccessDenied},
    {EBADF, false, de::kInvalidHandle, de::kInvalidHandle, de::kInvalidHandle},
    {ENOMEM, false, de::kInsufficientMemory, de::kInsufficientMemory, de::kInsufficientMemory},
    {EINVAL, false, de::kInvalidFunction, de::kInvalidFunction, de::kInvalidFunction},
    {EPIPE, false, de::kWriteFault, de::kWriteFault, de::kWriteFault},
    {ECONNRESET, false, de::kWriteFault, de::kWriteFault, de::kWriteFault},
    // Device errors: INT 24h.
    {EROFS, true, ce::kWriteProtect, ce::kWriteProtect, ce::kWriteProtect},
    {EIO, true, ce::kReadFault, ce::kWriteFault, ce::kGeneralFailure},
    {ENXIO, true, ce::kNotReady, ce::kNotReady, ce::kNotReady},
    {ENODEV, true, ce::kNotReady, ce::kNotReady, ce::kNotReady},
    {ENOMEDIUM, true, ce::kNotReady, ce::kNotReady, ce::kNotReady},
    {ENOTCONN, true, ce::kNotReady, ce::kNotReady, ce::kNotReady},
    {ETIMEDOUT, true, ce::kNotReady, ce::kNotReady, ce::kNotReady},
    {EMEDIUMTYPE, true, ce::kUnknownMedium, ce::kUnknownMedium, ce::kUnknownMedium},
    {EBADMSG, true, ce::kDataError, ce::kDataError, ce::kDataError},
    {EUCLEAN, true, ce::kDataError, ce::kDataError, ce::kDataError},
    {ESTALE, true, ce::kGeneralFailure, ce::kGeneralFailure, ce::kGeneralFailure},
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
  return DosError::Plain(de::kGeneralFailure);
}

}  // namespace hostdos::internal

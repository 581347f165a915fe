/*
 * Maps errno values onto the platform's error numbers, several onto one; zero becomes
 * ERROR_SUCCESS and any unlisted value becomes ERROR_WRITE_FAULT.
 */
#include "platform/base/FileErrors.h"

#include <cerrno>

namespace kal::platform {

uint32_t ErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
#if defined(EDQUOT)
    case EDQUOT:
#endif
      return ERROR_DISK_FULL;
    default:
      return ERROR_WRITE_FAULT;
  }
}

}  // namespace kal::platform

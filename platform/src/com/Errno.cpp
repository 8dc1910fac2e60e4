/*
 * Folds errno values into a handful of HRESULT failure codes; several causes share one code, and
 * whatever is not listed, 0 included, becomes E_FAIL, so call it only after a failure.
 */
#include <cerrno>

#include "platform/com.h"

namespace lumora {

HRESULT HResultFromErrno(int error) noexcept {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return E_ACCESSDENIED;
        case ENOENT:
        case ENOTDIR:
            return HRESULT_ERROR_PATH_NOT_FOUND;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return HRESULT_ERROR_DISK_FULL;
        case ENAMETOOLONG:
            return HRESULT_ERROR_FILENAME_EXCED_RANGE;
        case ENOMEM:
            return E_OUTOFMEMORY;
        default:
            return E_FAIL;
    }
}

}  // namespace lumora

// POSIX backend: read-only file mapping with mmap. The mapping object keeps its own duplicate of
// the descriptor, so it outlives the file handle as on Windows; views are remembered with their
// length, which munmap needs and UnmapViewOfFile does not pass.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/file_status.h"
#include "platform/posix/handles.h"
#include "platform/posix/last_error.h"

namespace {

struct View {
    void *address;
    size_t length;
};

// Views start on multiples of Windows' allocation granularity, here as there.
constexpr uint64_t kViewAlignment = 65536;

std::mutex viewLock;
std::vector<View> views;

}  // namespace

HANDLE CreateFileMappingA(HANDLE handle, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maxSizeHigh,
                          DWORD maxSizeLow, LPCSTR name) {
    FileObject *file = AsFile(handle);
    if (file == nullptr) return nullptr;
    if (protect != PAGE_READONLY || name != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!file->canRead) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    struct stat record;
    if (DescriptorStatus(file->fd, &record) != 0) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    uint64_t fileSize = static_cast<uint64_t>(record.st_size);
    uint64_t size = (static_cast<uint64_t>(maxSizeHigh) << 32) | maxSizeLow;
    if (size == 0) {
        // Windows cannot map an empty file when the size comes from the file.
        if (fileSize == 0) {
            SetLastError(ERROR_FILE_INVALID);
            return nullptr;
        }
        size = fileSize;
    } else if (size > fileSize) {
        // A read-only mapping cannot grow the file.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    int fd = fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    MappingObject *mapping = new (std::nothrow) MappingObject;
    if (mapping == nullptr) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    mapping->kind = HandleKind::Mapping;
    mapping->fd = fd;
    file->heldElsewhere.store(true, std::memory_order_relaxed);
    mapping->size = size;
    SetLastError(ERROR_SUCCESS);
    return mapping;
}

LPVOID MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
    MappingObject *mapping = AsMapping(handle);
    if (mapping == nullptr) return nullptr;
    if (access != FILE_MAP_READ) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
    if (offset % kViewAlignment != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    if (offset >= mapping->size) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    uint64_t available = mapping->size - offset;
    if (bytes == 0) bytes = static_cast<SIZE_T>(available);
    if (bytes > available) {
        SetLastError(ERROR_ACCESS_DENIED);  // a view larger than the mapping is not granted
        return nullptr;
    }
    void *address = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, mapping->fd,
                         static_cast<off_t>(offset));
    if (address == MAP_FAILED) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(viewLock);
    views.push_back(View{address, bytes});
    return address;
}

BOOL UnmapViewOfFile(LPCVOID address) {
    size_t length = 0;
    {
        std::lock_guard<std::mutex> hold(viewLock);
        for (size_t i = 0; i < views.size(); i++) {
            if (views[i].address == address) {
                length = views[i].length;
                views[i] = views.back();
                views.pop_back();
                break;
            }
        }
    }
    if (length == 0) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    munmap(const_cast<void *>(address), length);
    return TRUE;
}

BOOL CloseMappingObject(MappingObject *mapping) {
    mapping->kind = HandleKind::Closed;
    close(mapping->fd);
    delete mapping;
    return TRUE;
}

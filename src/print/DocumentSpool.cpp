#include "print/DocumentSpool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// The rule for "long". The shop's machine rendered 5000 colour pages at 600 dpi in 947 s, about
// 0.19 s a page. A page is taken to need 2 s, ten times that, so that a slower or busier machine
// and heavier pages are covered, and a document streams only when its pages at that pace arrive
// within the scheduler's limit. With CUPS's default of 900 s, documents of up to 449 pages stream,
// so that a repair order of a few pages starts printing while it is rendered; longer ones reach
// the printer once rendered whole.
constexpr int kSecondsPerPage = 2;
// CUPS's own MultipleOperationTimeout, for a spooler that does not say what it gives.
constexpr int kDefaultLimitSeconds = 900;

// Free space is looked at before the first write and then every so many bytes: often enough that
// the reserve holds, rarely enough that looking costs nothing beside the writes.
constexpr uint64_t kRoomCheckBytes = uint64_t{64} << 20;

}  // namespace

bool SpoolRule::wanted(int pages, int limitSeconds) const
{
    if (folder.empty())
        return false;
    if (limitSeconds <= 0)
        limitSeconds = kDefaultLimitSeconds;
    return int64_t{pages} * kSecondsPerPage >= limitSeconds;
}

SpoolFile::SpoolFile(const std::string& folder, uint64_t reserveBytes)
    : m_folder(folder), m_reserveBytes(reserveBytes)
{
    // The agent's data folder above it is made as the agent makes its other folders; the spool
    // folder itself is the agent's alone.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ignored);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        fail("make the spool folder " + folder, error);
        return;
    }
    // Without a name the file needs no removal: the kernel frees it when the last descriptor
    // closes, however the agent ends.
    m_fd.reset(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    int error = errno;
    if (!m_fd && (error == EOPNOTSUPP || error == EISDIR || error == EINVAL)) {
        std::string path = folder + "/spool-XXXXXX";
        m_fd.reset(mkostemp(path.data(), O_CLOEXEC));
        error = errno;
        if (m_fd && unlink(path.c_str()) != 0) {
            error = errno;
            m_fd.reset();
            fail("unname the spool file " + path, error);
            return;
        }
    }
    if (!m_fd)
        fail("make a spool file in " + folder, error);
}

bool SpoolFile::fail(const std::string& action, int error)
{
    m_outOfRoom = m_outOfRoom || error == ENOSPC || error == EDQUOT || error == EFBIG;
    if (m_error.empty())
        m_error = "cannot " + action + ": " + std::strerror(error);
    return false;
}

bool SpoolFile::roomFor(size_t size)
{
    if (m_size + size < m_nextRoomCheck)
        return true;
    struct statvfs disk {};
    if (fstatvfs(m_fd.get(), &disk) != 0) {
        const int error = errno;
        return fail("read the free space of the file system of " + m_folder, error);
    }
    const uint64_t free = uint64_t{disk.f_bavail} * disk.f_frsize;
    if (free < m_reserveBytes + kRoomCheckBytes) {
        m_outOfRoom = true;
        m_error = "cannot write the spool file in " + m_folder + ": its file system has " +
                  std::to_string(free >> 20) + " MiB free after " + std::to_string(m_size >> 20) +
                  " MiB of the document, and keeps " + std::to_string(m_reserveBytes >> 20) +
                  " MiB free";
        return false;
    }
    m_nextRoomCheck = m_size + size + kRoomCheckBytes;
    return true;
}

bool SpoolFile::write(const void* data, size_t size)
{
    if (!ok() || !roomFor(size))
        return false;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(m_fd.get(), bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            return fail("write the spool file in " + m_folder, error);
        }
        bytes += n;
        size -= static_cast<size_t>(n);
        m_size += static_cast<uint64_t>(n);
    }
    return true;
}

bool SpoolFile::readBack(size_t pieceBytes, const std::function<bool(const char*, size_t)>& take)
{
    if (!ok())
        return false;
    std::vector<char> piece(pieceBytes);
    for (uint64_t offset = 0; offset < m_size;) {
        const ssize_t n = pread(m_fd.get(), piece.data(), piece.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            return fail("read back the spool file in " + m_folder, error);
        }
        if (!take(piece.data(), static_cast<size_t>(n)))
            return false;
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

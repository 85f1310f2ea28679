// Rendering a long document whole before its job is made. The scheduler gives a job from its
// creation to the end of its document a limited time (CUPS: MultipleOperationTimeout, 900 s by
// default), counted while the document still streams in, and aborts the job past it: a document
// rendered as it is sent may take longer than that. Such a document goes to a spool file first,
// and its job is made, and sent the file, once the file is whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "util/UniqueFd.h"

// When a document is spooled, and where.
struct SpoolRule {
    // The agent's private spool folder; empty: no document is spooled, every one streams into its
    // job as it is rendered.
    std::string folder;
    // Free space a spool leaves on its file system: the scheduler's copy of the document, the
    // agent's records and the system need room too.
    uint64_t reserveBytes = uint64_t{256} << 20;

    // Whether a document of pages pages is rendered whole before its job is made, for a spooler
    // that gives a job's document limitSeconds to arrive (0 or less: it does not say).
    bool wanted(int pages, int limitSeconds) const;
};

// One document's spool file: without a name in the spool folder (or with one for an instant only,
// where the file system cannot make a nameless file), readable by the agent alone (0600), and gone
// with its owner, whatever ends it: the object's end, a stop, or the agent's death. Not shared
// between threads.
class SpoolFile {
public:
    // A new, empty spool file in folder, which is made (0700) when missing; see ok().
    SpoolFile(const std::string& folder, uint64_t reserveBytes);
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    // The file is there and whole so far; otherwise error() says why.
    bool ok() const { return m_fd && m_error.empty(); }
    // Appends size bytes. false, with the file no longer ok(), when the file system refuses them
    // or would be left with less than the reserve free.
    bool write(const void* data, size_t size);
    // Hands the file from its start to take, in pieces of at most pieceBytes, until its end or
    // until take returns false. true when every byte was taken; false on a read error (error()
    // says) or when take stopped.
    bool readBack(size_t pieceBytes, const std::function<bool(const char*, size_t)>& take);

    uint64_t size() const { return m_size; }
    // The file failed for want of room: its file system is full, or at its reserve.
    bool outOfRoom() const { return m_outOfRoom; }
    // What failed, naming the folder and the reason; empty while ok().
    const std::string& error() const { return m_error; }

private:
    bool fail(const std::string& action, int error);
    bool roomFor(size_t size);

    const std::string m_folder;
    const uint64_t m_reserveBytes;
    UniqueFd m_fd;
    uint64_t m_size = 0;
    uint64_t m_nextRoomCheck = 0;
    bool m_outOfRoom = false;
    std::string m_error;
};

/*
 * Collects appended bytes into blocks in memory and writes them at their file positions from a
 * thread of its own. Append extends m_current while positions run on, and moves it to m_full when
 * it is full or the position jumps; WriterMain takes blocks from m_full in order and writes them
 * with the lock released. m_queuedBytes counts what was accepted and is not yet written. A failure
 * from either side sticks in m_failure, ends the writing and is reported once. Open and Close must
 * not overlap each other.
 */
#include "block_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/threads.h"
#include "recording_common.h"

namespace lumora::recording {

BlockFileWriter::BlockFileWriter() = default;

BlockFileWriter::~BlockFileWriter() {
    Close();
}

HRESULT BlockFileWriter::Open(const std::string& path, Options options, FailureFn onFailure) {
    Close();
    if (path.empty()) return E_INVALIDARG;
    if (!options.writeAt)
        options.writeAt = [](int fd, const void* d, size_t n, off_t o) {
            return ::pwrite(fd, d, n, o);
        };
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return HResultFromErrno(errno);
    m_options = std::move(options);
    m_onFailure = std::move(onFailure);
    {
        std::lock_guard lock(m_lock);
        m_fd = fd;
        m_full.clear();
        m_current = Block{};
        m_appendAt = 0;
        m_queuedBytes = 0;
        m_flushNow = false;
        m_closing = false;
        m_failure = S_OK;
        m_reported = false;
    }
    const HRESULT hr = lumora::StartThread(m_writer, [this] { WriterMain(); });
    if (FAILED(hr)) {
        ::close(m_fd);
        m_fd = -1;
    }
    return hr;
}

HRESULT BlockFileWriter::Append(const uint8_t* data, size_t size, int64_t position) {
    if (size == 0) return S_OK;
    if (!data) return E_POINTER;
    bool wake = false;
    {
        std::lock_guard lock(m_lock);
        if (m_fd < 0 || m_closing) return VFW_E_WRONG_STATE;
        if (FAILED(m_failure)) return m_failure;
        // Where the next byte of the current block belongs. With 500 bytes at offset 1000 that is
        // 1500: data for 1500 joins the block, data for 0 closes it and starts another.
        const int64_t next = m_current.offset + static_cast<int64_t>(m_current.bytes.size());
        if (position < 0) position = m_appendAt;
        // The sum includes the block being written, whose bytes are subtracted only afterwards.
        // Data that would break the limit is not kept.
        if (m_queuedBytes + size > m_options.maxQueuedBytes) {
            // The disk is far behind: that counts as a failed write.
            m_failure = kWriteFault;
            wake = true;
        } else {
            try {
                if (position != next && !m_current.bytes.empty()) {
                    m_full.push_back(std::move(m_current));
                    m_current = Block{};
                    wake = true;
                }
                if (m_current.bytes.empty()) {
                    m_current.offset = position;
                    m_current.bytes.reserve(m_options.blockBytes);
                    m_currentSince = std::chrono::steady_clock::now();
                    wake = true;  // the writer times the new block from now
                }
                m_current.bytes.insert(m_current.bytes.end(), data, data + size);
            } catch (const std::bad_alloc&) {
                m_failure = E_OUTOFMEMORY;
            }
            m_queuedBytes += size;
            m_appendAt = position + static_cast<int64_t>(size);
            // Data is not split between blocks: with blockBytes at 100, 90 bytes plus 30 make one
            // block of 120.
            if (m_current.bytes.size() >= m_options.blockBytes) {
                m_full.push_back(std::move(m_current));
                m_current = Block{};
                wake = true;
            }
        }
        if (wake) m_wake.notify_one();
        return m_failure;
    }
}

void BlockFileWriter::Flush() {
    {
        std::lock_guard lock(m_lock);
        m_flushNow = true;
    }
    m_wake.notify_one();
}

HRESULT BlockFileWriter::WriteBlock(const Block& block) {
    size_t done = 0;
    // A call may write less than asked: if 400 of 1000 bytes at offset 5000 are written, the next
    // call sends 600 to 5400.
    while (done < block.bytes.size()) {
        const ssize_t n =
            m_options.writeAt(m_fd, block.bytes.data() + done, block.bytes.size() - done,
                              static_cast<off_t>(block.offset + static_cast<int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return HResultFromErrno(errno);
        }
        // Counted as a full disk, since repeating a write that makes no progress could loop for
        // ever.
        if (n == 0) return kDiskFull;
        done += static_cast<size_t>(n);
    }
    return S_OK;
}

void BlockFileWriter::WriterMain() {
    std::unique_lock lock(m_lock);
    for (;;) {
        const auto ready = [&] {
            return m_closing || m_flushNow || !m_full.empty() || FAILED(m_failure);
        };
        const auto due = m_currentSince + m_options.flushInterval;
        if (m_current.bytes.empty())
            m_wake.wait(lock, [&] { return ready() || !m_current.bytes.empty(); });
        else
            m_wake.wait_until(lock, due, ready);
        // A partial block goes out when it is old enough, on request, and at the end.
        if (!m_current.bytes.empty() &&
            (m_closing || m_flushNow || std::chrono::steady_clock::now() >= due)) {
            m_full.push_back(std::move(m_current));
            m_current = Block{};
        }
        m_flushNow = false;
        // Full blocks still queued are thrown away. The lock is released for the callback, so
        // Append can return the failure meanwhile. The thread then waits for Close.
        if (FAILED(m_failure)) {
            m_full.clear();
            m_queuedBytes = 0;
            const HRESULT failure = m_failure;
            if (!m_reported && m_onFailure) {
                m_reported = true;
                lock.unlock();
                m_onFailure(failure);
                lock.lock();
            }
            if (m_closing) return;
            m_wake.wait(lock, [&] { return m_closing; });
            return;
        }
        if (m_full.empty()) {
            // Closing ends the thread only when no block is left, so accepted data is written
            // first unless a write fails.
            if (m_closing) return;
            continue;
        }
        Block block = std::move(m_full.front());
        m_full.pop_front();
        lock.unlock();
        const HRESULT hr = WriteBlock(block);
        lock.lock();
        m_queuedBytes -= block.bytes.size();
        if (FAILED(hr) && SUCCEEDED(m_failure)) m_failure = hr;
    }
}

HRESULT BlockFileWriter::Close() {
    // A second Close finds neither thread nor file and returns S_OK, even if the first returned a
    // failure.
    if (!m_writer.joinable() && m_fd < 0) return S_OK;
    {
        std::lock_guard lock(m_lock);
        m_closing = true;
    }
    m_wake.notify_one();
    if (m_writer.joinable()) m_writer.join();
    HRESULT hr;
    {
        std::lock_guard lock(m_lock);
        hr = m_failure;
    }
    if (m_fd >= 0) {
        // EINVAL and EROFS mean that the target does not support syncing, as with some device
        // files, and do not count as lost data.
        if (SUCCEEDED(hr) && ::fdatasync(m_fd) != 0 && errno != EINVAL && errno != EROFS)
            hr = HResultFromErrno(errno);
        // Closes the descriptor after a failure as well. Linux releases it even when close reports
        // EINTR, so there is no second try.
        if (::close(m_fd) != 0 && SUCCEEDED(hr) && errno != EINTR) hr = HResultFromErrno(errno);
        std::lock_guard lock(m_lock);
        m_fd = -1;
    }
    // A failure that only the final sync found is reported here.
    if (FAILED(hr) && !m_reported && m_onFailure) m_onFailure(hr);
    m_reported = true;
    return hr;
}

}  // namespace lumora::recording

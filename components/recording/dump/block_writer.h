// The file writing of "Dump": bytes are gathered into large blocks and
// written by a thread of its own, so no caller ever waits for the disk. A
// block goes out when it is full or kFlushInterval after its first byte came,
// so a program that is killed loses at most that much of its stream. Close
// writes what is left and syncs the file to the disk.
//
// The first failed write (disk full, the device gone) ends the writing: the
// failure callback runs once on the writer thread, later appends fail with
// the same result, and the file keeps what was written before.
//
// The write call is injectable (WriteAt) so the tests can fail it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com.h"

namespace lumora::recording {

// More than Options::maxQueuedBytes waiting for the disk.
inline constexpr HRESULT kWriteFault = MakeHr(0x8007001D);

class BlockFileWriter {
  public:
    // pwrite(2): bytes written, or -1 with errno set.
    using WriteAt = std::function<ssize_t(int fd, const void* data, size_t size, off_t offset)>;
    using FailureFn = std::function<void(HRESULT)>;

    struct Options {
        size_t blockBytes = 512 * 1024;
        size_t maxQueuedBytes = 64 * 1024 * 1024;
        std::chrono::milliseconds flushInterval{250};
        WriteAt writeAt;  // empty: pwrite
    };

    BlockFileWriter();
    ~BlockFileWriter();
    BlockFileWriter(const BlockFileWriter&) = delete;
    BlockFileWriter& operator=(const BlockFileWriter&) = delete;

    // Creates (or empties) the file and starts the writer thread.
    HRESULT Open(const std::string& path, Options options, FailureFn onFailure);
    // Queues `size` bytes for `position` in the file (-1: after the last
    // byte queued). Never waits for the disk.
    HRESULT Append(const uint8_t* data, size_t size, int64_t position);
    // Asks for everything queued to be written now.
    void Flush();
    // Writes what is queued, syncs and closes; the first failure of the
    // whole run, or S_OK.
    HRESULT Close();
    bool IsOpen() const { return m_fd >= 0; }

  private:
    struct Block {
        int64_t offset = 0;
        std::vector<uint8_t> bytes;
    };
    void WriterMain();
    HRESULT WriteBlock(const Block& block);

    Options m_options;
    FailureFn m_onFailure;
    int m_fd = -1;

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Block> m_full;  // waiting for the writer
    Block m_current;           // being filled
    std::chrono::steady_clock::time_point m_currentSince;
    int64_t m_appendAt = 0;  // where bytes without a position go
    size_t m_queuedBytes = 0;
    bool m_flushNow = false;
    bool m_closing = false;
    HRESULT m_failure = S_OK;
    bool m_reported = false;  // the failure callback ran
    std::thread m_writer;
};

}  // namespace lumora::recording

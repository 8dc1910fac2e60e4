// A PipeWire consumer of the virtual camera for the tests and the benchmark:
// GStreamer's pipewiresrc on the node by its name, caps fixed to one format,
// each frame written to a pipe that a thread of ours reads. It can stop
// reading (the pipe fills and pipewiresrc holds its buffers) or be frozen
// whole (SIGSTOP), as a consumer that stops or pauses does.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads.h"

extern char** environ;

namespace videosend_test {

// The output of a command (stdout), empty when it cannot run.
inline std::string CommandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// The pw-dump objects (as text) whose node.name is `name`.
inline std::vector<std::string> NodesNamed(const std::string& name) {
    const std::string dump = CommandOutput("pw-dump 2>/dev/null");
    std::vector<std::string> found;
    // pw-dump prints an array of objects, each opening on a line of its own.
    const std::string open = "\n  {\n";
    size_t at = dump.find(open);
    while (at != std::string::npos) {
        const size_t next = dump.find(open, at + open.size());
        const std::string object = dump.substr(at, next == std::string::npos ? next : next - at);
        if (object.find("\"node.name\": \"" + name + "\"") != std::string::npos)
            found.push_back(object);
        at = next;
    }
    return found;
}

// Waits (up to `limit`) until the node named `name` is there (or gone): a
// consumer that asks for a target that does not exist yet is not linked to
// it later.
inline bool WaitForNode(const std::string& name, std::chrono::milliseconds limit,
                        bool there = true) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (NodesNamed(name).empty() == there) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

class Consumer {
  public:
    // `format` a GStreamer video format (YUY2, BGRx, RGB); `frame_bytes` the
    // size of one of its frames.
    Consumer(const std::string& node, const std::string& format, size_t frame_bytes,
             const std::string& log_path)
        : frame_bytes_(frame_bytes), log_path_(log_path) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        // Above 3, so that the dup2 to 3 makes a new descriptor without close-on-exec.
        const int high = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
        close(fds[1]);
        fds[1] = high;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> args = {"gst-launch-1.0",
                                         "-v",
                                         "pipewiresrc",
                                         "target-object=" + node,
                                         "!",
                                         "video/x-raw,format=" + format,
                                         "!",
                                         "fdsink",
                                         "fd=3",
                                         "sync=false"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "gst-launch-1.0", &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        fd_ = fds[0];
        if (pid_ > 0 && FAILED(lumora::StartThread(reader_, [this] { Read(); }))) {
            close(fd_);
            fd_ = -1;
        }
    }

    ~Consumer() {
        if (pid_ > 0) {
            kill(pid_, SIGCONT);
            kill(pid_, SIGTERM);
        }
        Resume();
        if (reader_.joinable()) reader_.join();  // the pipe ends with the process
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        if (fd_ >= 0) close(fd_);
    }

    bool Started() const { return pid_ > 0 && reader_.joinable(); }

    // Waits until `count` frames in all came, up to `limit`.
    bool WaitFrames(uint64_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, limit, [&] { return frames_ >= count || ended_; }) &&
               frames_ >= count;
    }

    // Waits until a frame that `match` takes came, up to `limit`.
    template <class Match>
    bool WaitFor(Match match, std::chrono::milliseconds limit) {
        std::unique_lock lock(lock_);
        uint64_t seen = 0;
        return changed_.wait_for(lock, limit, [&] {
            if (frames_ > seen) {
                seen = frames_;
                if (match(last_)) return true;
            }
            return ended_;
        }) && !ended_;
    }

    uint64_t Frames() const {
        std::lock_guard lock(lock_);
        return frames_;
    }
    std::vector<uint8_t> Last() const {
        std::lock_guard lock(lock_);
        return last_;
    }

    // Stops reading the pipe / reads again.
    void StopReading() {
        std::lock_guard lock(lock_);
        reading_ = false;
    }
    void Resume() {
        {
            std::lock_guard lock(lock_);
            reading_ = true;
        }
        changed_.notify_all();
    }
    // Freezes / thaws the whole process.
    void Freeze() { kill(pid_, SIGSTOP); }
    void Thaw() { kill(pid_, SIGCONT); }

    // What gst-launch printed (its negotiated caps among it).
    std::string Log() const {
        std::ifstream in(log_path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    void Read() {
        std::vector<uint8_t> frame(frame_bytes_);
        size_t done = 0;
        for (;;) {
            {
                std::unique_lock lock(lock_);
                changed_.wait(lock, [&] { return reading_; });
            }
            const ssize_t n = read(fd_, frame.data() + done, frame.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
            if (done < frame.size()) continue;
            done = 0;
            {
                std::lock_guard lock(lock_);
                last_.swap(frame);
                ++frames_;
            }
            frame.resize(frame_bytes_);
            changed_.notify_all();
        }
        {
            std::lock_guard lock(lock_);
            ended_ = true;
        }
        changed_.notify_all();
    }

    const size_t frame_bytes_;
    const std::string log_path_;
    pid_t pid_ = -1;
    int fd_ = -1;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool reading_ = true;
    bool ended_ = false;
    uint64_t frames_ = 0;
    std::vector<uint8_t> last_;
    std::thread reader_;
};

}  // namespace videosend_test

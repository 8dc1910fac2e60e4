/*
 * Stands in for the capture graph in window tests: calls into it are appended to one list with a
 * name, an integer, a path, an owner and a rectangle, and get an answer prepared in advance. A
 * test sets the result fields first, for example to make a recording fail, and reads or clears the
 * list afterwards. Device lists come from plain fields, while motion answers and graph events are
 * taken from queues that run empty. Nothing here locks, so the calls have to come from one thread.
 */
#pragma once
// Records the window's calls into the graph manager.
#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "shell/GraphApi.h"

struct RecordingGraph : GraphApi {
    struct Call {
        std::string name;
        int value = 0;
        std::u16string path;
        QWidget* owner = nullptr;
        VideoRect rect;
    };
    std::vector<Call> calls;

    // Copies the path into an owned string, because the view passed in may point at text that is
    // gone by the time a test reads the list. The defaults let a method pass just what it has; an
    // unset owner is recorded as null.
    void Add(std::string name, int value = 0, std::u16string_view path = {},
             QWidget* owner = nullptr, VideoRect rect = {}) {
        Call c;
        c.name = std::move(name);
        c.value = value;
        c.path = std::u16string(path);
        c.owner = owner;
        c.rect = rect;
        calls.push_back(std::move(c));
    }

    int Initialize_Lumora() override {
        Add("Initialize_Lumora");
        return 1;
    }
    int Unintialize_Lumora() override {
        Add("Unintialize_Lumora");
        return 1;
    }
    // The list the fake enumeration returns; `deviceCount` is reported as is.
    std::u16string deviceList;
    std::uint16_t deviceCount = 0;
    // Copies at most one unit less than the buffer holds, so the terminator fits even when
    // deviceList is too long; an empty list gives just the terminator. The count comes from
    // deviceCount and is not derived from the text, so a test can let the two disagree.
    int GetVideoCaptureDev(std::uint16_t* count,
                           std::span<char16_t, kDeviceListUnits> buffer) override {
        Add("GetVideoCaptureDev");
        *count = deviceCount;
        const std::size_t n = std::min(deviceList.size(), buffer.size() - 1);
        std::copy_n(deviceList.begin(), n, buffer.begin());
        buffer[n] = 0;
        return 1;
    }
    int renderResult = 1;
    int RenderDevice(int index) override {
        Add("RenderDevice", index);
        return renderResult;
    }
    int SetVideoSize(int width, int height) override {
        // Packs both sizes into one number: 320 by 240 is recorded as 3200240. The packing stays
        // unambiguous as long as the height is below 10000.
        Add("SetVideoSize", width * 10000 + height);
        return 1;
    }
    int SetVideoWindow(QWidget* owner, const VideoRect& rect) override {
        Add("SetVideoWindow", 0, {}, owner, rect);
        return 1;
    }
    int SetEffectType(int type) override {
        Add("SetEffectType", type);
        return 1;
    }
    int frameResult = 1;  // what the three frame setters answer; 0: the file did not load
    // The two integers are left unnamed and are not recorded, so a test can check the path but not
    // the size. The same holds for the two setters below.
    int SetStaticFrame(std::u16string_view path, int, int) override {
        Add("SetStaticFrame", 0, path);
        return frameResult;
    }
    int SetGifFrame(std::u16string_view path, int, int) override {
        Add("SetGifFrame", 0, path);
        return frameResult;
    }
    int SetFlashFrame(std::u16string_view path, int, int) override {
        Add("SetFlashFrame", 0, path);
        return frameResult;
    }
    // Fills the thumbnail buffer when set; otherwise leaves it as it was.
    std::function<void(std::u16string_view, std::span<std::uint8_t>)> firstFrame;
    int GetFirstFrame(std::u16string_view path, int width, int height,
                      std::span<std::uint8_t> buffer, int r, int g, int b) override {
        Add("GetFirstFrame", width * 10000 + height, path);
        // Keeps the colour of the latest call alone; it is overwritten each time and stays empty
        // until the first call.
        fill = {r, g, b};
        if (firstFrame) firstFrame(path, buffer);
        return 1;
    }
    std::vector<int> fill;

    // Recording and pictures.
    std::u16string audioList;
    std::uint16_t audioCount = 0;
    int GetAudioCaptureDev(std::uint16_t* count,
                           std::span<char16_t, kDeviceListUnits> buffer) override {
        Add("GetAudioCaptureDev");
        *count = audioCount;
        const std::size_t n = std::min(audioList.size(), buffer.size() - 1);
        std::copy_n(audioList.begin(), n, buffer.begin());
        buffer[n] = 0;
        return 1;
    }
    int SetAudioDevice(int index) override {
        Add("SetAudioDevice", index);
        return 1;
    }
    int recordResult = 1;
    int withSound = -1;
    // The value is reserved * 100 + quality, so 0 and 75 give 75 and 1 and 75 give 175. The sound
    // argument goes to withSound instead, whose start value of -1 tells "not called yet" from a
    // recorded 0.
    int RunRecord(std::u16string_view name, int reserved, int quality, int sound) override {
        Add("RunRecord", reserved * 100 + quality, name);
        withSound = sound;
        return recordResult;
    }
    int pauseResult = 1;
    int PauseRecord(int pause) override {
        Add("PauseRecord", pause);
        return pauseResult;
    }
    int stopResult = 1;
    int StopRecord() override {
        Add("StopRecord");
        return stopResult;
    }
    int RunPreview() override {
        Add("RunPreview");
        return 1;
    }
    // value: asBitmap * 1000 + quality
    int CapturePicture(std::u16string_view name, int asBitmap, int quality) override {
        Add("CapturePicture", asBitmap * 1000 + quality, name);
        return captureResult;
    }
    int StartMotionDetectCapturePic(std::u16string_view folder, int asBitmap,
                                    int quality) override {
        Add("StartMotionDetectCapturePic", asBitmap * 1000 + quality, folder);
        return 1;
    }
    int StopMotionDetectCapturePic() override {
        Add("StopMotionDetectCapturePic");
        return 1;
    }
    int SetMotionDetectLevel(int level) override {
        Add("SetMotionDetectLevel", level);
        return 1;
    }
    int SetMotionDetectFre(int ms) override {
        Add("SetMotionDetectFre", ms);
        return 1;
    }
    int SetMotionDetectRect(const VideoRect& rect, int flag) override {
        Add("SetMotionDetectRect", flag, {}, nullptr, rect);
        return 1;
    }
    int StartMotionDetect(int on) override {
        Add("StartMotionDetect", on);
        return 1;
    }
    int StartMotionDetectSnap(int on) override {
        Add("StartMotionDetectSnap", on);
        return 1;
    }
    // The answers of the next polls, in turn; no motion once they run out.
    std::deque<int> motion;
    int GetMotionDetectResult(int* result) override {
        int seen = 0;
        if (!motion.empty()) {
            seen = motion.front();
            motion.pop_front();
        }
        // Recorded before the check below, so the list shows the answer taken from the queue even
        // when the caller gets -999.
        Add("GetMotionDetectResult", seen);
        if (*result != 0) seen = -999;  // the caller must clear it first
        *result = seen;
        return 1;
    }

    // The events the graph reports, oldest first; taking one is not recorded
    // as a call, since the panel polls all the time.
    struct Event {
        GraphEvent code;
        int param = 0;
    };
    std::deque<Event> events;
    // Returns 0 on an empty queue and leaves both outputs untouched, so a caller may read them
    // after a 1 alone. Both fields are copied before the pop, which destroys the front entry.
    int GetGraphEvent(int* code, int* param) override {
        if (events.empty()) return 0;
        *code = static_cast<int>(events.front().code);
        *param = events.front().param;
        events.pop_front();
        return 1;
    }
    int captureResult = 1;

    std::vector<std::string> Names() const {
        std::vector<std::string> n;
        for (const auto& c : calls) n.push_back(c.name);
        return n;
    }
};

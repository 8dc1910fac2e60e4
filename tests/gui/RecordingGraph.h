#pragma once
// Records the window's calls into the graph manager.
#include <algorithm>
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
    int SetStaticFrame(std::u16string_view path, int, int) override {
        Add("SetStaticFrame", 0, path);
        return 1;
    }
    int SetGifFrame(std::u16string_view path, int, int) override {
        Add("SetGifFrame", 0, path);
        return 1;
    }
    int SetFlashFrame(std::u16string_view path, int, int) override {
        Add("SetFlashFrame", 0, path);
        return 1;
    }
    // Fills the thumbnail buffer when set; otherwise leaves it as it was.
    std::function<void(std::u16string_view, std::span<std::uint8_t>)> firstFrame;
    int GetFirstFrame(std::u16string_view path, int width, int height,
                      std::span<std::uint8_t> buffer, int r, int g, int b) override {
        Add("GetFirstFrame", width * 10000 + height, path);
        fill = {r, g, b};
        if (firstFrame) firstFrame(path, buffer);
        return 1;
    }
    std::vector<int> fill;
};

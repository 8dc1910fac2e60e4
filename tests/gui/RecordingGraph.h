#pragma once
// Records the window's calls into the graph manager.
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
    int GetFirstFrame(std::u16string_view path, int, int, std::span<std::uint8_t>, int, int,
                      int) override {
        Add("GetFirstFrame", 0, path);
        return 0;
    }
};

// What the graph inspector shows of a filter graph: its filters, their pins,
// the connections and the connected media types, read in one pass.
#pragma once

#include <QString>
#include <vector>

#include "platform/dshow.h"

namespace inspector {

struct PinView {
    QString name;
    bool output = false;
    QString peer;       // "filter / pin", empty when not connected
    QString mediaType;  // of the connection: major, subtype, size, frame rate
    friend bool operator==(const PinView&, const PinView&) = default;
};

struct FilterView {
    QString name;
    QString clsid;
    bool hasPages = false;
    std::vector<PinView> pins;
    ComPtr<IBaseFilter> filter;
    friend bool operator==(const FilterView& a, const FilterView& b) {
        return a.name == b.name && a.clsid == b.clsid && a.hasPages == b.hasPages &&
               a.pins == b.pins && a.filter.Get() == b.filter.Get();
    }
};

struct GraphView {
    QString name;  // its name in the running object table
    std::vector<FilterView> filters;
    friend bool operator==(const GraphView&, const GraphView&) = default;
};

// The graph this process registered in the running object table
// ("FilterGraph <address> pid <pid>"); null when there is none.
ComPtr<IFilterGraph> FindRunningGraph(QString* name = nullptr);

GraphView ReadGraph(IFilterGraph* graph);

// "Video, RGB24, 320 x 240, 30 fps", "Audio, PCM, 44100 Hz, 2 channels", ...
QString DescribeMediaType(const AM_MEDIA_TYPE& type);

}  // namespace inspector

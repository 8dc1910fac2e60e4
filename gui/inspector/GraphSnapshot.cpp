/*
 * Turns a filter graph into strings, flags and filter pointers that can be compared and shown.
 * FindRunningGraph searches the running object table for a graph of this process; ReadGraph walks
 * the filters and, for each, its pins. Connected pins get the peer's name from PinName and a text
 * from DescribeMediaType. A failing query leaves its field empty or at its default, and the walk
 * goes on. COM calls hand out references and memory that the caller must give back, so the
 * releases here belong to the queries before them.
 */
#include "GraphSnapshot.h"

#include <unistd.h>

#include "platform/objbase.h"

namespace inspector {

namespace {

QString Wide(const WCHAR* s) { return QString::fromUtf16(s); }

struct Named {
    GUID guid;
    const char* name;
};

// The first match wins; an unlisted GUID comes out in its text form, so unknown types can still be
// told apart.
QString NameOf(const GUID& guid, std::initializer_list<Named> names) {
    for (const Named& n : names)
        if (n.guid == guid) return n.name;
    return QString::fromStdString(GuidToString(guid));
}

QString MajorName(const GUID& g) {
    return NameOf(g, {{MEDIATYPE_Video, "Video"},
                      {MEDIATYPE_Audio, "Audio"},
                      {MEDIATYPE_Interleaved, "Interleaved"},
                      {MEDIATYPE_Stream, "Stream"},
                      {MEDIATYPE_Text, "Text"},
                      {GUID_NULL, "any"}});
}

QString SubtypeName(const GUID& g) {
    return NameOf(g, {{MEDIASUBTYPE_RGB24, "RGB24"},       {MEDIASUBTYPE_RGB32, "RGB32"},
                      {MEDIASUBTYPE_RGB565, "RGB565"},     {MEDIASUBTYPE_RGB555, "RGB555"},
                      {MEDIASUBTYPE_RGB8, "RGB8"},         {MEDIASUBTYPE_ARGB32, "ARGB32"},
                      {MEDIASUBTYPE_YUY2, "YUY2"},         {MEDIASUBTYPE_UYVY, "UYVY"},
                      {MEDIASUBTYPE_MJPG, "MJPG"},         {MEDIASUBTYPE_I420, "I420"},
                      {MEDIASUBTYPE_IYUV, "IYUV"},         {MEDIASUBTYPE_YV12, "YV12"},
                      {MEDIASUBTYPE_NV12, "NV12"},         {MEDIASUBTYPE_PCM, "PCM"},
                      {MEDIASUBTYPE_MPEG1Video, "MPEG-1 video"},
                      {MEDIASUBTYPE_MPEG1Audio, "MPEG-1 audio"},
                      {MEDIASUBTYPE_MPEG1System, "MPEG-1 system"},
                      {MEDIASUBTYPE_MPEG2_VIDEO, "MPEG-2 video"},
                      {MEDIASUBTYPE_NULL, "any"}});
}

QString FrameRate(REFERENCE_TIME perFrame) {
    // Times are in units of 100 ns. 333333 gives 30.00003, shown with four significant digits as
    // "30"; 333667 gives "29.97". Zero or less adds nothing to the text.
    if (perFrame <= 0) return {};
    return QString(", %1 fps").arg(10'000'000.0 / static_cast<double>(perFrame), 0, 'g', 4);
}

// Walks an enumerator of COM pointers.
template <class Enum, class T, class F>
void ForEach(Enum* e, F&& f) {
    if (!e) return;
    T* item = nullptr;
    // Anything but S_OK ends the walk, so a graph that changes meanwhile may give a short list.
    while (e->Next(1, &item, nullptr) == S_OK && item) {
        // Attach takes over the reference that Next handed out, so it is released after each
        // callback; to keep the pointer, f must take its own.
        const ComPtr<T> held = ComPtr<T>::Attach(item);
        item = nullptr;
        f(held.Get());
    }
}

QString PinName(IPin* pin, QString* filterName) {
    PIN_INFO info;
    if (FAILED(pin->QueryPinInfo(&info))) return {};
    if (info.pFilter) {
        FILTER_INFO finfo;
        if (filterName && SUCCEEDED(info.pFilter->QueryFilterInfo(&finfo))) {
            *filterName = Wide(finfo.achName);
            // QueryFilterInfo returned the graph with a reference; without this release the graph
            // would be kept alive.
            if (finfo.pGraph) finfo.pGraph->Release();
        }
        info.pFilter->Release();
    }
    return Wide(info.achName);
}

}  // namespace

QString DescribeMediaType(const AM_MEDIA_TYPE& type) {
    QString text = MajorName(type.majortype) + ", " + SubtypeName(type.subtype);
    // The format block is read as a header only when its type matches, it exists and it is large
    // enough; otherwise the text ends after the subtype.
    if (type.formattype == FORMAT_VideoInfo && type.pbFormat &&
        type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        // biHeight is shown as stored, so a top-down image of 240 lines reads "320 x -240".
        text += QString(", %1 x %2").arg(vih->bmiHeader.biWidth).arg(vih->bmiHeader.biHeight);
        text += FrameRate(vih->AvgTimePerFrame);
    } else if (type.formattype == FORMAT_VideoInfo2 && type.pbFormat &&
               type.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
        text += QString(", %1 x %2").arg(vih->bmiHeader.biWidth).arg(vih->bmiHeader.biHeight);
        text += FrameRate(vih->AvgTimePerFrame);
    } else if (type.formattype == FORMAT_WaveFormatEx && type.pbFormat &&
               type.cbFormat >= sizeof(WAVEFORMATEX)) {
        const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
        text += QString(", %1 Hz, %2 channels, %3 bits")
                    .arg(wfx->nSamplesPerSec)
                    .arg(wfx->nChannels)
                    .arg(wfx->wBitsPerSample);
    }
    return text;
}

ComPtr<IFilterGraph> FindRunningGraph(QString* name) {
    ComPtr<IRunningObjectTable> rot;
    if (FAILED(GetRunningObjectTable(0, &rot))) return {};
    std::vector<std::u16string> names;
    if (FAILED(rot->EnumRunningNames(&names))) return {};
    // Eight lowercase hexadecimal digits: process 4660 gives " pid 00001234". The comparison below
    // is case-sensitive.
    const QString ours = QString(" pid %1").arg(static_cast<unsigned>(getpid()), 8, 16, QChar('0'));
    for (const std::u16string& display : names) {
        const QString text = QString::fromStdU16String(display);
        if (!text.startsWith("!FilterGraph ") || !text.endsWith(ours)) continue;
        ComPtr<IMoniker> moniker;
        // The delimiter is passed on its own, so the leading "!" of the display name is skipped.
        if (FAILED(CreateItemMoniker(u"!", display.c_str() + 1, &moniker))) continue;
        ComPtr<IUnknown> object;
        // An entry may vanish between the listing and this call; the search then moves on.
        if (FAILED(rot->GetObject(moniker.Get(), &object)) || !object) continue;
        ComPtr<IFilterGraph> graph;
        if (FAILED(object->QueryInterface(IID_IFilterGraph, graph.PutVoid()))) continue;
        if (name) *name = text.mid(1);
        return graph;
    }
    return {};
}

GraphView ReadGraph(IFilterGraph* graph) {
    GraphView view;
    if (!graph) return view;
    ComPtr<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(&filters))) return view;
    ForEach<IEnumFilters, IBaseFilter>(filters.Get(), [&](IBaseFilter* filter) {
        FilterView f;
        f.filter = filter;
        FILTER_INFO info;
        if (SUCCEEDED(filter->QueryFilterInfo(&info))) {
            f.name = Wide(info.achName);
            if (info.pGraph) info.pGraph->Release();
        }
        CLSID clsid{};
        if (SUCCEEDED(filter->GetClassID(&clsid))) f.clsid = QString::fromStdString(GuidToString(clsid));
        ComPtr<ISpecifyPropertyPages> pages;
        // Tells only that the filter offers the interface; whether a page can be made shows when
        // the pages are opened.
        f.hasPages = SUCCEEDED(filter->QueryInterface(IID_ISpecifyPropertyPages, pages.PutVoid()));
        ComPtr<IEnumPins> pins;
        if (SUCCEEDED(filter->EnumPins(&pins))) {
            ForEach<IEnumPins, IPin>(pins.Get(), [&](IPin* pin) {
                PinView p;
                p.name = PinName(pin, nullptr);
                PIN_DIRECTION dir = PINDIR_INPUT;
                pin->QueryDirection(&dir);
                p.output = dir == PINDIR_OUTPUT;
                ComPtr<IPin> peer;
                // An unconnected pin fails here, which leaves peer and mediaType empty.
                if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
                    QString peerFilter;
                    const QString peerPin = PinName(peer.Get(), &peerFilter);
                    p.peer = peerFilter + " / " + peerPin;
                    AM_MEDIA_TYPE type{};
                    if (SUCCEEDED(pin->ConnectionMediaType(&type))) {
                        p.mediaType = DescribeMediaType(type);
                        // ConnectionMediaType allocates the format block for the caller to free.
                        FreeMediaType(type);
                    }
                }
                f.pins.push_back(std::move(p));
            });
        }
        view.filters.push_back(std::move(f));
    });
    return view;
}

}  // namespace inspector

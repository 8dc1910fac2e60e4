// libPrismoPages.so: the layouts of the filter's property pages, loaded by
// the pages when they are shown. Only this module of the filter links Qt.
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include "QtPageDialog.h"
#include "pages/page_ids.h"

using lumora::QtPageDialog;
using namespace lumora::pages;

namespace {

// Radio buttons in a box, `columns` to a row.
QGroupBox* RadioGroup(QtPageDialog& d, const QString& caption,
                      const std::vector<std::pair<int, QString>>& buttons, int columns) {
    // The box is the grid's parent, so the layout belongs to it. Index i lands in row i / columns,
    // column i % columns: with four columns, button 5 goes to row 1, column 1. `columns` must not
    // be zero.
    QGroupBox* box = d.Group(caption);
    auto* grid = new QGridLayout(box);
    for (size_t i = 0; i < buttons.size(); ++i)
        grid->addWidget(d.Radio(buttons[i].first, buttons[i].second), static_cast<int>(i) / columns,
                        static_cast<int>(i) % columns);
    return box;
}

// Pairs consecutive control ids with consecutively numbered captions. The two counters are
// independent: Numbered(kGif5, 4, "Gif", 5) gives 1231 "Gif5" up to 1234 "Gif8".
std::vector<std::pair<int, QString>> Numbered(int first, int count, const QString& stem,
                                              int number = 1) {
    std::vector<std::pair<int, QString>> buttons;
    for (int i = 0; i < count; ++i)
        buttons.emplace_back(first + i, stem + QString::number(number + i));
    return buttons;
}

void BuildEffectPage(QtPageDialog& d) {
    std::vector<std::pair<int, QString>> effects;
    // The type indexes kEffectCaptions directly, so the table needs one caption for each id from
    // kNoEffect to kLastEffect, in that order. A doubled ampersand in a caption shows as one,
    // since Qt reads a single one as a shortcut mark.
    for (int type = 0; type <= kLastEffect - kNoEffect; ++type)
        effects.emplace_back(kNoEffect + type, QString::fromUtf8(kEffectCaptions[type]));
    // Its id lies outside the effect run, so it is appended by hand and becomes index 21, which is
    // row 5, column 1.
    effects.emplace_back(kFaceTracker, "Face Tracker");

    // The Gif ids form two separate runs, 1223 to 1226 and 1231 to 1234, so two lists are joined
    // under one numbering.
    auto gifs = Numbered(kGif1, 4, "Gif");
    for (const auto& more : Numbered(kGif5, 4, "Gif", 5)) gifs.push_back(more);

    QGroupBox* custom = d.Group("Customized Frame");
    auto* customRow = new QHBoxLayout(custom);
    customRow->addWidget(d.Radio(kFrameFile, "Frame File"));
    QLineEdit* path = d.Edit(kFramePath);
    path->setMinimumWidth(220);
    customRow->addWidget(path, 1);
    QPushButton* browse = d.Button(kBrowse, "...");
    browse->setFixedWidth(32);
    customRow->addWidget(browse);

    // Made without a parent; adding it to the page layout below hands over its ownership.
    auto* overlays = new QHBoxLayout;
    overlays->addWidget(RadioGroup(d, "Frame", Numbered(kFrame1, 4, "Frame"), 1));
    overlays->addWidget(RadioGroup(d, "Gif", gifs, 2));
    overlays->addWidget(RadioGroup(d, "Flash", Numbered(kFlash1, 4, "Flash"), 1));

    auto* page = new QVBoxLayout(d.Root());
    page->addWidget(RadioGroup(d, "Effect", effects, 4));
    page->addLayout(overlays);
    page->addWidget(custom);
    // The stretch takes the spare height, which keeps the groups together at the top.
    page->addStretch(1);
}

void BuildZoomPage(QtPageDialog& d) {
    QGroupBox* zoom = d.Group("Zoom");
    auto* moves = new QGridLayout;
    moves->addWidget(d.Button(kZoomUp, "Up"), 0, 1);
    moves->addWidget(d.Button(kZoomLeft, "Left"), 1, 0);
    moves->addWidget(d.Button(kZoomCenter, "Center"), 1, 1);
    moves->addWidget(d.Button(kZoomRight, "Right"), 1, 2);
    moves->addWidget(d.Button(kZoomDown, "Down"), 2, 1);

    auto* scale = new QVBoxLayout;
    scale->addWidget(d.Label("Zoom In"), 0, Qt::AlignHCenter);
    QSlider* trackbar = d.VerticalTrackbar(kZoomTrackbar);
    trackbar->setMinimumHeight(140);
    scale->addWidget(trackbar, 1, Qt::AlignHCenter);
    scale->addWidget(d.Label("Zoom Out"), 0, Qt::AlignHCenter);

    auto* row = new QHBoxLayout;
    row->addLayout(moves);
    row->addSpacing(24);
    row->addLayout(scale);

    auto* box = new QVBoxLayout(zoom);
    box->addLayout(row);
    box->addWidget(d.CheckBox(kEnableZoom, "Enable Zoom"));

    auto* page = new QVBoxLayout(d.Root());
    page->addWidget(zoom);
    page->addStretch(1);
}

}  // namespace

// C linkage and default visibility let a loader find this function by its plain name. A null sink
// or an unknown dialog id gives null. The parent crosses as void*, so it must have been a QWidget
// pointer or null.
extern "C" __attribute__((visibility("default"))) PageDialog* LumoraCreatePageDialog(
    int dialogId, PageMessageSink* sink, void* parentWidget) {
    if (!sink || (dialogId != kEffectDialog && dialogId != kZoomDialog)) return nullptr;
    auto* dialog = new QtPageDialog(sink, static_cast<QWidget*>(parentWidget));
    if (dialogId == kEffectDialog)
        BuildEffectPage(*dialog);
    else
        BuildZoomPage(*dialog);
    return dialog;
}

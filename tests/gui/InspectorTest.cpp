// The graph inspector and the property frame on a real filter graph of this
// process, registered in the running object table as the graph manager does,
// with the real effect filter and its pages (libPrismo.so, libPrismoPages.so).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QApplication>
#include <QTreeWidget>
#include <cstdio>

#include "IEffect.h"
#include "QtPageDialog.h"
#include "inspector/GraphInspector.h"
#include "platform/objbase.h"

namespace {

using inspector::CGraphInspector;
using inspector::CPropertyFrame;

// Builds a live filter graph for the tests: the graph is entered in the running object table, then
// an effect filter with property pages and a renderer without any are added. The inspector is not
// handed the graph, so it has to find it through the table. Tests change the graph directly and
// then call Refresh() to bring the window up to date. Property frames are opened by filter name,
// and what they do is checked on the filter's own interface. The last test needs no graph and
// drives a page dialog alone through a recording sink.
class InspectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CreateInstance(CLSID_FilterGraph, &graph), S_OK);
        ASSERT_EQ(GetRunningObjectTable(0, &rot), S_OK);
        char name[64];
        // On a 64-bit build the cast keeps only the low 32 bits of the graph's address, so the
        // name always has eight digits there.
        std::snprintf(name, sizeof name, "FilterGraph %08x pid %08x",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(graph.Get())),
                      static_cast<unsigned>(getpid()));
        ComPtr<IMoniker> moniker;
        ASSERT_EQ(CreateItemMoniker(u"!", Utf8ToWide(name).c_str(), &moniker), S_OK);
        // This flag makes the table hold a strong reference to the graph, so releasing the
        // fixture's pointer would not remove it. The cookie is needed to take the entry out again.
        ASSERT_EQ(rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, graph.Get(), moniker.Get(), &cookie),
                  S_OK);
        ASSERT_EQ(CreateInstance(CLSID_Prismo, &effect), S_OK);
        ASSERT_EQ(graph->AddFilter(effect.Get(), u"Effect Filter"), S_OK);
        ASSERT_EQ(CreateInstance(CLSID_NullRenderer, &renderer), S_OK);
        ASSERT_EQ(graph->AddFilter(renderer.Get(), u"Null Render"), S_OK);
    }
    void TearDown() override {
        // GoogleTest calls TearDown() even when an ASSERT in SetUp() has failed; the cookie is
        // then still 0 if nothing was registered. Without the revoke, the graph would still be
        // listed when the next test opens its window.
        if (cookie) rot->Revoke(cookie);
    }

    static QPushButton* FrameButton(CPropertyFrame* frame, QDialogButtonBox::StandardButton which) {
        // Neither lookup is checked for null, so the frame must have a button box that holds the
        // button asked for.
        return frame->findChild<QDialogButtonBox*>()->button(which);
    }

    ComPtr<IGraphBuilder> graph;
    ComPtr<IRunningObjectTable> rot;
    DWORD cookie = 0;
    ComPtr<IBaseFilter> effect, renderer;
};

TEST_F(InspectorTest, ListsTheRunningGraphAndFollowsIt) {
    CGraphInspector window;
    const auto& filters = window.View().filters;
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_TRUE(window.View().name.startsWith("FilterGraph "));
    // Searches the current filters at each call and gives end() for an unknown name, hence the
    // ASSERT before the result is dereferenced.
    const auto named = [&](const QString& name) {
        return std::find_if(filters.begin(), filters.end(), [&](auto& f) { return f.name == name; });
    };
    ASSERT_NE(named("Effect Filter"), filters.end());
    EXPECT_TRUE(named("Effect Filter")->hasPages);
    EXPECT_FALSE(named("Null Render")->hasPages);
    EXPECT_EQ(named("Effect Filter")->clsid, "{EFCE3213-5048-45C7-B510-689BE1ECEA44}");
    ASSERT_EQ(named("Effect Filter")->pins.size(), 2u);
    EXPECT_EQ(named("Effect Filter")->pins[0].name, "Input");
    EXPECT_TRUE(named("Effect Filter")->pins[1].output);
    EXPECT_TRUE(named("Effect Filter")->pins[1].peer.isEmpty());
    EXPECT_EQ(window.Tree()->topLevelItemCount(), 2);

    ASSERT_EQ(graph->RemoveFilter(renderer.Get()), S_OK);
    window.Refresh();
    EXPECT_EQ(window.View().filters.size(), 1u);
    EXPECT_EQ(window.Tree()->topLevelItemCount(), 1);
    EXPECT_EQ(window.OpenPages("Null Render"), nullptr);
}

TEST_F(InspectorTest, MediaTypesAreDescribed) {
    VIDEOINFOHEADER vih{};
    vih.bmiHeader.biWidth = 320;
    vih.bmiHeader.biHeight = 240;
    // The time is in units of 100 ns: 10,000,000 / 333,333 is just over 30, described as 30 fps.
    vih.AvgTimePerFrame = 333333;
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB24;
    type.formattype = FORMAT_VideoInfo;
    type.cbFormat = sizeof vih;
    type.pbFormat = reinterpret_cast<BYTE*>(&vih);
    EXPECT_EQ(inspector::DescribeMediaType(type), "Video, RGB24, 320 x 240, 30 fps");
    // The pointer still leads to a full header, so only the check of the length can drop the size
    // and the rate from the text.
    type.cbFormat = sizeof vih - 1;  // too short to read
    EXPECT_EQ(inspector::DescribeMediaType(type), "Video, RGB24");
}

TEST_F(InspectorTest, PagesApplyToTheFilterAndCloseWhenItLeaves) {
    CGraphInspector window;
    CPropertyFrame* frame = window.OpenPages("Effect Filter");
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->PageCount(), 2);
    EXPECT_EQ(frame->Tabs()->tabText(0), "Effect");
    EXPECT_EQ(frame->Tabs()->tabText(1), "Zoom");
    QPushButton* apply = FrameButton(frame, QDialogButtonBox::Apply);
    EXPECT_FALSE(apply->isEnabled());

    auto iEffect = effect.As<IEffect>();
    // Controls carry their dialog number as object name, which is how the tests find them.
    auto* twirl = frame->findChild<QRadioButton*>("1014");
    ASSERT_NE(twirl, nullptr);
    EXPECT_EQ(twirl->text(), "Twirl");
    auto* none = frame->findChild<QRadioButton*>("1002");
    EXPECT_TRUE(none->isChecked()) << "the filter starts with no effect";
    // Qt shows a doubled ampersand as one; a single one would mark a shortcut key. text() returns
    // the doubled form.
    EXPECT_EQ(none->text(), "No Effect && Frame");
    twirl->click();
    EXPECT_TRUE(twirl->isChecked());
    EXPECT_FALSE(none->isChecked());
    EXPECT_TRUE(apply->isEnabled());
    // Starts at a value that is no expected effect, so a call that writes nothing cannot pass for
    // effect 0.
    int type = -1;
    iEffect->GetEffectType(&type);
    EXPECT_EQ(type, 0) << "nothing changes before Apply";
    apply->click();
    iEffect->GetEffectType(&type);
    EXPECT_EQ(type, 12);
    EXPECT_FALSE(apply->isEnabled());

    frame->Tabs()->setCurrentIndex(1);
    auto* trackbar = frame->findChild<QSlider*>("1046");
    ASSERT_NE(trackbar, nullptr);
    EXPECT_EQ(trackbar->value(), 300);
    EXPECT_FALSE(trackbar->isEnabled());
    // Unlike the radio buttons on the first page, this box reaches the filter at once, without
    // Apply: the type goes from 12 to 53.
    frame->findChild<QCheckBox*>("1048")->click();
    iEffect->GetEffectType(&type);
    EXPECT_EQ(type, 53);
    EXPECT_TRUE(trackbar->isEnabled());
    // Saves pictures of both pages and of the window only when the variable names a folder; the
    // checks do not depend on it.
    if (const char* out = std::getenv("LUMORA_SHOT_DIR")) {
        frame->Tabs()->setCurrentIndex(0);
        frame->grab().save(QString(out) + "/page-effect.png");
        frame->Tabs()->setCurrentIndex(1);
        frame->grab().save(QString(out) + "/page-zoom.png");
        window.grab().save(QString(out) + "/inspector.png");
    }

    // The graph is rebuilt without the filter: the pages let go and say so.
    ASSERT_EQ(graph->RemoveFilter(effect.Get()), S_OK);
    // The frame is told of the removal by this call. The fixture's own pointers keep the filter
    // alive, so its effect can still be read below.
    window.Refresh();
    EXPECT_TRUE(frame->IsObjectGone());
    EXPECT_EQ(frame->PageCount(), 0);
    EXPECT_EQ(frame->Tabs()->count(), 0);
    EXPECT_TRUE(frame->findChild<QLabel*>()->text().contains("left the filter graph"));
    EXPECT_FALSE(FrameButton(frame, QDialogButtonBox::Ok)->isEnabled());
    EXPECT_FALSE(FrameButton(frame, QDialogButtonBox::Apply)->isEnabled());
    iEffect->GetEffectType(&type);
    EXPECT_EQ(type, 53);
}

// A page's message box is open when the filter leaves: the page is closed
// only once the box is, never from under it.
TEST_F(InspectorTest, PagesCloseOnlyOnceTheirMessageBoxIsAnswered) {
    CGraphInspector window;
    CPropertyFrame* frame = window.OpenPages("Effect Filter");
    ASSERT_NE(frame, nullptr);
    frame->findChild<QRadioButton*>("1536")->click();  // Frame File, with an empty path
    int boxes = 0;
    // Starts as true so that the test fails if the timer never meets a box.
    bool goneDuringBox = true;
    QTimer answer;
    // The click on Apply does not return while a box is open, so the test acts from a timer that
    // runs in the box's own event loop. Ticks without an open box do nothing.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box) return;
        // Only the first box sees the filter leave; the second is just closed, which lets Apply
        // finish.
        if (boxes++ == 0) {
            graph->RemoveFilter(effect.Get());
            window.Refresh();
            goneDuringBox = frame->IsObjectGone();
        }
        box->close();
    });
    answer.start(10);
    FrameButton(frame, QDialogButtonBox::Apply)->click();
    answer.stop();
    EXPECT_EQ(boxes, 2) << "the empty path, then the format";
    EXPECT_FALSE(goneDuringBox);
    // Apply has returned and no box is open, so this refresh must find the pages free to close.
    window.Refresh();
    EXPECT_TRUE(frame->IsObjectGone());
    EXPECT_EQ(frame->PageCount(), 0);
}

// The Qt side of a page's dialog sends the messages a page expects.
TEST(QtPageDialog, ControlsSendTheirMessages) {
    struct Sink : PageMessageSink {
        INT_PTR ReceiveMessage(UINT msg, WPARAM w, LPARAM l) override {
            // Stores the trackbar position at the moment of arrival, which shows whether the
            // control moved before or after its message. The pointer is null until the dialog is
            // built, and the position then counts as 0.
            got.push_back({msg, w, l, dialog ? dialog->Pos(3) : 0});
            return 0;
        }
        struct Message { UINT msg; WPARAM w; LPARAM l; int pos; };
        std::vector<Message> got;
        lumora::QtPageDialog* dialog = nullptr;
    } sink;
    lumora::QtPageDialog dialog(&sink, nullptr);
    sink.dialog = &dialog;
    QRadioButton* one = dialog.Radio(1, "one");
    QRadioButton* two = dialog.Radio(2, "two");
    QLineEdit* edit = dialog.Edit(4);
    QSlider* trackbar = dialog.VerticalTrackbar(3);

    dialog.CheckRadioButton(1, 2, 2);
    EXPECT_TRUE(two->isChecked());
    // A number outside the group, here 50 for buttons 1 to 2, clears them all.
    dialog.CheckRadioButton(1, 2, 50);
    EXPECT_FALSE(one->isChecked() || two->isChecked()) << "none checked";
    dialog.SetRange(3, 100, 300);
    dialog.SetPos(3, 300);
    dialog.SetText(4, u"frame.bmp");
    EXPECT_TRUE(sink.got.empty()) << "what the page sets itself sends nothing";
    EXPECT_EQ(dialog.Text(4), u"frame.bmp");

    one->click();
    QTest::keyClick(edit, Qt::Key_X);
    // One page step moves the trackbar from 300 to 280.
    trackbar->triggerAction(QAbstractSlider::SliderPageStepSub);
    // Lets pending events run before the messages are counted.
    QApplication::processEvents();
    ASSERT_EQ(sink.got.size(), 3u);
    EXPECT_EQ(sink.got[0].msg, WM_COMMAND);
    EXPECT_EQ(sink.got[0].w, MAKEWPARAM(1, BN_CLICKED));
    EXPECT_EQ(sink.got[1].w, MAKEWPARAM(4, EN_CHANGE));
    EXPECT_EQ(sink.got[2].msg, WM_VSCROLL);
    // The third value is the control's number, where a Windows scroll message would carry a window
    // handle.
    EXPECT_EQ(sink.got[2].l, 3);
    EXPECT_EQ(sink.got[2].pos, 280) << "the message comes once the trackbar has moved";
    EXPECT_TRUE(dialog.IsChecked(1));
    EXPECT_EQ(dialog.Pos(99), 0) << "an unknown control reads as nothing";
}

}  // namespace

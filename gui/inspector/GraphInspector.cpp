/*
 * Shows a snapshot of the running graph as a tree, with each filter's pins below it, and opens
 * property windows for the filters. A timer calls Refresh, which reads the graph, notifies open
 * windows whose filter is missing, and rebuilds the tree through Show when the snapshot differs
 * from view_ or the tree is empty. Rows carry only a filter name; UpdateButton and OpenPages look
 * it up in view_, which holds the filter pointers. Property windows delete themselves on closing,
 * so frames_ tracks them by QPointer.
 */
#include "GraphInspector.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace inspector {

namespace {
// How often the graph is read again: often enough to follow a rebuild, and
// reading a graph of ten filters costs next to nothing.
constexpr int kRefreshMs = 500;
// Data role in column 0 of filter and pin rows alike: the name of the filter.
constexpr int kFilterRole = Qt::UserRole;
}  // namespace

CGraphInspector::CGraphInspector(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle("Filter graph");
    setObjectName("graphInspector");
    tree_ = new QTreeWidget(this);
    tree_->setColumnCount(3);
    tree_->setHeaderLabels({"Filter / pin", "Connected to", "Media type"});
    tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree_->setAlternatingRowColors(true);
    status_ = new QLabel(this);
    pages_ = new QPushButton("Properties...", this);
    auto* refresh = new QPushButton("Refresh", this);
    auto* close = new QPushButton("Close", this);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(status_, 1);
    buttons->addWidget(pages_);
    buttons->addWidget(refresh);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tree_, 1);
    layout->addLayout(buttons);
    resize(820, 480);

    connect(pages_, &QPushButton::clicked, this, [this] { OpenPages(); });
    connect(refresh, &QPushButton::clicked, this, &CGraphInspector::Refresh);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    connect(tree_, &QTreeWidget::currentItemChanged, this, &CGraphInspector::UpdateButton);
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { OpenPages(); });
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &CGraphInspector::Refresh);
    timer_->start(kRefreshMs);
    // Fills the window at once instead of after the first 500 ms.
    Refresh();
}

CGraphInspector::~CGraphInspector() = default;

CGraphInspector* CGraphInspector::Open(QWidget* owner) {
    // Found by the object name set in the constructor. WA_DeleteOnClose below destroys a closed
    // inspector, so a later call makes a fresh one; with a null owner each call makes one.
    auto* inspector = owner ? owner->findChild<CGraphInspector*>("graphInspector",
                                                                  Qt::FindDirectChildrenOnly)
                            : nullptr;
    if (!inspector) {
        inspector = new CGraphInspector(owner);
        inspector->setAttribute(Qt::WA_DeleteOnClose);
    }
    inspector->show();
    inspector->raise();
    inspector->activateWindow();
    return inspector;
}

void CGraphInspector::Refresh() {
    QString name;
    const ComPtr<IFilterGraph> graph = FindRunningGraph(&name);
    GraphView view = ReadGraph(graph.Get());
    view.name = name;
    // Pages whose filter left the graph are closed before anyone can use them.
    for (const QPointer<CPropertyFrame>& frame : frames_) {
        if (!frame || frame->IsObjectGone()) continue;
        // COM promises a stable address only for IUnknown, so both sides are asked for it.
        // Comparing other interface pointers could report a filter as missing that is still in the
        // graph.
        const bool present = std::any_of(view.filters.begin(), view.filters.end(), [&](const FilterView& f) {
            ComPtr<IUnknown> unknown;
            f.filter->QueryInterface(IID_IUnknown, unknown.PutVoid());
            ComPtr<IUnknown> object;
            frame->Object()->QueryInterface(IID_IUnknown, object.PutVoid());
            return unknown.Get() == object.Get();
        });
        // ObjectGone may put the closing off; the frame then stays in frames_ and is asked again
        // at the next refresh.
        if (!present) frame->ObjectGone();
    }
    std::erase_if(frames_, [](const QPointer<CPropertyFrame>& f) { return f.isNull(); });
    // With an empty tree Show runs even for equal views: the first refresh without a graph
    // compares two empty views and must still set the status text.
    if (view == view_ && tree_->topLevelItemCount() > 0) return;
    Show(view);
    view_ = std::move(view);
}

void CGraphInspector::Show(const GraphView& view) {
    QString selected;
    // Read before clear() deletes the items. A selected pin counts as its filter, so the selection
    // comes back on the filter's row.
    if (QTreeWidgetItem* item = tree_->currentItem())
        selected = (item->parent() ? item->parent() : item)->text(0);
    tree_->clear();
    if (view.name.isEmpty()) {
        status_->setText("No filter graph is running.");
        UpdateButton();
        return;
    }
    status_->setText(QString("%1: %2 filters").arg(view.name).arg(view.filters.size()));
    for (const FilterView& f : view.filters) {
        auto* item = new QTreeWidgetItem(
            tree_, {f.name, QString(), f.hasPages ? QString("property pages: double-click") : QString()});
        item->setData(0, kFilterRole, f.name);
        item->setToolTip(0, f.clsid);
        QFont bold = item->font(0);
        bold.setBold(true);
        item->setFont(0, bold);
        for (const PinView& p : f.pins) {
            auto* pin = new QTreeWidgetItem(
                item, {QString(p.output ? "out: " : "in: ") + p.name,
                       p.peer.isEmpty() ? QString("(not connected)") : p.peer, p.mediaType});
            // Lets a double-click on a pin open its filter's pages.
            pin->setData(0, kFilterRole, f.name);
        }
        item->setExpanded(true);
        if (f.name == selected) tree_->setCurrentItem(item);
    }
    UpdateButton();
}

void CGraphInspector::UpdateButton() {
    QTreeWidgetItem* item = tree_->currentItem();
    const QString name = item ? item->data(0, kFilterRole).toString() : QString();
    const auto it = std::find_if(view_.filters.begin(), view_.filters.end(),
                                 [&](const FilterView& f) { return f.name == name; });
    pages_->setEnabled(it != view_.filters.end() && it->hasPages);
}

// Searches the last snapshot, not the live graph. Each success opens another window, also for a
// filter that already has one; the window is a child of the inspector and goes with it.
CPropertyFrame* CGraphInspector::OpenPages(const QString& name) {
    QString wanted = name;
    if (wanted.isEmpty()) {
        QTreeWidgetItem* item = tree_->currentItem();
        if (!item) return nullptr;
        wanted = item->data(0, kFilterRole).toString();
    }
    const auto it = std::find_if(view_.filters.begin(), view_.filters.end(),
                                 [&](const FilterView& f) { return f.name == wanted; });
    if (it == view_.filters.end() || !it->hasPages) return nullptr;
    auto* frame = new CPropertyFrame(it->filter.Get(), it->name, this);
    frame->setWindowFlag(Qt::Window);
    frame->show();
    frames_.emplace_back(frame);
    return frame;
}

}  // namespace inspector

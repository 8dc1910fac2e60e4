// The graph inspector: a window that lists the filters of the program's
// running filter graph (found in the running object table), their pins,
// connections and connected media types, follows the graph while it is
// rebuilt, and opens a filter's property pages.
#pragma once

#include <QPointer>
#include <QWidget>
#include <vector>

#include "inspector/GraphSnapshot.h"
#include "inspector/PropertyFrame.h"

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace inspector {

class CGraphInspector : public QWidget {
    Q_OBJECT

public:
    explicit CGraphInspector(QWidget* parent = nullptr);
    ~CGraphInspector() override;

    // Shows the one inspector of `owner` (made on first use), raised.
    static CGraphInspector* Open(QWidget* owner);

    // Reads the graph again; the list changes only when the graph did.
    void Refresh();
    const GraphView& View() const { return view_; }
    QTreeWidget* Tree() const { return tree_; }
    // Opens the property pages of the filter named `name` (of the selection
    // when empty); null when it has none.
    CPropertyFrame* OpenPages(const QString& name = {});
    const std::vector<QPointer<CPropertyFrame>>& Frames() const { return frames_; }

private:
    void Show(const GraphView& view);
    void UpdateButton();

    GraphView view_;
    QTreeWidget* tree_;
    QLabel* status_;
    QPushButton* pages_;
    QTimer* timer_;
    std::vector<QPointer<CPropertyFrame>> frames_;
};

}  // namespace inspector

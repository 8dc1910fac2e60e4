#pragma once
// The small dialog at start that lets the user pick the video capture device.
// The product's own virtual camera is never offered: the preview graph feeds
// it, so capturing from it would loop the picture back into itself.
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QPushButton;
class GraphApi;

class CChoseDevDlg : public QDialog {
    Q_OBJECT
  public:
    static constexpr int IDC_DEVICE_LIST = 1024;
    // The friendly name of the virtual camera that chat programs open.
    static constexpr char16_t kOwnDevice[] = u"Halvet Brivo Camera";

    // `endProcess` ends the whole program with the given code; it runs when
    // the user closes the window with its close box.
    using EndProcess = std::function<void(int code)>;
    CChoseDevDlg(GraphApi& graph, EndProcess endProcess, QWidget* parent = nullptr);

    // The selected position in the drop-down list.
    int m_nSel = 0;

    // The graph manager's index of the chosen device: the list position with
    // the hidden names counted back in. With nothing listed it is one past the
    // last device, which no device answers to.
    int DeviceIndex() const;

    const std::vector<std::u16string>& DeviceNames() const { return m_names; }
    QComboBox* DeviceList() const { return m_list; }
    QPushButton* OkButton() const { return m_ok; }

  protected:
    void closeEvent(QCloseEvent* e) override;

  private:
    void OnInitDialog();

    GraphApi& m_graph;
    EndProcess m_endProcess;
    QGroupBox* m_group;
    QComboBox* m_list;
    QPushButton* m_ok;
    std::vector<std::u16string> m_names;  // all devices, as enumerated
    std::vector<int> m_listed;            // index in m_names of each list entry
};

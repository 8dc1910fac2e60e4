/*
 * Builds a fixed-size chooser and fills its list in the constructor, so the dialog is complete
 * before it is shown. Two numberings meet here: m_nSel is a position in the drop-down list, while
 * m_names keeps the order in which the graph reported the devices. m_listed joins them, and
 * DeviceIndex() uses it to turn the choice back into a graph index.
 */
#include "panels/ChoseDevDlg.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <array>

#include "controls/ControlId.h"
#include "controls/DialogUnits.h"
#include "panels/DeviceList.h"
#include "shell/GraphApi.h"

using controls::DialogRect;

CChoseDevDlg::CChoseDevDlg(GraphApi& graph, EndProcess endProcess, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_graph(graph),
      m_endProcess(std::move(endProcess)) {
    // The chooser: 186 x 74 dialog units.
    setWindowTitle("Please chose Device");
    setFixedSize(controls::DluX(186), controls::DluY(74));
    m_group = new QGroupBox(tr("请选择您要加载的设备"), this);
    m_group->setGeometry(DialogRect(11, 10, 161, 40));
    m_list = new QComboBox(this);
    controls::SetControlId(m_list, IDC_DEVICE_LIST);
    const QRect listRect = DialogRect(17, 25, 146, 33);
    // The template's height includes the dropped-down list; the closed box
    // keeps its natural height.
    m_list->setGeometry(listRect.x(), listRect.y(), listRect.width(), m_list->sizeHint().height());
    m_list->setMaxVisibleItems(8);
    m_ok = new QPushButton("OK", this);
    controls::SetControlId(m_ok, 1);
    m_ok->setGeometry(DialogRect(67, 52, 50, 14));
    m_ok->setDefault(true);
    m_ok->setAutoDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    // A combo box without a current entry reports -1, which must not reach m_nSel.
    connect(m_list, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) m_nSel = index;
    });
    OnInitDialog();
}

void CChoseDevDlg::OnInitDialog() {
    std::uint16_t count = 0;
    std::array<char16_t, kDeviceListUnits> buffer{};
    m_graph.GetVideoCaptureDev(&count, buffer);  // only the count is looked at
    m_names = SplitDeviceList(count, buffer);
    // m_listed stays empty too, so DeviceIndex() returns 0 here, the size of m_names.
    if (m_names.empty()) return;
    const std::u16string_view own(kOwnDevice);
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        if (m_names[i] == own) continue;  // exact: another case is another device
        m_listed.push_back(static_cast<int>(i));
        m_list->addItem(QString::fromStdU16String(m_names[i]));
    }
    if (m_list->count() > 0) m_list->setCurrentIndex(0);
    m_nSel = 0;
}

// With the own camera second of three devices, m_listed is {0, 2}: list position 1 gives device 2.
// The range check covers an empty list.
int CChoseDevDlg::DeviceIndex() const {
    if (m_nSel >= 0 && m_nSel < static_cast<int>(m_listed.size())) return m_listed[m_nSel];
    return static_cast<int>(m_names.size());
}

void CChoseDevDlg::closeEvent(QCloseEvent* e) {
    // The close box ends the program at once; Escape is a cancel instead.
    e->ignore();
    if (m_endProcess) m_endProcess(0);
}

#include "panels/EffectSetDlg.h"

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>

#include "controls/ControlId.h"
#include "controls/DialogUnits.h"
#include "settings/AppSettings.h"
#include "shell/GraphApi.h"
#include "shell/LumoraDlg.h"

using controls::DialogRect;

namespace {
// The captions of AppSettings come in the buttons' order.
constexpr bool CaptionsMatchButtons() {
    for (std::size_t i = 0; i < kEffectCount; ++i)
        if (kEffectKeys[i].buttonId != EffectSetDlg::kButtons[i].id ||
            kEffectKeys[i].effectType != EffectSetDlg::kButtons[i].number)
            return false;
    return true;
}
static_assert(CaptionsMatchButtons());
}  // namespace

EffectSetDlg::EffectSetDlg(GraphApi& graph, CLumoraDlg& main)
    : QDialog(&main, Qt::Widget | Qt::FramelessWindowHint), m_graph(graph), m_main(main) {
    resize(controls::DluX(kTemplateWidth), controls::DluY(kTemplateHeight));
    // The desktop's dialog colours, not the black of the placeholder it sits in.
    QPalette pal = QApplication::palette(this);
    for (int g = 0; g < QPalette::NColorGroups; ++g)
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
            const auto group = static_cast<QPalette::ColorGroup>(g);
            const auto role = static_cast<QPalette::ColorRole>(r);
            pal.setBrush(group, role, pal.brush(group, role));
        }
    setPalette(pal);
    setAutoFillBackground(true);
    // The template's 8-point font, whose base units lay out the buttons.
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
    // The two hidden push buttons of the template.
    auto* ok = new QPushButton("OK", this);
    controls::SetControlId(ok, 1);
    ok->setGeometry(DialogRect(64, 170, 13, 14));
    ok->setDefault(true);
    ok->hide();
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel = new QPushButton("Cancel", this);
    controls::SetControlId(cancel, 2);
    cancel->setGeometry(DialogRect(65, 186, 12, 14));
    cancel->hide();
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    for (const Button& b : kButtons) {
        auto* radio = new QRadioButton(this);
        controls::SetControlId(radio, b.id);
        radio->setGeometry(DialogRect(b.x, b.y, b.width, 10));
        radio->setAutoExclusive(true);  // one group: the buttons share this parent
        radio->setFocusPolicy(Qt::NoFocus);
        radio->setVisible(b.shown);
        const int number = b.number;
        // clicked, not toggled: a click on the checked button sends its number again.
        connect(radio, &QRadioButton::clicked, this, [this, number] { OnEffect(number); });
    }
    OnInitDialog();
}

void EffectSetDlg::OnInitDialog() {
    m_rcPanel = rect();
    for (std::size_t i = 0; i < kButtons.size(); ++i)
        EffectButton(kButtons[i].id)
            ->setText(QString::fromStdU16String(AppSettings.EffectCaption[i]));
}

QRadioButton* EffectSetDlg::EffectButton(int id) const {
    return static_cast<QRadioButton*>(controls::GetDlgItem(this, id));
}

void EffectSetDlg::OnEffect(int number) {
    m_graph.SetEffectType(number);
    m_main.SelectedPanel = 2;
    m_main.SelectedIndex = number;
}

#include "panels/EffectSetDlg.h"

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

#include "controls/ControlId.h"
#include "controls/DialogUnits.h"
#include "settings/AppSettings.h"
#include "shell/GraphApi.h"
#include "shell/LumoraDlg.h"
#include "shell/SkinFiles.h"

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
    ApplySkin(main.SkinIndex());
    connect(&main, &CLumoraDlg::skinChanged, this, &EffectSetDlg::ApplySkin);
}

void EffectSetDlg::ApplySkin(int skinIndex) {
    if (skinIndex < 0 || skinIndex >= static_cast<int>(skin::kPanelBackground.size()))
        skinIndex = 0;
    const skin::Rgb c = skin::kPanelBackground[static_cast<std::size_t>(skinIndex)];
    const QColor back(c.r, c.g, c.b);
    // Dark captions on the light skins, white on the dark one.
    const QColor text = back.lightness() > 150 ? QColor(0x1c, 0x20, 0x2c) : QColor(Qt::white);
    QPalette pal = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::Window, back);
        pal.setColor(group, QPalette::Button, back);
        pal.setColor(group, QPalette::WindowText, text);
        pal.setColor(group, QPalette::ButtonText, text);
        pal.setColor(group, QPalette::Base, QColor(Qt::white));
        pal.setColor(group, QPalette::Text, QColor(0x1c, 0x20, 0x2c));
    }
    pal.setColor(QPalette::Disabled, QPalette::Window, back);
    setPalette(pal);
    update();
}

void EffectSetDlg::FitCaptions() {
    // A caption wider than its template box gets the room up to the panel's
    // right edge, and a smaller type where even that is too little.
    for (const Button& b : kButtons) {
        QRadioButton* radio = EffectButton(b.id);
        const int room = width() - radio->x() - 2;
        radio->setFont(font());
        QFont f = font();
        while (radio->sizeHint().width() > room && f.pixelSize() > 8) {
            f.setPixelSize(f.pixelSize() - 1);
            radio->setFont(f);
        }
        const int wanted = std::min(room, radio->sizeHint().width());
        radio->resize(std::max(radio->width(), wanted), radio->height());
    }
}

void EffectSetDlg::OnInitDialog() {
    m_rcPanel = rect();
    for (std::size_t i = 0; i < kButtons.size(); ++i)
        EffectButton(kButtons[i].id)
            ->setText(QString::fromStdU16String(AppSettings.EffectCaption[i]));
    FitCaptions();
}

QRadioButton* EffectSetDlg::EffectButton(int id) const {
    return static_cast<QRadioButton*>(controls::GetDlgItem(this, id));
}

void EffectSetDlg::OnEffect(int number) {
    m_graph.SetEffectType(number);
    m_main.SelectedPanel = 2;
    m_main.SelectedIndex = number;
}

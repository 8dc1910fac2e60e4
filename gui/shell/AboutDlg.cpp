/*
 * Builds a fixed-size dialog with the application icon beside a text that carries the version, and
 * an OK button below that closes it.
 */
#include "shell/AboutDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/AppIcon.h"

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setWindowTitle("About Lumora");
    auto* icon = new QLabel(this);
    icon->setPixmap(AppIcon().pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    auto* text = new QLabel(this);
    text->setText(tr("<b>Lumora</b> 版本 %1<br>"
                     "HalvetBrivo 摄像头特效<br><br>"
                     "给摄像头画面加上相框、动画和特效，<br>"
                     "并交给 \"Halvet Brivo Camera\" 虚拟摄像头。")
                      .arg(QString::fromLatin1(LUMORA_VERSION)));
    // The row has no parent yet; addLayout below hands it to the dialog's layout, which then owns
    // it.
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addWidget(text, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    // Comes last, since the size hint is worked out from the finished layout and its texts.
    setFixedSize(sizeHint());
}

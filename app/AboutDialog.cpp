/*
 * Builds the whole dialog in its constructor: a two-column grid with the icon beside name and
 * version, the descriptive line below and a centred OK button last. Pressing OK accepts the
 * dialog, which closes it.
 */
#include "app/AboutDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "Option/OptionLogic.h"
#include "Option/UiTranslation.h"

TAboutDialog::TAboutDialog(QWidget* owner) : QDialog(owner) {
    setWindowTitle(TrUi(kAboutCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* grid = new QGridLayout(this);

    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(QStringLiteral(":/icons/appicon-32.png")).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    // Spans rows 0 and 1, so the icon stands beside both name and version.
    grid->addWidget(icon, 0, 0, 2, 1);

    auto* name = new QLabel(TrUi(kAboutProgramName), this);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    grid->addWidget(name, 0, 1);
    grid->addWidget(new QLabel(QString::fromStdString(AboutVersionLine()), this), 1, 1);
    auto* line = new QLabel(TrUi(kAboutLine), this);
    line->setWordWrap(true);
    grid->addWidget(line, 2, 0, 1, 2);

    auto* ok = new QPushButton(TrUi(option_text::kOk), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // Created without a parent; addLayout below hands it to the grid.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok);
    row->addStretch(1);
    grid->addLayout(row, 3, 0, 1, 2);
    // Extra width goes to the text column, not the icon's.
    grid->setColumnStretch(1, 1);
    setMinimumWidth(300);
    ok->setFocus(Qt::OtherFocusReason);
}

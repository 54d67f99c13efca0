#include "app/AboutDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#ifndef VAZIVOD_VERSION
#define VAZIVOD_VERSION "1.0"
#endif

TAboutDialog::TAboutDialog(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QString::fromUtf8("关于"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* grid = new QGridLayout(this);

    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(QStringLiteral(":/icons/appicon-32.png")).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    grid->addWidget(icon, 0, 0, 2, 1);

    auto* name = new QLabel(QStringLiteral("Larkpen-Vazivod Ovida"), this);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    grid->addWidget(name, 0, 1);
    grid->addWidget(new QLabel(QString::fromUtf8("版本 ") + QStringLiteral(VAZIVOD_VERSION), this),
                    1, 1);
    auto* line =
        new QLabel(QString::fromUtf8("在本机以 POP3 方式收取 Hotmail 网页邮件 (HTTPMail)."), this);
    line->setWordWrap(true);
    grid->addWidget(line, 2, 0, 1, 2);

    auto* ok = new QPushButton(QString::fromUtf8("确定"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok);
    row->addStretch(1);
    grid->addLayout(row, 3, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    setMinimumWidth(300);
    ok->setFocus(Qt::OtherFocusReason);
}

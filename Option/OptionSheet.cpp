#include "Option/OptionSheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Option/Help.h"
#include "Option/OptionSheetPrompter.h"

namespace {

bool sheetOpen = false;

struct PageEntry {
    const char* title;
};
constexpr PageEntry kPages[] = {{"端口"}, {"服务器"}, {"其它"}};

}  // namespace

TOptionSheet::TOptionSheet(QWidget* owner, int startPage, TPrompter& prompter)
    : QDialog(owner), prompter_(prompter) {
    setWindowTitle(QString::fromUtf8(kOptionSheetCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    pages_ = {new TPortPage, new TServerPage, new TOtherPage};
    for (size_t i = 0; i < pages_.size(); ++i) {
        tabs_->addTab(pages_[i], QString::fromUtf8(kPages[i].title));
    }
    layout->addWidget(tabs_);

    buttons_ = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    buttons_->button(QDialogButtonBox::Ok)->setText(QString::fromUtf8("确定"));
    buttons_->button(QDialogButtonBox::Cancel)->setText(QString::fromUtf8("取消"));
    buttons_->button(QDialogButtonBox::Help)->setText(QString::fromUtf8("帮助"));
    connect(buttons_, &QDialogButtonBox::accepted, this, &TOptionSheet::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &TOptionSheet::reject);
    connect(buttons_, &QDialogButtonBox::helpRequested, this, &TOptionSheet::RequestHelp);
    auto* f1 = new QShortcut(QKeySequence::HelpContents, this);
    connect(f1, &QShortcut::activated, this, &TOptionSheet::RequestHelp);
    layout->addWidget(buttons_);

    // A page takes its fields from the record when it is first shown.
    connect(tabs_, &QTabWidget::currentChanged, this, &TOptionSheet::ShowPage);
    const int first =
        (startPage >= 0 && startPage < static_cast<int>(pages_.size())) ? startPage : 0;
    tabs_->setCurrentIndex(first);
    ShowPage(first);
    setMinimumSize(420, 330);
}

void TOptionSheet::ShowPage(int index) {
    if (index < 0 || index >= static_cast<int>(pages_.size())) return;
    TOptionPage* page = pages_[static_cast<size_t>(index)];
    if (page->Initialised) return;
    page->Initialised = true;
    page->InitFrom(*CurrentSettings());
}

void TOptionSheet::RequestHelp() {
    ShowHelp(pages_[static_cast<size_t>(tabs_->currentIndex())]->HelpPage());
}

bool TOptionSheet::ApplyPages() {
    THttpServerSetting record = *CurrentSettings();
    for (TOptionPage* page : pages_) {
        if (!page->Initialised) continue;  // a page never shown changes nothing
        if (!page->Apply(record, prompter_)) {
            StoreSettings(record);
            tabs_->setCurrentWidget(page);
            return false;
        }
    }
    StoreSettings(record);
    return true;
}

void TOptionSheet::accept() {
    if (ApplyPages()) QDialog::accept();
}

bool ShowOptions(QWidget* owner, int startPage, TPrompter& prompter) {
    if (sheetOpen) return false;
    sheetOpen = true;
    {
        TOptionSheet sheet(owner, startPage, prompter);
        sheet.exec();
    }
    sheetOpen = false;
    return true;
}

bool OptionSheetOpen() {
    return sheetOpen;
}

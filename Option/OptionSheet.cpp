/*
 * Runs a modal tabbed dialog whose pages are filled from the settings record one at a time, each
 * on its first visit. The flag set on that visit keeps later visits from overwriting typed text,
 * and on OK only flagged pages are read. The option logic checks and stores the fields, and its
 * verdict decides whether the dialog closes or a page and edit are brought forward.
 */
#include "Option/OptionSheet.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Option/OptionSheetPrompter.h"
#include "Option/UiTranslation.h"

TOptionSheet::TOptionSheet(QWidget* owner, int startPage, TPrompter& prompter, const QString& note)
    : QDialog(owner), prompter_(prompter) {
    setWindowTitle(TrUi(kOptionSheetCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    auto* serverPage = new TServerPage;
    serverPage->Prompter = &prompter_;
    // The order must match kOptionPages, since one index picks the page, its title, its help and
    // its place in a verdict. addTab makes the tab widget the owner of these parentless pages.
    pages_ = {new TPortPage, serverPage, new TOtherPage};
    for (size_t i = 0; i < pages_.size(); ++i) {
        tabs_->addTab(pages_[i], TrUi(kOptionPages[i].Title));
    }
    layout->addWidget(tabs_);

    buttons_ = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    buttons_->button(QDialogButtonBox::Ok)->setText(TrUi(option_text::kOk));
    buttons_->button(QDialogButtonBox::Cancel)->setText(TrUi(option_text::kCancel));
    buttons_->button(QDialogButtonBox::Help)->setText(TrUi(option_text::kHelp));
    connect(buttons_, &QDialogButtonBox::accepted, this, &TOptionSheet::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &TOptionSheet::reject);
    connect(buttons_, &QDialogButtonBox::helpRequested, this, &TOptionSheet::RequestHelp);
    auto* f1 = new QShortcut(QKeySequence::HelpContents, this);
    connect(f1, &QShortcut::activated, this, &TOptionSheet::RequestHelp);
    layout->addWidget(buttons_);

    // A page takes its fields from the record when it is first shown.
    connect(tabs_, &QTabWidget::currentChanged, this, &TOptionSheet::ShowPage);
    // Page 0 is already current once the tabs exist, so setCurrentIndex(0) emits no signal and
    // ShowPage must be called directly. For page 1 both run, and the second call returns early.
    const int first = StartPageIndex(startPage);
    tabs_->setCurrentIndex(first);
    ShowPage(first);
    if (!note.isEmpty()) serverPage->ShowNote(note);
    setMinimumSize(420, 330);
}

void TOptionSheet::ShowPage(int index) {
    if (index < 0 || index >= static_cast<int>(pages_.size())) return;
    TOptionPage* page = pages_[static_cast<size_t>(index)];
    if (page->Initialised) return;
    page->Initialised = true;
    page->Show(FieldsFrom(*CurrentSettings()));
}

void TOptionSheet::RequestHelp() {
    ShowHelp(HelpPageFor(tabs_->currentIndex()));
}

bool TOptionSheet::ApplyPages() {
    std::array<bool, kOptionPageCount> shown{};
    TOptionFields fields;
    for (size_t i = 0; i < pages_.size(); ++i) {
        shown[i] = pages_[i]->Initialised;
        if (shown[i]) pages_[i]->Read(fields);
    }
    TPrompterBridge prompter(prompter_);
    const TSheetVerdict verdict = ApplyShownPages(shown, fields, prompter);
    if (verdict.RefusingPage < 0) return true;
    TOptionPage* page = pages_[static_cast<size_t>(verdict.RefusingPage)];
    // The tab comes first, because an edit on a hidden page cannot take the focus.
    tabs_->setCurrentWidget(page);
    if (QLineEdit* edit = page->Edit(verdict.Focus)) {
        edit->setFocus(Qt::OtherFocusReason);
        edit->selectAll();
    }
    return false;
}

void TOptionSheet::accept() {
    if (ApplyPages()) QDialog::accept();
}

bool ShowOptions(QWidget* owner, int startPage, TPrompter& prompter, const QString& note) {
    if (!EnterOptionSheet()) return false;
    {
        // The inner scope destroys the sheet before the flag is cleared, so no second sheet can
        // open while this one exists.
        TOptionSheet sheet(owner, startPage, prompter, note);
        sheet.exec();
    }
    LeaveOptionSheet();
    return true;
}

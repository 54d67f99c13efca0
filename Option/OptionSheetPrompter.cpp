/*
 * Draws the program's modal boxes with Qt and lets logic that knows no Qt ask through them. Each
 * box lives on the stack: its buttons are added first, then renamed by NameButtons, then exec
 * blocks until the user answers. The bridge turns the opaque owner and UTF-8 texts into Qt types,
 * forwards to the prompter it refers to, and hands the answer back; that prompter must outlive it.
 */
#include "Option/OptionSheetPrompter.h"

#include <QGridLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>

#include "Option/UiTranslation.h"

namespace {

// The boxes speak the program's language, whatever translations Qt has.
struct ButtonText {
    QMessageBox::StandardButton button;
    const char* text;
};
// A standard button that is missing here keeps the text Qt gave it, so a box that starts to use
// another one needs a row.
constexpr ButtonText kButtonTexts[] = {
    {QMessageBox::Ok, "确定"},
    {QMessageBox::Cancel, "取消"},
    {QMessageBox::Help, "帮助"},
};

// Wide enough that a window manager shows the whole caption.
constexpr int kMinBoxWidth = 300;

// Must run after the last button is added, since it renames only buttons the box already has. A
// button added with its own text, like the choice of OfferWithHelp, is no standard button and
// stays as it is.
void NameButtons(QMessageBox& box) {
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // QMessageBox sizes itself from its layout, so the width is forced from inside: an item
        // 300 wide and 0 high, in a new row below the last, across all columns. The grid takes
        // ownership of it.
        grid->addItem(new QSpacerItem(kMinBoxWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    for (const ButtonText& b : kButtonTexts) {
        // Null for a standard button this box does not have.
        if (QAbstractButton* button = box.button(b.button)) {
            button->setText(TrUi(b.text));
        }
    }
}

}  // namespace

bool TMessageBoxPrompter::AskOkCancel(QWidget* owner, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Ok | QMessageBox::Cancel,
                    owner);
    NameButtons(box);
    // Escape or closing the window counts as Cancel, hence false.
    return box.exec() == QMessageBox::Ok;
}

void TMessageBoxPrompter::Warn(QWidget* owner, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, owner);
    NameButtons(box);
    box.exec();
}

namespace {

// A message box closes on any of its buttons; Help only asks for the help
// window and keeps the box open, so its click goes to us alone.
void AddHelpButton(QMessageBox& box, const std::function<void()>& onHelp) {
    QPushButton* help = box.addButton(QMessageBox::Help);
    // Drops the box's own connection, which would close it on a click. It has to come before the
    // connect below, or it would remove that one as well.
    help->disconnect();
    // The lambda keeps its own copy of onHelp, and the connection ends with the box. onHelp is
    // called unchecked, so it must hold a function.
    QObject::connect(help, &QPushButton::clicked, &box, [onHelp] { onHelp(); });
    auto* f1 = new QShortcut(QKeySequence::HelpContents, &box);
    QObject::connect(f1, &QShortcut::activated, &box, [onHelp] { onHelp(); });
}

}  // namespace

void TMessageBoxPrompter::ErrorWithHelp(QWidget* owner, const QString& text, const QString& caption,
                                        const std::function<void()>& onHelp) {
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, owner);
    AddHelpButton(box, onHelp);
    // Enter then dismisses the box instead of opening the help.
    box.setDefaultButton(QMessageBox::Ok);
    NameButtons(box);
    box.exec();
}

bool TMessageBoxPrompter::OfferWithHelp(QWidget* owner, const QString& text, const QString& caption,
                                        const QString& choice,
                                        const std::function<void()>& onHelp) {
    // Starts without buttons because the accepting one carries the caller's text and is added by
    // hand.
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::NoButton, owner);
    QPushButton* yes = box.addButton(choice, QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    AddHelpButton(box, onHelp);
    box.setDefaultButton(yes);
    NameButtons(box);
    box.exec();
    // Compared by pointer, as a button with custom text has no StandardButton value for exec to
    // return. Cancel and Escape both give false.
    return box.clickedButton() == yes;
}

void TMessageBoxPrompter::Error(QWidget* owner, const QString& text, const QString& caption,
                                bool plain) {
    QMessageBox box(plain ? QMessageBox::NoIcon : QMessageBox::Critical, caption, text,
                    QMessageBox::Ok, owner);
    NameButtons(box);
    box.exec();
}

bool TMessageBoxPrompter::AskPassword(QWidget* owner, const QString& text, const QString& caption,
                                      QString& password) {
    bool ok = false;
    const QString typed =
        QInputDialog::getText(owner, caption, text, QLineEdit::Password, QString(), &ok);
    // On Cancel the caller's password keeps its old value; an empty entry confirmed with OK still
    // counts as an answer.
    if (ok) password = typed;
    return ok;
}

namespace {

// The pointer must have been a QWidget* when it became void*, for nothing can check it here. Null
// stays null and gives a box without a parent.
QWidget* Owner(void* owner) {
    return static_cast<QWidget*>(owner);
}

// Every text from the logic passes through TrUi here, captions and the choice button's label
// included.
QString Q(const std::string& text) {
    return TrUi(text);
}

}  // namespace

bool TPrompterBridge::AskOkCancel(void* owner, const std::string& text,
                                  const std::string& caption) {
    return prompter_.AskOkCancel(Owner(owner), Q(text), Q(caption));
}

void TPrompterBridge::Warn(void* owner, const std::string& text, const std::string& caption) {
    prompter_.Warn(Owner(owner), Q(text), Q(caption));
}

void TPrompterBridge::ErrorWithHelp(void* owner, const std::string& text,
                                    const std::string& caption,
                                    const std::function<void()>& onHelp) {
    prompter_.ErrorWithHelp(Owner(owner), Q(text), Q(caption), onHelp);
}

void TPrompterBridge::Error(void* owner, const std::string& text, const std::string& caption,
                            bool plain) {
    prompter_.Error(Owner(owner), Q(text), Q(caption), plain);
}

bool TPrompterBridge::OfferWithHelp(void* owner, const std::string& text,
                                    const std::string& caption, const std::string& choice,
                                    const std::function<void()>& onHelp) {
    return prompter_.OfferWithHelp(Owner(owner), Q(text), Q(caption), Q(choice), onHelp);
}

bool TPrompterBridge::AskPassword(void* owner, const std::string& text, const std::string& caption,
                                  std::string& password) {
    // A local takes the text, so the caller's string changes only after OK; toStdString gives
    // UTF-8.
    QString typed;
    if (!prompter_.AskPassword(Owner(owner), Q(text), Q(caption), typed)) return false;
    password = typed.toStdString();
    return true;
}

/*
 * Builds the list and the two buttons from the derived dialog's geometry and runs the modal loop
 * around them. A derived class fills the list through AddLine, may preselect with SelectNumber,
 * then calls ShowUntilChosen. The number travels as the item's user data, so the result does not
 * depend on a line's position or text.
 */
#include "app/dialogs/combo_choice.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>

#include "app/dialogs/dialog_style.h"

namespace isp {

ComboChoiceDialog::ComboChoiceDialog(QWidget* owner, const char* name, const char* listName,
                                     const Geometry& geometry)
    : QDialog(owner, kFixedDialogFlags) {
    setObjectName(QLatin1String(name));
    setFont(DialogFont());
    FixClientSize(*this, geometry.client.width(), geometry.client.height());

    list_ = new QComboBox(this);
    list_->setObjectName(QLatin1String(listName));
    list_->setMaxVisibleItems(geometry.visibleLines);
    list_->setGeometry(geometry.list);

    Bok = new QPushButton(QStringLiteral("&Ok"), this);
    Bok->setObjectName(QStringLiteral("Bok"));
    Bok->setGeometry(geometry.ok);
    Bok->setDefault(true);
    Bcancel = new QPushButton(QStringLiteral("&Cancel"), this);
    Bcancel->setObjectName(QStringLiteral("Bcancel"));
    // Without this, Cancel would become the default button when it has the focus, and Enter would
    // press it instead of Ok.
    Bcancel->setAutoDefault(false);
    Bcancel->setGeometry(geometry.cancel);
    connect(Bok, &QPushButton::clicked, this, &QDialog::accept);
    connect(Bcancel, &QPushButton::clicked, this, &QDialog::reject);
}

void ComboChoiceDialog::AddLine(const std::string& text, int number) {
    list_->addItem(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())), number);
}

std::optional<int> ComboChoiceDialog::Selected() const {
    // Index -1 means no selection; reading the data then would give an invalid value that toInt
    // turns into 0, which could pass for a real number.
    if (list_->currentIndex() < 0) return std::nullopt;
    return list_->currentData().toInt();
}

void ComboChoiceDialog::SelectNumber(int number) {
    // findData gives -1 when no line carries the number, and index -1 clears the selection.
    list_->setCurrentIndex(list_->findData(number));
}

std::optional<int> ComboChoiceDialog::ShowUntilChosen() {
    for (;;) {
        if (exec() != QDialog::Accepted) return std::nullopt;
        // With no line selected the loop runs exec again on the same list; nothing is refilled in
        // between.
        if (const auto n = Selected()) return n;
    }
}

void ComboChoiceDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    list_->setFocus();
}

void ComboChoiceDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Going through the button gives Esc the same path as a click on Cancel.
        Bcancel->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace isp

// Find and Save Buffer as, driven through their dialogs as a person uses
// them; shared by the tests of textops.
#pragma once
#include "program.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

#include <string>

struct FindResult {
    QString offered;  // what the field held when the dialog opened
};

enum class Entry { Typed, Composed };

// Opens Find from the menu, replaces the field's text and presses a button.
inline FindResult Find(Program &program, const QString &text, const char *button = "Find",
                       Entry entry = Entry::Typed)
{
    FindResult result;
    WhenModalShown([&](QWidget *dialog) {
        QLineEdit *field = dialog->findChild<QLineEdit *>();
        if (!field)
            return PressButton(dialog, "Cancel");
        result.offered = field->text();
        field->selectAll();
        field->del();
        if (entry == Entry::Typed)
            TypeInto(field, text);
        else
            ComposeInto(field, text);
        PressButton(dialog, button);
    });
    program.choose("Find...");
    return result;
}

// Chooses Save Buffer as and types the file name into the dialog.
inline void SaveAs(Program &program, const std::string &name, bool replace = false)
{
    WhenModalShown([=](QWidget *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        if (!files)
            files = dialog->findChild<QFileDialog *>();
        if (name.empty() || !files) {
            dialog->close();
            return;
        }
        QLineEdit *field = files->findChild<QLineEdit *>("fileNameEdit");
        if (!field)
            field = files->findChild<QLineEdit *>();
        field->setText(QString::fromStdString(name));
        if (replace)
            ConfirmReplace();
        QTest::keyClick(field, Qt::Key_Return);
    });
    program.choose("Save Buffer as...");
}

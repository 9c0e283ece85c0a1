// The view's accessibility: a plain widget interface for QScintilla widgets.
#include "mleaccess.h"

#include <Qsci/qsciscintillabase.h>

#include <QAccessible>
#include <QAccessibleWidget>

// Answers Qt's request for an accessibility interface with a plain editable-text widget interface
// when the object is a QScintilla editor, and with null for other objects, leaving those to other
// factories.
static QAccessibleInterface *PlainEditorAccessible(const QString &, QObject *object)
{
    if (auto *editor = qobject_cast<QsciScintillaBase *>(object))
        return new QAccessibleWidget(editor, QAccessible::EditableText);
    return nullptr;
}

void MleInstallPlainAccessible()
{
    static bool installed = false;
    if (installed)
        return;
    QAccessible::installFactory(PlainEditorAccessible);
    installed = true;
}

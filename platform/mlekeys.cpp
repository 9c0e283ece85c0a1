// The view's keys: the key map of a plain text field in place of
// QScintilla's, and what the view does with a key before Scintilla sees it.
#include "mlekeys.h"
#include "mle.h"

#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>

#include <QKeyEvent>

#include <cstddef>

// Empties both key slots of QScintilla's command set and then Scintilla's own key map, and only
// then binds the table. The order matters: a clear after the loop would take the new keys away
// again.
void MleBindTextFieldKeys(QsciScintilla *view)
{
    constexpr int Shift = Qt::ShiftModifier, Ctrl = Qt::ControlModifier;
    struct Binding {
        QsciCommand::Command command;
        int key;
        // 0 means the command has no second key.
        int alternateKey;
    };
    // Undo, copy, cut and paste are normally taken by MleTakeKey before these bindings are
    // reached. Redo on a writable view is not, so it works through its entry here.
    static const Binding bindings[] = {
        {QsciCommand::CharLeft, Qt::Key_Left, 0},
        {QsciCommand::CharLeftExtend, Shift | Qt::Key_Left, 0},
        {QsciCommand::WordLeft, Ctrl | Qt::Key_Left, 0},
        {QsciCommand::WordLeftExtend, Ctrl | Shift | Qt::Key_Left, 0},
        {QsciCommand::CharRight, Qt::Key_Right, 0},
        {QsciCommand::CharRightExtend, Shift | Qt::Key_Right, 0},
        {QsciCommand::WordRight, Ctrl | Qt::Key_Right, 0},
        {QsciCommand::WordRightExtend, Ctrl | Shift | Qt::Key_Right, 0},
        {QsciCommand::LineUp, Qt::Key_Up, 0},
        {QsciCommand::LineUpExtend, Shift | Qt::Key_Up, 0},
        {QsciCommand::LineDown, Qt::Key_Down, 0},
        {QsciCommand::LineDownExtend, Shift | Qt::Key_Down, 0},
        {QsciCommand::Home, Qt::Key_Home, 0},
        {QsciCommand::HomeExtend, Shift | Qt::Key_Home, 0},
        {QsciCommand::LineEnd, Qt::Key_End, 0},
        {QsciCommand::LineEndExtend, Shift | Qt::Key_End, 0},
        {QsciCommand::DocumentStart, Ctrl | Qt::Key_Home, 0},
        {QsciCommand::DocumentStartExtend, Ctrl | Shift | Qt::Key_Home, 0},
        {QsciCommand::DocumentEnd, Ctrl | Qt::Key_End, 0},
        {QsciCommand::DocumentEndExtend, Ctrl | Shift | Qt::Key_End, 0},
        {QsciCommand::PageUp, Qt::Key_PageUp, 0},
        {QsciCommand::PageUpExtend, Shift | Qt::Key_PageUp, 0},
        {QsciCommand::PageDown, Qt::Key_PageDown, 0},
        {QsciCommand::PageDownExtend, Shift | Qt::Key_PageDown, 0},
        {QsciCommand::DeleteBack, Qt::Key_Backspace, 0},
        {QsciCommand::Delete, Qt::Key_Delete, 0},
        {QsciCommand::SelectionCopy, Ctrl | Qt::Key_C, Ctrl | Qt::Key_Insert},
        {QsciCommand::SelectionCut, Ctrl | Qt::Key_X, Shift | Qt::Key_Delete},
        {QsciCommand::Paste, Ctrl | Qt::Key_V, Shift | Qt::Key_Insert},
        {QsciCommand::Undo, Ctrl | Qt::Key_Z, 0},
        {QsciCommand::Redo, Ctrl | Shift | Qt::Key_Z, Ctrl | Qt::Key_Y},
        {QsciCommand::Newline, Qt::Key_Return, Qt::Key_Enter},
        {QsciCommand::Tab, Qt::Key_Tab, 0},
    };
    QsciCommandSet *commands = view->standardCommands();
    commands->clearKeys();
    commands->clearAlternateKeys();
    view->SendScintilla(QsciScintillaBase::SCI_CLEARALLCMDKEYS);
    for (const Binding &b : bindings) {
        QsciCommand *command = commands->find(b.command);
        // A command the set does not hold is skipped and its key stays unbound.
        if (!command)
            continue;
        command->setKey(b.key);
        command->setAlternateKey(b.alternateKey);
    }
}

// What a person types or pastes obeys the text limit as inserts by message
// do: a paste goes through the same insert, and a typed character that would
// pass the limit is refused with the same notice.
bool MleTakeKey(MleView *view, QKeyEvent *event)
{
    // The order of the tests below carries the read-only rule: undo and redo are swallowed, copy
    // still works, and the remaining keys go to Scintilla before any editing branch is reached.
    const bool readOnly = view->queryReadOnly();
    if (readOnly && (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo))) {
        event->accept();  // an undo would change the text
        return true;
    }
    if (event->matches(QKeySequence::Undo)) {
        event->accept();
        view->undoLast();  // also past a cleared document
        return true;
    }
    if (event->matches(QKeySequence::Copy)) {
        event->accept();
        view->copySel();
        return true;
    }
    if (readOnly)
        return false;
    // The keypad flag is dropped so that Ctrl with the keypad's Delete counts as Ctrl+Delete. The
    // comparisons are exact, so Ctrl+Shift+Backspace is not taken here.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier &&
        (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)) {
        event->accept();
        // True stands for Delete, false for Backspace.
        view->deleteWord(event->key() == Qt::Key_Delete);
        return true;
    }
    if (event->matches(QKeySequence::Cut)) {
        event->accept();
        view->cutSel();
        return true;
    }
    if (event->matches(QKeySequence::Paste)) {
        event->accept();
        view->pasteText();
        return true;
    }
    // This branch does not take the key: the view acts first, then the key falls through to
    // Scintilla, which does the deleting. With a selection the step is left out.
    if (modifiers == Qt::NoModifier &&
        (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) &&
        view->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEMPTY))
        view->stepOverBreak(event->key() == Qt::Key_Delete);
    const QString typed = event->text();
    // Return and Tab are not printable but do insert, so they are named. Backspace and Delete may
    // carry a control character as text, which fails this test.
    const bool inserts = !typed.isEmpty() &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
        (typed.at(0).isPrint() || typed == "\r" || typed == "\t");
    if (inserts) {
        MleBreaks &breaks = view->displayBreaks();
        // The selection's ends are document positions. Converting both to exact ones leaves
        // display breaks out of the count, as exactLength does.
        const std::size_t selected = breaks.toExact(static_cast<std::size_t>(view->SendScintilla(
                                         QsciScintillaBase::SCI_GETSELECTIONEND))) -
            breaks.toExact(static_cast<std::size_t>(
                view->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART)));
        // Typed text replaces the selection, so that is subtracted first. With a limit of 100 and
        // 100 bytes held, typing a two-byte character over 3 selected bytes gives 99 and passes;
        // with nothing selected it gives 102 and is refused. Reaching the limit exactly is
        // allowed.
        const std::size_t resulting =
            breaks.exactLength() - selected + static_cast<std::size_t>(typed.toUtf8().size());
        if (resulting > view->queryTextLimit()) {
            event->accept();
            view->notifyOverflow();  // the view may be gone: touch nothing
            return true;
        }
    }
    return false;
}

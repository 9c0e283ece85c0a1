// Edit commands, the menu state they leave, and the About box.
#include "program.h"
#include "winwidget.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>

namespace {

struct MenuState {
    bool save, copy, undo;
};

MenuState OpenFileAndEdit(Program &program)
{
    program.openMenu("File");
    program.openMenu("Edit");
    return {program.itemEnabled("Save Buffer as..."), program.itemEnabled("Copy"),
            program.itemEnabled("Undo")};
}

TEST(EditMenu, StateFollowsTheView)
{
    Program program;
    MenuState fresh = OpenFileAndEdit(program);
    EXPECT_FALSE(fresh.save);
    EXPECT_FALSE(fresh.copy);
    EXPECT_FALSE(fresh.undo);

    WinSendMsg(ReportView, MLM_INSERT, MPFROMP("IRQ 1 keyboard\n"), MPVOID);
    MenuState typed = OpenFileAndEdit(program);
    EXPECT_TRUE(typed.save);
    EXPECT_FALSE(typed.copy);
    EXPECT_TRUE(typed.undo);

    program.choose("Select All");
    MenuState selected = OpenFileAndEdit(program);
    EXPECT_TRUE(selected.copy);
    EXPECT_FALSE(selected.undo) << "Select All empties the undo history";

    program.choose("Clear");
    MenuState cleared = OpenFileAndEdit(program);
    EXPECT_FALSE(cleared.save);
    EXPECT_FALSE(cleared.copy);
    EXPECT_EQ(cleared.undo,
              SHORT1FROMMR(WinSendMsg(ReportView, MLM_QUERYUNDO, MPVOID, MPVOID)) != 0);

    program.choose("Select All");
    EXPECT_FALSE(OpenFileAndEdit(program).copy) << "nothing to select in an empty view";
}

TEST(EditMenu, SelectAllCopyAndUndo)
{
    Program program;
    WinSendMsg(ReportView, MLM_INSERT, MPFROMP("DMA 4 cascade\n"), MPVOID);
    program.choose("Select All");
    program.choose("Copy");
    EXPECT_EQ(QApplication::clipboard()->text(), "DMA 4 cascade\n");
    EXPECT_EQ(program.viewBytes(), "DMA 4 cascade\n");

    WinSendMsg(ReportView, MLM_INSERT, MPFROMP("replaced"), MPVOID);
    EXPECT_EQ(program.viewBytes(), "replaced");
    program.choose("Undo");
    EXPECT_EQ(program.viewBytes(), "DMA 4 cascade\n");
}

TEST(AboutBox, OkAndCancelEndItWithTrueOtherCommandsLeaveItOpen)
{
    Program program;
    struct Case {
        const char *how;
        std::function<void(QWidget *)> end;
    } cases[] = {
        {"OK button", [](QWidget *dialog) { PressButton(dialog, "OK"); }},
        {"Escape", [](QWidget *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }},
        {"DID_CANCEL",
         [](QWidget *dialog) {
             WinPostMsg(WinpHandleFromWidget(dialog), WM_COMMAND, MPFROMSHORT(DID_CANCEL),
                        MPFROM2SHORT(CMDSRC_OTHER, FALSE));
         }},
    };
    for (const Case &c : cases) {
        bool stayedOpen = false;
        QString title, line;
        WhenModalShown([&](QWidget *dialog) {
            title = dialog->windowTitle();
            for (QLabel *label : dialog->findChildren<QLabel *>())
                if (label->text() == "PM frontend for RMVIEW")
                    line = label->text();
            HWND hwnd = WinpHandleFromWidget(dialog);
            WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(IDM_CLEAR), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
            stayedOpen = dialog->isVisible();
            c.end(dialog);
        });
        ULONG result = WinDlgBox(HWND_DESKTOP, program.client, AboutDlgProc, NULLHANDLE, IDD_ABOUT,
                                 nullptr);
        EXPECT_EQ(result, (ULONG)TRUE) << c.how;
        EXPECT_TRUE(stayedOpen) << c.how;
        EXPECT_EQ(title, "About Gantrel");
        EXPECT_EQ(line, "PM frontend for RMVIEW");
    }
}

TEST(AboutBox, OpensFromTheHelpMenuWithTheIcon)
{
    Program program;
    bool hasIcon = false;
    WhenModalShown([&](QWidget *dialog) {
        for (QLabel *label : dialog->findChildren<QLabel *>())
            hasIcon |= !label->pixmap().isNull();
        PressButton(dialog, "OK");
    });
    program.choose("About...");
    EXPECT_TRUE(hasIcon);
    EXPECT_TRUE(program.frameWidget()->isEnabled()) << "the owner is enabled again";
}

}  // namespace

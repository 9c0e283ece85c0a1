// Edit -> Find driven through its dialog as a person uses it.
#include "program.h"

#include <gtest/gtest.h>
#include <QLineEdit>

namespace {

struct FindResult {
    QString offered;  // what the field held when the dialog opened
    int maxLength = 0;
};

// Opens Find from the menu, replaces the field's text and presses a button.
FindResult Find(Program &program, const QString &text, const char *button = "Find")
{
    FindResult result;
    WhenModalShown([&](QWidget *dialog) {
        QLineEdit *field = dialog->findChild<QLineEdit *>();
        if (!field)
            return PressButton(dialog, "Cancel");
        result.offered = field->text();
        result.maxLength = field->maxLength();
        field->selectAll();
        field->del();
        TypeInto(field, text);
        PressButton(dialog, button);
    });
    program.choose("Find...");
    return result;
}

IPT Sel(USHORT which)
{
    return LONGFROMMR(WinSendMsg(ReportView, MLM_QUERYSEL, MPFROMSHORT(which), MPVOID));
}

class FindTest : public ::testing::Test {
protected:
    Program program;
    std::vector<ShownBox> *boxes = RecordMessageBoxes();

    void SetUp() override
    {
        program.setViewBytes("IRQ 1 keyboard\nIRQ 12 Mouse\nirq 14 ide0\n");
        WinSendMsg(ReportView, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
    }
};

TEST_F(FindTest, FindsTheNextMatchIgnoringCaseAndContinuesFromIt)
{
    Find(program, "mouse");
    EXPECT_EQ(Sel(MLFQS_MINSEL), 22);
    EXPECT_EQ(Sel(MLFQS_MAXSEL), 27);

    WinSendMsg(ReportView, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
    const IPT starts[] = {0, 15, 28};  // the last one is a lower-case "irq 1"
    for (IPT start : starts) {
        Find(program, "IRQ 1");
        EXPECT_EQ(Sel(MLFQS_MINSEL), start);
        EXPECT_EQ(Sel(MLFQS_MAXSEL), start + 5);
    }
    EXPECT_TRUE(boxes->empty());
    Find(program, "IRQ 1");
    EXPECT_EQ(boxes->size(), 1u) << "no wrap to the start";
}

TEST_F(FindTest, TextOnlyBeforeTheCursorIsNotFound)
{
    WinSendMsg(ReportView, MLM_SETSEL, MPFROMLONG(20), MPFROMLONG(20));
    Find(program, "keyboard");
    ASSERT_EQ(boxes->size(), 1u);
    EXPECT_EQ((*boxes)[0].caption, "Find");
    EXPECT_EQ((*boxes)[0].text, "Search string not found.");
}

TEST_F(FindTest, CancelKeepsTheRememberedTextAnEmptyFieldClearsIt)
{
    Find(program, "ide0");
    IPT found = Sel(MLFQS_MINSEL);
    EXPECT_EQ(Find(program, "other", "Cancel").offered, "ide0");
    EXPECT_EQ(Sel(MLFQS_MINSEL), found) << "Cancel searches nothing";
    EXPECT_EQ(Find(program, "").offered, "ide0");
    EXPECT_EQ(Sel(MLFQS_MINSEL), found) << "an empty field searches nothing";
    EXPECT_TRUE(boxes->empty());
    EXPECT_EQ(Find(program, "x", "Cancel").offered, "");
}

TEST_F(FindTest, TheFieldTakesAtMostFiftyCharacters)
{
    FindResult result = Find(program, QString(60, 'k'), "Cancel");
    EXPECT_EQ(result.maxLength, 50);
    Find(program, QString(60, 'k'));
    EXPECT_EQ(Find(program, "", "Cancel").offered, QString(50, 'k'));
}

}  // namespace

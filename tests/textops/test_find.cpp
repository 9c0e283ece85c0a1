// Edit -> Find driven through its dialog as a person uses it.
#include "program.h"
#include "textopstest.h"

#include <gtest/gtest.h>
#include <QLineEdit>

namespace {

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

// Fifty characters of a script, cycling through a few of its letters.
QString Fifty(const QString &letters)
{
    const std::u32string codePoints = letters.toStdU32String();
    std::u32string text;
    for (std::size_t i = 0; i < 50; ++i)
        text += codePoints[i % codePoints.size()];
    return QString::fromStdU32String(text);
}

struct Script {
    const char *name;
    QString typed;  // as entered in the field
    QString shown;  // as the view holds it (other case where the script has case)
};

const Script Scripts[] = {
    {"ASCII", Fifty("irq"), Fifty("IRQ")},
    {"accented Latin", Fifty("é"), Fifty("É")},
    {"Greek", Fifty("αβγ"), Fifty("ΑΒΓ")},
    {"Cyrillic", Fifty("жёя"), Fifty("ЖЁЯ")},
    {"CJK", Fifty("漢字"), Fifty("漢字")},
    {"CJK beyond the basic plane", Fifty("𠀋𡈽"), Fifty("𠀋𡈽")},
    {"emoji", Fifty("😀🖥"), Fifty("😀🖥")},
};

QString First(const QString &text, int characters)
{
    return QString::fromStdU32String(text.toStdU32String().substr(0, characters));
}

// The field takes fifty characters of any script, and all fifty are searched:
// a view that holds only the start of the text has no match, and a match
// is always of the whole text.
TEST_F(FindTest, FiftyCharactersOfAnyScriptAreFoundWholeAndOnlyWhole)
{
    for (const Script &script : Scripts) {
        SCOPED_TRACE(script.name);
        const std::string head = "IRQ 9 acpi\n" + First(script.shown, 29).toStdString() + "|";
        const std::string whole = script.shown.toStdString();
        for (bool holdsWhole : {false, true}) {
            program.setViewBytes(head + (holdsWhole ? whole : "") + "\n");
            WinSendMsg(ReportView, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
            boxes->clear();
            Find(program, script.typed, "Find", Entry::Composed);
            EXPECT_EQ(Find(program, "", "Cancel").offered.toStdString(), script.typed.toStdString())
                << "remembered whole";
            if (!holdsWhole) {
                ASSERT_EQ(boxes->size(), 1u) << "29 of the 50 characters are no match";
                EXPECT_EQ((*boxes)[0].text, "Search string not found.");
                continue;
            }
            EXPECT_TRUE(boxes->empty());
            EXPECT_EQ(Sel(MLFQS_MINSEL), IPT(head.size()));
            EXPECT_EQ(Sel(MLFQS_MAXSEL), IPT(head.size() + whole.size()));
        }
    }
}

TEST_F(FindTest, TheFieldTakesAtMostFiftyCharacters)
{
    for (const Script &script : Scripts) {
        SCOPED_TRACE(script.name);
        Find(program, script.typed + script.typed, "Find", Entry::Composed);
        EXPECT_EQ(Find(program, "", "Cancel").offered.toStdString(), script.typed.toStdString());
    }
    Find(program, QString(60, 'k'));
    EXPECT_EQ(Find(program, "", "Cancel").offered, QString(50, 'k')) << "typed key by key";
}

// F3 finds the next match of the last text without the dialog, and says so
// past the last one.
TEST_F(FindTest, FindNextGoesOnFromTheCursorWithoutTheDialog)
{
    Find(program, "irq");
    EXPECT_EQ(Sel(MLFQS_MINSEL), 0);
    program.press(Qt::Key_F3);
    EXPECT_EQ(Sel(MLFQS_MINSEL), 15);
    program.choose("Find next");
    EXPECT_EQ(Sel(MLFQS_MINSEL), 28);
    EXPECT_TRUE(boxes->empty());
    program.press(Qt::Key_F3);
    ASSERT_EQ(boxes->size(), 1u);
    EXPECT_EQ(boxes->front().text, "Search string not found.");
    EXPECT_EQ(Sel(MLFQS_MINSEL), 28) << "the last match stays selected";
}

}  // namespace

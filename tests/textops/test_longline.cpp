// A report that is one line of 8 MiB without a line break, as a broken or
// hostile tool may write it, through the real report path: the view shows it
// cut into lines it can lay out, and typing, moving, selecting, Copy, Find,
// Undo and Save all deal in exactly the tool's bytes.
#include "mle.h"
#include "standin.h"
#include "textopstest.h"

#include <gtest/gtest.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <fstream>

namespace {

IPT Sel(USHORT which)
{
    return LONGFROMMR(WinSendMsg(ReportView, MLM_QUERYSEL, MPFROMSHORT(which), MPVOID));
}

void SetSel(std::size_t anchor, std::size_t cursor)
{
    WinSendMsg(ReportView, MLM_SETSEL, MPFROMLONG(anchor), MPFROMLONG(cursor));
}

QByteArray Copied()
{
    return QGuiApplication::clipboard()->mimeData()->data("text/plain;charset=utf-8");
}

TEST(LongLine, AnEightMebibyteLineIsEditedFoundCopiedAndSavedAsTheToolsBytes)
{
    const std::size_t limit = MleBreaks::LineLimit;
    std::string line;
    for (int n = 0; line.size() < (8u << 20); ++n)
        line += "IRQ " + std::to_string(n % 256) + " IO-APIC fasteoi acpi, ";
    line.resize(8u << 20);
    const std::size_t needleAt = 1000 * limit - 3;  // across where the view cuts the line
    ASSERT_EQ(MlePlanBreaks(line, 0)[999], needleAt + 3);
    line.replace(needleAt, 6, "NeedLe");
    StandInTool tool("exec cat \"$(dirname \"$0\")/line\"");
    std::ofstream(tool.path("line"), std::ios::binary) << line;

    Program program;
    auto *boxes = RecordMessageBoxes();
    program.runReport("Logical view");
    ASSERT_TRUE(program.viewBytes() == line);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(ReportView, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID)), line.size());
    auto *view = dynamic_cast<MleView *>(program.viewWidget());
    ASSERT_NE(view, nullptr);
    const long lines = view->SendScintilla(QsciScintillaBase::SCI_GETLINECOUNT);
    EXPECT_GE(lines, static_cast<long>(line.size() / (limit + 3)));
    for (long n = 0; n < lines; n += 97)
        ASSERT_LE(view->SendScintilla(QsciScintillaBase::SCI_LINELENGTH, n),
                  static_cast<long>(limit + 4));

    // Find across the cut, and Copy of what it selected.
    Find(program, "needle");
    EXPECT_EQ(Sel(MLFQS_MINSEL), static_cast<IPT>(needleAt));
    EXPECT_EQ(Sel(MLFQS_MAXSEL), static_cast<IPT>(needleAt + 6));
    program.choose("Copy");
    EXPECT_EQ(Copied(), "NeedLe");

    // Typing at the cut, moving back over it and selecting across it.
    program.viewWidget()->setFocus();
    SetSel(needleAt + 3, needleAt + 3);
    program.press(Qt::Key_X);
    std::string typed = line;
    typed.insert(needleAt + 3, "x");
    ASSERT_TRUE(program.viewBytes() == typed);
    EXPECT_EQ(Sel(MLFQS_CURSORSEL), static_cast<IPT>(needleAt + 4));
    for (int i = 0; i < 3; ++i)
        program.press(Qt::Key_Left);
    EXPECT_EQ(Sel(MLFQS_CURSORSEL), static_cast<IPT>(needleAt + 2)) << "the cut takes a key";
    for (int i = 0; i < 4; ++i)
        program.press(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(Sel(MLFQS_MINSEL), static_cast<IPT>(needleAt + 2));
    EXPECT_EQ(Sel(MLFQS_MAXSEL), static_cast<IPT>(needleAt + 5));
    program.press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Copied(), "exd");
    program.press(Qt::Key_End);
    program.press(Qt::Key_Backspace);
    typed.erase(needleAt + 3 + limit, 1);
    EXPECT_TRUE(program.viewBytes() == typed) << "Backspace at the end of a cut line";

    // Undo back to the tool's bytes, and Save writes exactly them.
    program.choose("Undo");
    program.choose("Undo");
    ASSERT_TRUE(program.viewBytes() == line);
    const std::string file = MakeTempDir() + "/line.txt";
    SaveAs(program, file);
    EXPECT_TRUE(ReadFile(file) == line);
    EXPECT_TRUE(boxes->empty());
}

}  // namespace

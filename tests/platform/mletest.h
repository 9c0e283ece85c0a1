// Shared by the report view's tests: Qt for the whole test program, a
// report-like text, and a view to drive directly with helpers to insert,
// read, export and press keys.
#pragma once
#include "mle.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "test_mle";
        static char *argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app.reset(); }

private:
    std::unique_ptr<QApplication> app;
};
inline const auto *const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Report-like text of at least the given size, lines of 60 to 100 bytes.
inline std::string ReportText(std::size_t size)
{
    std::string text;
    text.reserve(size + 128);
    for (unsigned line = 0; text.size() < size; ++line) {
        text += "IRQ " + std::to_string(line % 256) + "  IO-APIC  " + std::to_string(line % 24) +
            "-fasteoi  ehci_hcd:usb" + std::to_string(line % 8);
        text.append(line % 41, '.');
        text += '\n';
    }
    return text;
}

class MleViewTest : public ::testing::Test {
protected:
    std::unique_ptr<MleView> view = std::make_unique<MleView>();

    void insert(std::string_view text)
    {
        ASSERT_EQ(view->insertText(text.data(), text.size()), text.size());
    }
    // Inserts in pieces of the given size, as the report runner does.
    void insertInPieces(const std::string &text, std::size_t piece)
    {
        for (std::size_t at = 0; at < text.size(); at += piece) {
            const std::size_t n = std::min(piece, text.size() - at);
            ASSERT_EQ(view->insertText(text.data() + at, n), n);
        }
    }
    // The tool's bytes, without the view's display breaks.
    std::string text() const
    {
        const QByteArray exact = view->displayBreaks().exactRange(0, view->bytes().size());
        return std::string(exact.constData(), static_cast<std::size_t>(exact.size()));
    }
    long sci(unsigned int msg, unsigned long wParam = 0, long lParam = 0) const
    {
        return view->SendScintilla(msg, wParam, lParam);
    }
    // Exports [start, end of text) in one call with a buffer of bufferSize.
    std::string exportFrom(IPT start, ULONG bufferSize, ULONG count)
    {
        std::string buffer(bufferSize, '\0');
        EXPECT_TRUE(view->setImportExport(buffer.data(), bufferSize));
        const ULONG written = view->exportText(&start, &count);
        buffer.resize(written);
        return buffer;
    }
    std::string exportAll()
    {
        const ULONG size = view->queryFormatTextLength(0, -1);
        return exportFrom(0, size, size);
    }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = {})
    {
        QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(view.get(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
        QCoreApplication::sendEvent(view.get(), &up);
    }
};

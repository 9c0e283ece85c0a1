// Refresh locks: they nest, and the last to go brings the paint they held back.
#include "mletest.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <string>

namespace {

// While a lock is held the text area is not painted, whatever changes; the
// last lock to go brings the paint it missed.
TEST_F(MleViewTest, RefreshLocksNestAndHoldPaintsUntilTheLastGoes)
{
    int painted = 0;
    QObject::connect(view.get(), &QsciScintillaBase::SCN_PAINTED, [&] { ++painted; });
    auto settle = [] {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    };
    view->resize(300, 200);
    view->show();
    settle();
    ASSERT_GT(painted, 0) << "a shown view paints";
    const bool opaqueBar = view->verticalScrollBar()->testAttribute(Qt::WA_OpaquePaintEvent);

    EXPECT_FALSE(view->enableRefresh()) << "nothing to enable";
    view->disableRefresh();
    view->disableRefresh();
    painted = 0;
    std::string lines;
    for (int n = 0; n < 200; ++n)
        lines += "IRQ " + std::to_string(n) + "\n";
    insert(lines);
    view->viewport()->update();
    settle();
    EXPECT_TRUE(view->enableRefresh());
    settle();
    EXPECT_EQ(painted, 0) << "one lock is still held";
    EXPECT_TRUE(view->enableRefresh());
    settle();
    EXPECT_GT(painted, 0) << "the missed paint comes";
    EXPECT_EQ(view->verticalScrollBar()->testAttribute(Qt::WA_OpaquePaintEvent), opaqueBar);
    EXPECT_FALSE(view->enableRefresh());
}

}  // namespace

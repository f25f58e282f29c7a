// Opening a cell's editor as the user does: the events of a mouse's
// double-click on the cell, with no click of its own before.
#pragma once

#include <QAbstractItemView>
#include <QTest>

namespace ZorTest {

inline void doubleClickCell(QAbstractItemView *view, const QModelIndex &cell)
{
    view->scrollTo(cell);
    const QPoint centre = view->visualRect(cell).center();
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, centre);
}

} // namespace ZorTest

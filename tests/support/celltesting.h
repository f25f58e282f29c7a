// Opening a cell's editor as the user does: the events of a mouse's
// double-click on the cell, with no click of its own before. Dropping
// rows onto a view as a drag from another window ends.
#pragma once

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDropEvent>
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

// A drag from another window entering `target` (a view's viewport or a
// widget over it), moved to `at` and dropped there as a copy, as the mouse
// does it: the application hands the drop to the widget that took the
// drag's entry. True when the target accepted the drop.
inline bool dropOnto(QWidget *target, const QPoint &at, const QMimeData *mime)
{
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// The drop onto a view's free space below its rows: the rows go after
// the last one.
inline bool dropBelowTheRows(QAbstractItemView *view, const QMimeData *mime)
{
    QWidget *viewport = view->viewport();
    return dropOnto(viewport, QPoint(4, viewport->height() - 4), mime);
}

} // namespace ZorTest

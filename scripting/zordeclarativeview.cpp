/*
 * Hosts a QML screen in a widget that is registered with the screen watch from construction until
 * destruction, and in design mode handles drags itself instead of passing them on to the scene.
 * event() sends drag events to the handlers below. dragEnterEvent admits only data that the
 * dynamic UI table would turn into rows. dropEvent hands the dropped text and position to
 * dataDropped.
 */
#include "zordeclarativeview.h"

#include "zordynamicuieditmodel.h"
#include "zorscreenwatch.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

ZorDeclarativeView::ZorDeclarativeView(QWidget *parent)
    : QQuickWidget(parent)
{
    // Without this the widget gets no drag events at all, so design-mode drops would never reach
    // event().
    setAcceptDrops(true);
    // Its scripts run under the screens' bound from the start.
    ZorScreenWatch::instance()->addScreen(this);
}

ZorDeclarativeView::~ZorDeclarativeView()
{
    // The screen's objects go here, while the screen is still watched: its
    // Component.onDestruction handlers run under the bound too.
    {
        ZorScreenWatch::Run run(engine(), QT_TRANSLATE_NOOP("ZorScreenWatch", "its Component.onDestruction"));
        // Clearing the source destroys the screen's objects inside the Run's scope, so their
        // handlers count as a run of this engine.
        setSource(QUrl());
    }
    // existing(), not instance(): removing a screen must not create a watch, and once the watch is
    // gone there is nothing left to remove.
    if (ZorScreenWatch *watch = ZorScreenWatch::existing())
        watch->removeScreen(this);
}

bool ZorDeclarativeView::holdsDataObjects(const QMimeData *mime)
{
    if (!mime)
        return false;
    // The table's own merge decides what counts as an object.
    ZorDynamicUiEditModel probe(QDomDocument(), true);
    // Merges the dragged data into a throwaway model as a copy; if it gains any row, the drag
    // carries data objects.
    probe.dropMimeData(mime, Qt::CopyAction, 0, 0, QModelIndex());
    return probe.rowCount() > 0;
}

bool ZorDeclarativeView::event(QEvent *event)
{
    if (m_designMode) {
        switch (event->type()) {
        case QEvent::DragEnter:
            dragEnterEvent(static_cast<QDragEnterEvent *>(event));
            // Returning true keeps QQuickWidget::event from seeing the drag while designing.
            return true;
        case QEvent::DragMove:
            dragMoveEvent(static_cast<QDragMoveEvent *>(event));
            return true;
        case QEvent::DragLeave:
            dragLeaveEvent(static_cast<QDragLeaveEvent *>(event));
            return true;
        case QEvent::Drop:
            dropEvent(static_cast<QDropEvent *>(event));
            return true;
        default:
            break;
        }
    }
    return QQuickWidget::event(event);
}

void ZorDeclarativeView::dragEnterEvent(QDragEnterEvent *event)
{
    if (m_designMode && holdsDataObjects(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ZorDeclarativeView::dragMoveEvent(QDragMoveEvent *event)
{
    // Qt sends moves only after the enter was accepted, so whether to accept was already decided
    // in dragEnterEvent.
    event->acceptProposedAction();
}

void ZorDeclarativeView::dragLeaveEvent(QDragLeaveEvent *event)
{
    event->accept();
}

void ZorDeclarativeView::dropEvent(QDropEvent *event)
{
    if (dropData(event->mimeData(), event->pos()))
        event->accept();
    else
        event->ignore();
}

bool ZorDeclarativeView::dropData(const QMimeData *mime, const QPoint &pos)
{
    if (!m_designMode || !mime)
        return false;
    emit dataDropped(mime->text(), pos);
    return true;
}

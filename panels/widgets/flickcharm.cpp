/*
 * Runs one small state machine per attached scroll area, kept in a record keyed by the area's
 * viewport. The event filter moves each record through Idle, Dragging, Gliding and Caught on
 * left-button presses, moves and releases, scrolling by the pointer's delta and sampling its
 * speed; a release while dragging starts the one shared ticker. On every tick, timerEvent advances
 * each gliding or caught record by elapsed milliseconds times its speed, slows it, and stops the
 * ticker once no record still moves. A click that never became a drag is replayed as fresh events,
 * which the filter lets through once.
 */
#include "flickcharm.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimerEvent>
#include <QtDebug>

#include <cstdlib>

namespace {

// Period of the glide timer; each step still uses the measured elapsed time, not this value.
const int TickMs = 15;
const int ClickSlopPx = 3;
const int CaughtHoldMs = 40;

int clamp(int value, int limit)
{
    return qBound(-limit, value, limit);
}

// True only when both are non-zero and of different signs.
bool opposite(int a, int b)
{
    return (a < 0 && b > 0) || (a > 0 && b < 0);
}

// Moves a speed component toward 0 by `by` without crossing it.
int slowDown(int component, int by)
{
    if (component > 0)
        return qMax(component - by, 0);
    if (component < 0)
        return qMin(component + by, 0);
    return 0;
}

} // namespace

FlickCharm::FlickCharm(QObject *parent)
    : QObject(parent)
{
}

FlickCharm::~FlickCharm()
{
    m_ticker.stop();
    // The records are owned by the charm and freed with it.
    qDeleteAll(m_records);
}

void FlickCharm::attachTo(QWidget *widget)
{
    auto *area = qobject_cast<QAbstractScrollArea *>(widget);
    if (!area) {
        qWarning() << "FlickCharm only works on QAbstractScrollArea (and derived classes)";
        qWarning() << "or QWebView (and derived classes)";
        return;
    }
    // Mouse events land on the viewport, so that is where the record is kept; the area's own
    // events find no record in the hash and pass through.
    QWidget *viewport = area->viewport();
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport->installEventFilter(this);
    area->installEventFilter(this);

    // Attaching again drops the old record, so state and speed start afresh.
    delete m_records.take(viewport);
    auto *record = new Record;
    record->area = area;
    m_records.insert(viewport, record);
    // A viewport that goes away takes its record with it.
    connect(viewport, &QObject::destroyed, this, [this, viewport] {
        delete m_records.take(viewport);
    }, Qt::UniqueConnection);
}

const FlickCharm::Record *FlickCharm::recordOf(const QAbstractScrollArea *area) const
{
    // Records are keyed by viewport, so an area is looked up through its current viewport.
    return area ? m_records.value(area->viewport()) : nullptr;
}

FlickCharm::State FlickCharm::stateOf(const QAbstractScrollArea *area) const
{
    const Record *record = recordOf(area);
    return record ? State(record->state) : Idle;
}

QPoint FlickCharm::speedOf(const QAbstractScrollArea *area) const
{
    const Record *record = recordOf(area);
    return record ? record->speed : QPoint();
}

// The content follows the pointer: the bars move against the delta.
bool FlickCharm::scrollBy(Record &record, const QPoint &delta)
{
    auto *area = qobject_cast<QAbstractScrollArea *>(record.area.data());
    // The area is held by QPointer: once it is gone nothing scrolls and false is returned, which
    // ends a glide.
    if (!area)
        return false;
    QScrollBar *h = area->horizontalScrollBar();
    QScrollBar *v = area->verticalScrollBar();
    const int oldH = h->value();
    const int oldV = v->value();
    h->setValue(oldH - delta.x());
    v->setValue(oldV - delta.y());
    // Scroll bars clamp their values, so at the content's edge neither moves and false is
    // returned; the ticker takes that as the end of the glide.
    return h->value() != oldH || v->value() != oldV;
}

void FlickCharm::sampleSpeed(Record &record, const QPoint &pos)
{
    // The first sample only starts the clock; a speed needs two positions.
    if (!(record.flags & HasSample)) {
        record.flags |= HasSample;
    } else if (const qint64 elapsed = record.sampleClock.elapsed()) {
        // k turns a pixel delta into pixels per second: 10 ms elapsed gives k = 100, so a 5 px
        // move is 500 px/s; after more than 1000 ms k is 0. A zero elapsed time skips the speed
        // but still renews clock and position.
        const int k = int(1000 / elapsed);
        int vx = k * (pos.x() - record.lastPos.x());
        int vy = k * (pos.y() - record.lastPos.y());
        // Speeds of 3 px/s or less count as none, so a jittery hold gives no glide.
        if (std::abs(vx) <= 3)
            vx = 0;
        if (std::abs(vy) <= 3)
            vy = 0;
        QPoint &speed = record.speed;
        if (record.state == Caught) {
            // A flick in the direction of the glide speeds it up; one
            // against it stops it.
            bool add;
            if (speed.y() <= 0 && vy <= 0)
                add = true;
            else if (opposite(speed.y(), vy))
                add = !(speed.x() < 0 || vx < 0);
            else
                add = !opposite(speed.x(), vx);
            if (add)
                speed = QPoint(clamp(speed.x() + vx / 4, 4000), clamp(speed.y() + vy / 4, 4000));
            else
                speed = QPoint();
        } else if (!speed.isNull()) {
            // While dragging, the speed is smoothed to a quarter of the old plus three quarters of
            // the new: 1000 and 2000 give 1750, capped at 2500 px/s.
            speed = QPoint(clamp(speed.x() / 4 + (3 * vx) / 4, 2500),
                           clamp(speed.y() / 4 + (3 * vy) / 4, 2500));
        } else {
            // From standstill the new sample is taken as it is.
            speed = QPoint(vx, vy);
        }
    }
    record.sampleClock.start();
    record.lastPos = pos;
}

bool FlickCharm::eventFilter(QObject *object, QEvent *event)
{
    if (!object->isWidgetType())
        return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease
        && type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove)
        return false;
    // Double clicks are swallowed whole, so the view never sees one while the charm is attached.
    if (type == QEvent::MouseButtonDblClick)
        return true;
    auto *mouse = static_cast<QMouseEvent *>(event);
    // Moves count only with the left button alone held; hovering and other moves go to the view.
    if (type == QEvent::MouseMove && mouse->buttons() != Qt::LeftButton)
        return false;
    if (mouse->modifiers() != Qt::NoModifier)
        return false;
    auto *viewport = static_cast<QWidget *>(object);
    Record *record = m_records.value(viewport);
    if (!record)
        return false;
    // The press and release the filter posted itself pass once, unchanged, and leave the list.
    if (record->ignored.removeOne(event))
        return false;

    const QPoint pos = mouse->pos();
    switch (record->state) {
    case Idle:
        if (type == QEvent::MouseButtonPress) {
            // Only the position is kept; the press is withheld until it is clear whether this is a
            // click or a drag.
            record->pressPos = pos;
        } else if (type == QEvent::MouseButtonRelease) {
            // A plain click: hand it on, as if the charm were not there.
            const QPoint global = viewport->mapToGlobal(record->pressPos);
            auto *press = new QMouseEvent(QEvent::MouseButtonPress, record->pressPos, global,
                                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            auto *release = new QMouseEvent(QEvent::MouseButtonRelease, record->pressPos, global,
                                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            // Listed so the filter lets them through when they arrive; Qt takes ownership of
            // posted events.
            record->ignored << press << release;
            QApplication::postEvent(viewport, press);
            QApplication::postEvent(viewport, release);
        } else {
            // Even within the click slop the content follows the pointer; past it on either axis
            // the record becomes a drag, and its release is no longer replayed as a click.
            const QPoint delta = pos - record->lastPos;
            sampleSpeed(*record, pos);
            scrollBy(*record, delta);
            const QPoint moved = pos - record->pressPos;
            if (std::abs(moved.x()) > ClickSlopPx || std::abs(moved.y()) > ClickSlopPx)
                record->state = Dragging;
        }
        break;
    case Dragging:
        if (type == QEvent::MouseButtonRelease) {
            // Clearing the sample makes the next catch start a fresh speed measurement.
            record->flags &= ~HasSample;
            record->state = Gliding;
            // One ticker serves all records; the stopwatch restarts so the first step covers only
            // the time since this release.
            if (!m_ticker.isActive())
                m_ticker.start(TickMs, this);
            m_stopwatch.start();
        } else if (type == QEvent::MouseMove) {
            // The sample moves the last position: take the delta first.
            const QPoint delta = pos - record->lastPos;
            sampleSpeed(*record, pos);
            scrollBy(*record, delta);
        }
        break;
    case Gliding:
        if (type == QEvent::MouseButtonPress) {
            // The flag lets the ticker turn a press held still into a drag; meanwhile the glide
            // keeps stepping.
            record->flags |= CaughtByPress;
            record->state = Caught;
            record->caughtClock.start();
            sampleSpeed(*record, pos);
            record->pressPos = pos;
        } else if (type == QEvent::MouseButtonRelease) {
            record->flags &= ~HasSample;
            // A release while gliding stops the glide outright.
            record->speed = QPoint();
            record->state = Idle;
        }
        break;
    case Caught:
        if (type == QEvent::MouseButtonRelease) {
            // Released while caught: the glide goes on with whatever speed the samples left.
            record->flags &= ~(HasSample | CaughtByPress);
            record->state = Gliding;
        } else if (type == QEvent::MouseMove) {
            sampleSpeed(*record, pos);
            // Moving restarts the hold clock, so only holding still ends the catch; a sample that
            // cancelled the speed turns it into a drag at once.
            record->caughtClock.start();
            if (record->speed.isNull())
                record->state = Dragging;
        }
        break;
    }
    // Every handled event sets lastPos, from which the next move's delta is measured.
    record->lastPos = pos;
    // Handled events are eaten; the view gets only the replayed click.
    return true;
}

void FlickCharm::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_ticker.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    bool active = false;
    for (Record *record : qAsConst(m_records)) {
        // A press held still past the hold time: the glide is dropped and further moves drag.
        if (record->state == Caught && (record->flags & CaughtByPress)
            && record->caughtClock.elapsed() > CaughtHoldMs) {
            record->flags &= ~HasSample;
            record->speed = QPoint();
            record->state = Dragging;
        } else if (record->state == Gliding || record->state == Caught) {
            // t is the time since the last tick or release: at 2000 px/s and 15 ms the step is 30
            // px and the speed falls to 1985 px/s, which is 1000 px/s per second.
            const int t = int(m_stopwatch.elapsed());
            const QPoint step(qRound(t * record->speed.x() / 1000.0),
                              qRound(t * record->speed.y() / 1000.0));
            const bool moved = scrollBy(*record, step);
            // A record goes Idle once its speed is zero or its bars no longer move.
            if (!record->speed.isNull() && moved)
                active = true;
            else
                record->state = Idle;
            record->speed = QPoint(slowDown(record->speed.x(), t), slowDown(record->speed.y(), t));
        }
    }
    // The stopwatch is shared, so it restarts only while some record still glides; otherwise the
    // ticker stops until the next release.
    if (active)
        m_stopwatch.start();
    else
        m_ticker.stop();
    QObject::timerEvent(event);
}

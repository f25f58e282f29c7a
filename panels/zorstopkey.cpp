#include "zorstopkey.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace {

struct Watched
{
    QPointer<QWidget> panel;
    std::function<bool()> running;
    std::function<void()> stop;
    ZorStopKey::Reach reach = ZorStopKey::BeyondWindowStop;
};

// Sees every key press of the application before the shortcuts do: the
// shortcut map first asks the focus widget whether it takes the key
// (QEvent::ShortcutOverride), once per press, and that question passes the
// application's event filters. Taking it there keeps every shortcut of the
// key from firing; the key press itself still goes to the focus widget.
class StopKeyFilter : public QObject
{
public:
    QList<Watched> watched;
    QPointer<QWidget> window;
    std::function<void()> windowStop;
    QPointer<QAction> stopCommand;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::ShortcutOverride) {
            // Once, at the widget that has the focus (or the window, when
            // no widget has it), not again where a window hands it on.
            // While a menu is open, its keys go to the menu: the focus
            // widget behind it hears nothing.
            QWidget *popup = QApplication::activePopupWidget();
            QWidget *focus = popup ? popup : QApplication::focusWidget();
            if ((focus ? object == focus : object->isWidgetType())
                && (escPressed(static_cast<QKeyEvent *>(event))
                    || stopCommandPressed(static_cast<QKeyEvent *>(event)))) {
                event->accept();
                return true;
            }
        }
        return QObject::eventFilter(object, event);
    }

private:
    static bool isStopKey(const QKeyEvent *key)
    {
        return key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && !key->isAutoRepeat();
    }

    // Whether the widget lies in the main window or in a window it owns.
    bool inWindow(QWidget *widget) const
    {
        for (QWidget *w = widget; w && window; w = w->parentWidget()) {
            if (w == window)
                return true;
        }
        return false;
    }

    // True when the press was taken as a stop.
    bool escPressed(const QKeyEvent *key)
    {
        if (!isStopKey(key))
            return false;
        // Dialogs and menus close on Esc.
        if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
            return false;
        QWidget *focus = QApplication::focusWidget();
        QWidget *at = focus ? focus : QApplication::activeWindow();
        return stop(inWindow(at));
    }

    // The stop command's key where its shortcut cannot fire: in a modal
    // dialog or a menu. True when it was triggered.
    bool stopCommandPressed(const QKeyEvent *key)
    {
        if (!stopCommand || key->isAutoRepeat() || !stopCommand->isEnabled()
            || (!QApplication::activeModalWidget() && !QApplication::activePopupWidget()))
            return false;
        const QKeySequence pressed(key->key() | int(key->modifiers()));
        if (stopCommand->shortcut().isEmpty() || stopCommand->shortcut().matches(pressed) != QKeySequence::ExactMatch)
            return false;
        stopCommand->trigger();
        return true;
    }

public:
    // The window's stop (when it applies and there is one), then the Stop
    // of every registered panel that runs something beyond it; true when
    // anything was stopped.
    bool stop(bool inTheWindow)
    {
        for (int i = watched.size() - 1; i >= 0; --i)
            if (!watched.at(i).panel)
                watched.removeAt(i);
        bool taken = false;
        if (windowStop && window && inTheWindow) {
            // The window's stop (scripts, sequences, drives) first: the
            // panels' own Stops are not in a hurry.
            const std::function<void()> stopWindow = windowStop;
            stopWindow();
            taken = true;
        }
        const bool windowStopped = taken;
        const QList<Watched> now = watched;
        for (const Watched &w : now) {
            if (windowStopped && w.reach == ZorStopKey::WithinWindowStop)
                continue;
            if (w.panel && w.running()) {
                w.stop();
                taken = true;
            }
        }
        return taken;
    }
};

StopKeyFilter *filter()
{
    static QPointer<StopKeyFilter> instance;
    if (!instance) {
        instance = new StopKeyFilter;
        instance->setParent(qApp);
        qApp->installEventFilter(instance);
    }
    return instance;
}

} // namespace

void ZorStopKey::setWindowStop(QWidget *window, std::function<void()> stop)
{
    if (!qApp)
        return;
    StopKeyFilter *f = filter();
    if (!stop || !window) {
        // Only the window whose stop it is clears it.
        if (!f->window || f->window == window) {
            f->window = nullptr;
            f->windowStop = nullptr;
        }
        return;
    }
    f->window = window;
    f->windowStop = std::move(stop);
}

void ZorStopKey::watch(QWidget *panel, std::function<bool()> running, std::function<void()> stop, Reach reach)
{
    if (!panel || !qApp)
        return;
    StopKeyFilter *f = filter();
    for (Watched &w : f->watched) {
        if (w.panel == panel) {
            w.running = std::move(running);
            w.stop = std::move(stop);
            w.reach = reach;
            return;
        }
    }
    f->watched.append({panel, std::move(running), std::move(stop), reach});
}

void ZorStopKey::stop(QWidget *window)
{
    if (!qApp)
        return;
    StopKeyFilter *f = filter();
    f->stop(window && f->window == window);
}

void ZorStopKey::setStopCommand(QAction *command)
{
    if (!qApp)
        return;
    filter()->stopCommand = command;
}

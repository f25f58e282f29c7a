// ZorStopKey: Esc is the program's one stop key.
//
// Esc pressed anywhere in the main window (any panel, the project tree, a
// floating dock; not in a dialog or a menu, which close on it) stops every
// drive the window moves and every script the user started, with one
// press, whatever panels are open: the main window installs its stop of
// everything (setWindowStop), and panels register their own Stop with
// watch(). A panel's Stop runs beside the window's stop only where it does
// something that stop does not reach (the XY panel's Start button, say);
// one that only asks its module for what the window's stop asks of every
// module (a script's stop, a drive's stop) does not run then, so that one
// press gives one stop. The stop runs straight from the key, before any
// shortcut: no panel's Esc shortcut competes with it (Qt would deliver a
// key bound twice to one of them only, or to none), and no animated click
// delays it. The key event itself still reaches the focus widget, so that
// an item editor, say, still cancels its edit. The window's other stop
// commands (F12, Stop Drives in the tool bar and the File menu) run the
// very same stop through stop().
//
// Without a window stop (a panel shown on its own, or outside the window),
// Esc runs the Stop of every registered panel that runs something.
//
// GUI thread only.
#pragma once

#include <functional>

class QAction;
class QWidget;

namespace ZorStopKey {

// Esc in `window` or in any window it owns runs `stop`, then the Stop of
// every registered panel that runs something beyond it. A null stop clears
// it (when it is that window's).
void setWindowStop(QWidget *window, std::function<void()> stop);

// What Esc does in `window`, for the window's other stop commands (F12,
// Stop Drives): its stop, then the Stop of every registered panel that runs
// something beyond it.
void stop(QWidget *window);

// The window's stop command (F12) fires in a dialog or a menu too: there
// the window's own shortcut does not reach (Qt keeps a window's shortcuts
// from a modal dialog over it), so the key, pressed while a dialog or menu
// is active, triggers `command` as its shortcut would. The dialog stays
// open. A null command clears it.
void setStopCommand(QAction *command);

// What a panel's Stop does next to the window's stop.
enum Reach {
    // Something the window's stop does not do: it runs on every press.
    BeyondWindowStop,
    // Only what the window's stop does too: it runs when that did not.
    WithinWindowStop,
};

// Registers the panel (once; again replaces the functions) until it is
// destroyed: `running` tells whether it runs something that Esc is to
// stop, `stop` stops it as its Stop button does.
void watch(QWidget *panel, std::function<bool()> running, std::function<void()> stop,
           Reach reach = BeyondWindowStop);

} // namespace ZorStopKey

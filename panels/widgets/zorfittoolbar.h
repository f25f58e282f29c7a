// ZorFitToolBar: a tool bar that keeps every action in sight. Where its
// width allows, the actions show their text under the icon; where it does
// not, the icon alone (the text stays the tool tip), so that no action
// waits behind the bar's extension button. Its minimum width is that of the
// icons alone, so that it never makes its window wider than that.
#pragma once

#include <QPointer>
#include <QToolBar>

class QToolButton;

class ZorFitToolBar : public QToolBar
{
    Q_OBJECT
public:
    explicit ZorFitToolBar(QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;
    void actionEvent(QActionEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Measures both widths for the actions, font and style of now.
    void measure();
    // Takes the style that the present width allows.
    void fit();

    // The widths with text under the icons and with icons alone, for the
    // actions the bar holds (-1 before it is first measured).
    int m_wide = -1;
    int m_narrow = -1;
    bool m_stale = true;
    // A button that is never shown, on which each action's button is
    // measured in the style the bar does not show.
    QPointer<QToolButton> m_probe;
};

// The access-key bar of a node or drive panel.
//
// The user picks a key class and types a key number; the widget asks the
// panel's module to set its property "AccessKeySet" ("AccessKeySet=class,key",
// the key in decimal; the bare "AccessKeySet=" clears it). The module
// announces its key classes in "AccessKeyDefinitions" (lines of
// comma-separated fields: field 0 the class, field 4 its key number) and
// reports the current key and its result in "AccessKeySet" ("class,key,ok"
// or "class,key,error"); the key field turns green or red by the result.
// The widget hides itself while the module offers no key classes. Panels
// pass every message from their module to msgIn.
//
// A key the user types is the user's until it is set (Enter, the focus
// leaving the field, the Set button): a key that arrives meanwhile (the
// module's answer, a peer setting it) is kept for its class and does not
// touch the field or the class chosen; once the typed key is set, the
// field's tip names it ("Access Key: 1234 arrived while edited") where it
// differs from what the field showed as the typing began and from what
// was set.
#pragma once

#include "zormessage.h"

#include <QMap>
#include <QWidget>

namespace Ui {
class ZorAccessKeyWidget;
}

class ZorAccessKeyWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ZorAccessKeyWidget(QWidget *parent = nullptr);
    ~ZorAccessKeyWidget() override;

    // Sends through the panel (its sendGuiMsg slot) and asks its module for
    // both properties. A template, so that the widget needs no panel header
    // and the connection is still checked where a panel attaches it.
    template <class Panel>
    void attachToPanel(Panel *panel)
    {
        disconnect(m_toPanel);
        if (panel)
            m_toPanel = connect(this, &ZorAccessKeyWidget::msgOut, panel, &Panel::sendGuiMsg);
        askModule();
    }

    // The key number kept for a class (0 for an unknown class).
    quint32 keyOf(const QString &keyClass) const { return m_keys.value(keyClass); }
    // True while the field holds a key the user typed that is not set.
    bool isTyping() const { return m_typing; }

signals:
    void msgOut(ZorMessage msg);

public slots:
    void msgIn(ZorMessage msg);
    void sendGuiMsg(ZorMessage msg);
    void setNewKey();
    void forceNewKey();
    void keyClassChanged(int index);

private:
    void askModule();
    void request(int type, const QString &text);
    void applyDefinitions(const QString &value);
    void applyKeySet(const QString &value);
    void keyTyped();
    // The typing ends with the key taken (empty when none was).
    void endTyping(const QString &taken);

    Ui::ZorAccessKeyWidget *ui;
    QMetaObject::Connection m_toPanel;
    QMap<QString, quint32> m_keys;
    QString m_definitions;
    bool m_typing = false;
    QString m_typingBegan;
    QString m_arrived;
};

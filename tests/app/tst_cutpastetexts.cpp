// Cut and Paste of a module in the main window, with the mouse on the
// project tree's context menu as the user does it: whatever texts the
// module holds (set by a peer, typed into a script, read from a file), the
// pasted module is the module that was cut, whole; a module whose copy
// could not bring it back is not cut, and the user is told why.
#include "windowtesting.h"
#include "xmltexts.h"
#include "zortest.h"
#include "zorxmlnesting.h"
#include "zorxmltext.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QtTest>

using namespace WindowTesting;

class TestCutPasteTexts : public QObject
{
    Q_OBJECT
    WindowHome home;
    QScopedPointer<QTemporaryDir> dir;

    // The demo project, with a template for automation modules.
    QString demo()
    {
        const QString file = dir->filePath("Texts.zorpro");
        writeFile(file, demoProject().replace("<templates>", "<templates><module type=\"automation\"/>"));
        return file;
    }

    // The window on the demo project at the user level that edits the tree.
    bool openDemo(Quorvane &w)
    {
        w.show();
        if (!w.appControl("open," + demo()))
            return false;
        w.changeUserLevel(2);
        return w.project()->userLevel() == 2;
    }

    // A right click on the row of `index` in the project tree, then a click
    // on the entry of the action `actionName` in the menu it opens.
    static void clickInTreeMenu(Quorvane &w, const QModelIndex &index, const char *actionName)
    {
        auto *tree = w.findChild<QTreeView *>("treeView");
        QVERIFY(tree);
        tree->scrollTo(index);
        const QPoint at = index.isValid() ? tree->visualRect(index).center()
                                          : QPoint(5, tree->viewport()->height() - 5);
        QTest::mouseClick(tree->viewport(), Qt::RightButton, Qt::NoModifier, at);
        // What the window system makes of the right button.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree->viewport(), &event);
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        auto *action = w.findChild<QAction *>(actionName);
        QVERIFY(action);
        QVERIFY2(action->isEnabled(), actionName);
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }

    static QDomElement moduleElement(QuorvaneProject *p, const QString &label)
    {
        return p->model()->nodeFromIndex(item(p, label)).toElement();
    }

    // Whether the module element `now` holds what `before` held. The module
    // framework writes the "slave" references anew as it links the pasted
    // module (at the end of its element): they count as a set.
    static bool sameModule(const QDomElement &before, const QDomElement &now, QString *where)
    {
        const auto split = [](const QDomElement &module, QStringList &slaves) {
            QDomElement copy = module.cloneNode(true).toElement();
            for (QDomElement s = copy.firstChildElement("slave"); !s.isNull();) {
                const QDomElement next = s.nextSiblingElement("slave");
                slaves << s.attribute("label") + "/" + s.attribute("type");
                copy.removeChild(s);
                s = next;
            }
            slaves.sort();
            return copy;
        };
        QStringList slavesBefore;
        QStringList slavesNow;
        const QDomElement a = split(before, slavesBefore);
        const QDomElement b = split(now, slavesNow);
        if (slavesBefore != slavesNow) {
            *where = "slaves " + slavesBefore.join(",") + " / " + slavesNow.join(",");
            return false;
        }
        return ZorXmlText::sameContent(a, b, where);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.setUp());
        dir.reset(new QTemporaryDir);
    }
    void cleanup() { QGuiApplication::clipboard()->clear(); }

    void cutAndPasteBringTheModuleBackWhole_data()
    {
        XmlTexts::addRows("text");
    }
    void cutAndPasteBringTheModuleBackWhole()
    {
        QFETCH(QString, text);
        Quorvane w;
        QVERIFY(openDemo(w));
        QuorvaneProject *p = w.project();
        const QModelIndex home = p->model()->index(0, 0);

        // An automation module named with the text; a peer puts it into the
        // inline script and into a property named by it; its panel's
        // document holds it in names and texts, as a file the reader took.
        QString label;
        QVERIFY(p->addModule("automation", text, text, home, QString(), QDomElement(), &label));
        const QModelIndex index = item(p, label);
        QVERIFY(index.isValid());
        ZorModule *module = p->moduleOf(index);
        QVERIFY(module);
        module->slaveIn(ZorMessage(KM_SETPROPERTY, KS_REQUEST, "Script=print(1)\n" + text));
        p->model()->writeModuleProperty(index, "Key" + text, text);
        QDomDocument doc = p->model()->document();
        QDomElement e = doc.createElement("e" + text);
        e.setAttribute("a" + text, text);
        e.appendChild(doc.createTextNode(text));
        moduleElement(p, label).appendChild(doc.createElement("docs")).appendChild(e);
        QTRY_COMPARE(module->property("Script"), "print(1)\n" + text);
        QString objections;
        QVERIFY(p->checkPanelsBeforeSave(objections));
        const QDomElement before = moduleElement(p, label).cloneNode(true).toElement();
        const QStringList tree = treeLines(p->model());

        Boxes boxes;
        clickInTreeMenu(w, item(p, label), "actionProjectTreeCut");
        QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('\n')));
        QVERIFY(!item(p, label).isValid());

        clickInTreeMenu(w, p->model()->index(0, 0), "actionProjectTreePaste");
        QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('\n')));
        QCOMPARE(treeLines(p->model()), tree);
        QString where;
        QTRY_VERIFY(p->moduleOf(item(p, label)));
        QVERIFY2(sameModule(before, moduleElement(p, label), &where), qPrintable(where));
        QCOMPARE(p->moduleOf(item(p, label))->property("Script"), "print(1)\n" + text);

        // Saved with it, the project opens again with the module whole.
        QVERIFY(w.saveProject(true));
        QuorvaneProject reopened;
        QString error;
        QVERIFY2(reopened.load(p->projectFile(), error), qPrintable(error));
        QVERIFY2(sameModule(before, moduleElement(&reopened, label), &where), qPrintable(where));
    }

    // A module whose elements nest to exactly the depth a project file may
    // hold comes back where it was.
    void cutAndPasteOfAModuleNestedToTheLimit()
    {
        Quorvane w;
        QVERIFY(openDemo(w));
        QuorvaneProject *p = w.project();
        QDomDocument doc = p->model()->document();
        // Scope stands at element depth 3, its "docs" at 4.
        QDomElement deepest = moduleElement(p, "Scope").appendChild(doc.createElement("docs")).toElement();
        for (int depth = 5; depth <= ZorXmlNesting::MaxElementDepth; ++depth)
            deepest = deepest.appendChild(doc.createElement("n")).toElement();
        deepest.appendChild(doc.createTextNode(XmlTexts::controlCharacters()));
        const QDomElement before = moduleElement(p, "Scope").cloneNode(true).toElement();

        Boxes boxes;
        clickInTreeMenu(w, item(p, "Scope"), "actionProjectTreeCut");
        QVERIFY(!item(p, "Scope").isValid());
        clickInTreeMenu(w, p->model()->index(0, 0), "actionProjectTreePaste");
        QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('\n')));
        QString where;
        QVERIFY2(sameModule(before, moduleElement(p, "Scope"), &where), qPrintable(where));
    }

    // A module its copy cannot bring back stays where it is, and the user
    // is told why: a comment that holds "--" (which no XML comment may), a
    // module nested deeper than its place in a project may hold. Copy says
    // so and copies.
    void aModuleItsCopyCannotBringBackIsNotCut_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("comment") << "comment"
                                 << "The module \"Scope\" is not cut, as its copy could not bring it back whole: "
                                    "the copy leaves out characters of a comment in \"module\" in \"Scope\".";
        QTest::newRow("too deep") << "deep"
                                  << "The module \"Scope\" is not cut, as its copy could not bring it back "
                                     "whole: pasted back where it is, it would nest the project deeper than a "
                                     "project file may hold.";
    }
    void aModuleItsCopyCannotBringBackIsNotCut()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        Quorvane w;
        QVERIFY(openDemo(w));
        QuorvaneProject *p = w.project();
        QDomDocument doc = p->model()->document();
        QDomElement scope = moduleElement(p, "Scope");
        if (kind == "comment") {
            scope.appendChild(doc.createComment("a--b"));
        } else {
            QDomElement deepest = scope.appendChild(doc.createElement("docs")).toElement();
            for (int depth = 5; depth <= ZorXmlNesting::MaxElementDepth + 1; ++depth)
                deepest = deepest.appendChild(doc.createElement("n")).toElement();
        }
        const QStringList tree = treeLines(p->model());
        QGuiApplication::clipboard()->setText("kept");

        Boxes boxes;
        clickInTreeMenu(w, item(p, "Scope"), "actionProjectTreeCut");
        QCOMPARE(boxes.texts(), QStringList{reason});
        QCOMPARE(boxes.shown.first().title, QStringLiteral("Cut"));
        QCOMPARE(treeLines(p->model()), tree);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));

        boxes.shown.clear();
        clickInTreeMenu(w, item(p, "Scope"), "actionProjectTreeCopy");
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown.first().title, QStringLiteral("Copy"));
        QVERIFY(QGuiApplication::clipboard()->text().contains("label=\"Scope\""));
        QCOMPARE(treeLines(p->model()), tree);
    }
};

ZOR_TEST(TestCutPasteTexts)
#include "tst_cutpastetexts.moc"

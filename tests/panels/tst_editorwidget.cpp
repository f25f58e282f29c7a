#include "zoreditorwidget.h"
#include "zorobjeditmodel.h"
#include "zortest.h"

#include <QComboBox>
#include <QDial>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

namespace {

struct Controls
{
    QDial *dial;
    QSlider *slider;
    QLineEdit *line;
    QComboBox *combo;
    QLabel *name;
};

Controls controlsOf(ZorEditorWidget &w)
{
    return {w.findChild<QDial *>("dial"), w.findChild<QSlider *>("horizontalSlider"),
            w.findChild<QLineEdit *>("lineEdit"), w.findChild<QComboBox *>("comboBox"),
            w.findChild<QLabel *>("labelName")};
}

// Which controls show: d(ial), s(lider), l(ine edit), c(ombo box).
QString shown(ZorEditorWidget &w)
{
    const Controls c = controlsOf(w);
    QString out;
    if (c.dial->isVisibleTo(&w))
        out += 'd';
    if (c.slider->isVisibleTo(&w))
        out += 's';
    if (c.line->isVisibleTo(&w))
        out += 'l';
    if (c.combo->isVisibleTo(&w))
        out += 'c';
    return out;
}

// Rows of a node panel's table: name, value, access, editor spec, scaling.
QDomDocument rows()
{
    QDomDocument doc;
    doc.setContent(QStringLiteral(R"x(<CANopenObjectList>
 <CANopenObject index="2000" nodeId="1" name="Speed" objectType="7" dataType="6" accessType="rw"
   actualValue="10" zorUiFormat="type:integer; range:0,250" zorComment="in rpm"/>
 <CANopenObject index="2001" nodeId="1" name="Gain" objectType="7" dataType="8" accessType="rw"
   actualValue="0.5" zorUiFormat="type:float; range:0,2.5"/>
 <CANopenObject index="2002" nodeId="1" name="Mode" objectType="7" dataType="5" accessType="rw"
   actualValue="1" zorUiFormat="type:combo; options:0,Off|1,On"/>
 <CANopenObject index="2003" nodeId="1" name="Temperature" objectType="7" dataType="6" accessType="ro"
   actualValue="40" zorUiFormat="type:integer; range:0,100"/>
 <CANopenObject index="2004" nodeId="1" name="Label" objectType="7" dataType="9" accessType="rw"
   actualValue="abc" zorUiFormat="type:text"/>
</CANopenObjectList>)x"));
    return doc;
}

QString value(const ZorObjEditModel &model, int row)
{
    return model.index(row, 5).data(ZorObjEditModel::RawValueRole).toString();
}

} // namespace

class TestEditorWidget : public QObject
{
    Q_OBJECT

private slots:
    void normalizeSpec_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("spec");
        QTest::newRow("dial") << "shape:dial; range:0,100; step:5" << "type:integer; range:0,100";
        QTest::newRow("radio") << "type:radio; range:0:Off,1:On" << "type:combo; options:0,Off|1,On";
        QTest::newRow("float") << "type:float; updates:r1000" << "type:float";
        QTest::newRow("shape and type") << "shape:slider; type:float" << "type:integer; type:float";
        QTest::newRow("three options") << "shape:radio; range:0:A,1:B,2:C"
                                       << "type:combo; options:0,A|1,B|2,C";
        QTest::newRow("three numbers") << "range:1,2,3" << "options:";
        QTest::newRow("label") << "updates:r; shape:label" << "type:text";
        QTest::newRow("other keys kept") << "Decimals:2;  ; shape:bitfield" << "type:text; decimals:2";
    }
    void normalizeSpec()
    {
        QFETCH(QString, format);
        QFETCH(QString, spec);
        QCOMPARE(ZorEditorWidget::normalizeSpec(format), spec);
    }

    void specsMakeTheirControls_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<QString>("scaling");
        QTest::addColumn<QString>("controls");
        QTest::addColumn<int>("singleStep");
        QTest::addColumn<int>("pageStep");
        QTest::addColumn<QString>("title");
        QTest::newRow("integer") << "type:integer; range:0,250" << "" << "dsl" << 2 << 12 << "Obj [0 - 250]";
        QTest::newRow("factor 0.1") << "type:integer; range:0,250" << "0.1" << "dsl" << 1 << 1 << "Obj [0 - 250]";
        QTest::newRow("factor 5") << "type:integer; range:0,250" << "5" << "dsl" << 5 << 5 << "Obj [0 - 250]";
        QTest::newRow("formula") << "type:integer; range:0,250" << "=x*3" << "dsl" << 1 << 5 << "Obj [0 - 250]";
        QTest::newRow("million") << "range:0,1000000" << "" << "dsl" << 10000 << 50000 << "Obj [0 - 1e+06]";
        QTest::newRow("float") << "type:float; range:0,2.5" << "" << "dsl" << 2 << 12 << "Obj [0 - 2.5]";
        QTest::newRow("combo") << "type:combo; options:0,Off|1,On" << "" << "c" << -1 << -1 << "Obj";
        QTest::newRow("text") << "type:text; range:0,10" << "" << "l" << -1 << -1 << "Obj";
        QTest::newRow("no range") << "type:integer" << "" << "l" << -1 << -1 << "Obj";
        QTest::newRow("unknown kind, words") << "type:dial; range:a,b" << "" << "l" << -1 << -1 << "Obj";
    }
    void specsMakeTheirControls()
    {
        QFETCH(QString, spec);
        QFETCH(QString, scaling);
        QFETCH(QString, controls);
        QFETCH(int, singleStep);
        QFETCH(int, pageStep);
        QFETCH(QString, title);
        ZorEditorWidget w;
        w.setValueName("Obj");
        w.updateAccess(QModelIndex()); // read-only ...
        w.applySpec("type:integer; range:0,9", "");
        QVERIFY(!shown(w).contains('d')); // ... so no dial
        QVERIFY(!controlsOf(w).slider->isEnabled());

        ZorObjEditModel model(rows(), false);
        w.updateAccess(model.index(0, 0));
        w.applySpec(spec, scaling);
        const Controls c = controlsOf(w);
        QCOMPARE(shown(w), controls);
        QCOMPARE(c.name->text(), title);
        if (singleStep > 0) {
            QCOMPARE(c.slider->singleStep(), singleStep);
            QCOMPARE(c.dial->pageStep(), pageStep);
        }
    }

    void comboSpecListsItsOptions()
    {
        ZorEditorWidget w;
        w.applySpec("type:combo; options:0,Off|1,On|", "");
        const QComboBox *combo = controlsOf(w).combo;
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->itemText(0), QStringLiteral("Off (0)"));
        QCOMPARE(combo->itemData(1).toString(), QStringLiteral("1"));
        QCOMPARE(w.kind(), int(ZorEditorWidget::Combo));
        // A combo spec without options keeps the items it had.
        w.applySpec("type:combo", "");
        QCOMPARE(combo->count(), 2);
    }

    void selectingARowShowsItAndEditsGoBack()
    {
        ZorObjEditModel model(rows(), false);
        ZorEditorWidget w;
        w.setModel(&model);
        const Controls c = controlsOf(w);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        w.selected(model.index(0, 3));
        QCOMPARE(w.boundCell(), model.index(0, 5));
        QCOMPARE(c.name->text(), QStringLiteral("Speed [0 - 250]"));
        QCOMPARE(w.findChild<QLabel *>("labelComment")->text(), QStringLiteral("in rpm"));
        QCOMPARE(c.slider->value(), 10);
        QCOMPARE(c.line->text(), QStringLiteral("10"));
        QVERIFY(changed.isEmpty());

        // The slider writes 40 once; the model's change does not echo.
        c.slider->setValue(40);
        QCOMPARE(value(model, 0), QStringLiteral("40"));
        QCOMPARE(c.dial->value(), 40);
        QCOMPARE(c.line->text(), QStringLiteral("40"));
        const int writes = changed.size();
        QVERIFY(writes > 0);
        c.dial->setValue(40);
        QCOMPARE(changed.size(), writes);

        // Typing beyond the range is refused; what is typed goes to the
        // model on Enter, once, and a text below the range not at all.
        c.line->setFocus();
        c.line->selectAll();
        QTest::keyClicks(c.line, "300");
        QCOMPARE(c.line->text(), QStringLiteral("30"));
        QCOMPARE(value(model, 0), QStringLiteral("40"));
        QTest::keyClick(c.line, Qt::Key_Return);
        QCOMPARE(value(model, 0), QStringLiteral("30"));
        QCOMPARE(c.slider->value(), 30);
        w.applySpec("type:integer; range:10,250", "");
        c.line->selectAll();
        QTest::keyClicks(c.line, "5");
        QTest::keyClick(c.line, Qt::Key_Return);
        QCOMPARE(value(model, 0), QStringLiteral("30"));
        QTest::keyClicks(c.line, "0");
        QTest::keyClick(c.line, Qt::Key_Return);
        QCOMPARE(value(model, 0), QStringLiteral("50"));

        // A change in the table comes back into the controls.
        QVERIFY(model.setData(model.index(0, 5), "77", ZorObjEditModel::RawValueRole));
        QCOMPARE(c.slider->value(), 77);
        QCOMPARE(w.value(), QStringLiteral("77"));
    }

    // Typed (or pasted) into the line edit of a factor-scaled object, a
    // value that stands for no raw value of its type is refused with the
    // reason in the row's status; the raw value stays, and so does the text
    // in the line edit.
    void valuesWithoutARawValueAreRefused()
    {
        QDomDocument doc;
        QVERIFY(doc.setContent(QStringLiteral(
            R"(<CANopenObjectList><CANopenObject index="2000" nodeId="1" name="Position" objectType="7" )"
            R"(dataType="4" accessType="rw" actualValue="1000" zorUiFormat="type:float" zorScaling="0.001"/>)"
            R"(</CANopenObjectList>)")));
        ZorObjEditModel model(doc, false);
        ZorEditorWidget w;
        w.setModel(&model);
        const Controls c = controlsOf(w);
        w.selected(model.index(0, 0));
        const QString status = QStringLiteral("%1 refused: %2");
        for (const QStringList &typed : QList<QStringList>{
                 {"nan", "not a number"},
                 {"-inf", "no finite number"},
                 {"1e20", "its raw value 1e+23 lies outside the range of integer32 (-2147483648 to 2147483647)"}}) {
            c.line->selectAll();
            // Typed key by key; a number on the way ("1e2") would be a
            // value of its own: that one is pasted.
            if (typed.at(0) == QLatin1String("1e20"))
                c.line->insert(typed.at(0));
            else
                QTest::keyClicks(c.line, typed.at(0));
            QTest::keyClick(c.line, Qt::Key_Return);
            QCOMPARE(c.line->text(), typed.at(0));
            QCOMPARE(value(model, 0), QStringLiteral("1000"));
            QCOMPARE(model.index(0, ZorObjEditModel::StatusColumn).data().toString().section(' ', 1),
                     status.arg(typed.at(0), typed.at(1)));
        }
        c.line->selectAll();
        QTest::keyClicks(c.line, "2.5");
        QTest::keyClick(c.line, Qt::Key_Return);
        QCOMPARE(value(model, 0), QStringLiteral("2500"));
    }

    // The editor shows what the table shows: a scaled value, or the raw
    // value with the table's not-scaled mark and its reason; dial and
    // slider are not put by a raw value (they start at the range's start)
    // and stay disabled until a scaled value comes.
    void showsWhatTheTableShows_data()
    {
        QTest::addColumn<QString>("range");
        QTest::addColumn<QString>("scaling");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("mark"); // empty: none
        QTest::addColumn<int>("position");
        QTest::newRow("scaled") << "0,20" << "0.1" << "120" << "12" << "" << 12;
        QTest::newRow("formula without a number")
            << "0,20" << "=x < 100 ? x / 10 : 'n/a'" << "125" << "125"
            << "Not scaled: the formula gives the text 'n/a'" << 0;
        QTest::newRow("refused") << "0,1" << "=x*0x" << "659" << "659"
                                 << "Scaling refused: no single expression: SyntaxError: Parse error" << 0;
    }
    void showsWhatTheTableShows()
    {
        QFETCH(QString, range);
        QFETCH(QString, scaling);
        QFETCH(QString, raw);
        QFETCH(QString, line);
        QFETCH(QString, mark);
        QFETCH(int, position);
        QDomDocument doc;
        QVERIFY(doc.setContent(QStringLiteral(R"(<CANopenObjectList>
 <CANopenObject index="2000" nodeId="1" name="Scaled" objectType="7" dataType="6" accessType="rw"
   actualValue="70" zorUiFormat="type:integer; range:0,20" zorScaling="0.1"/>
 <CANopenObject index="2001" nodeId="1" name="Level" objectType="7" dataType="6" accessType="rw"
   actualValue="%1" zorUiFormat="type:integer; range:%2"/>
</CANopenObjectList>)").arg(raw, range)));
        doc.documentElement().lastChildElement().setAttribute("zorScaling", scaling);
        ZorObjEditModel model(doc, false);
        ZorEditorWidget w;
        w.setModel(&model);
        const Controls c = controlsOf(w);
        auto *markText = w.findChild<QLabel *>("labelNotScaled");
        auto *markIcon = w.findChild<QLabel *>("labelNotScaledIcon");
        QVERIFY(markText && markIcon);
        // First a row with a scaled value, which puts dial and slider.
        w.selected(model.index(0, 0));
        QCOMPARE(c.slider->value(), 7);

        w.selected(model.index(1, 0));
        // A formula's result may come a moment later.
        QTRY_COMPARE(c.line->text(), line);
        QTRY_COMPARE(markText->isVisibleTo(&w) ? markText->text() : QString(), mark);
        QCOMPARE(markIcon->isVisibleTo(&w), !mark.isEmpty());
        QCOMPARE(w.isValueRaw(), !mark.isEmpty());
        QCOMPARE(c.slider->value(), position);
        QCOMPARE(c.dial->value(), position);
        QCOMPARE(c.slider->isEnabled(), mark.isEmpty());
        QCOMPARE(c.dial->isEnabled(), mark.isEmpty());
        QVERIFY(c.line->isEnabled());
        // Nothing was written by showing it.
        QCOMPARE(value(model, 1), raw);

        // A new raw value without a scaled form leaves dial and slider
        // where they are.
        QVERIFY(model.setData(model.index(1, 5), "300", ZorObjEditModel::RawValueRole));
        QTRY_COMPARE(c.line->text(), mark.isEmpty() ? QStringLiteral("30") : QStringLiteral("300"));
        QCOMPARE(c.slider->value(), mark.isEmpty() ? 20 : position);

        // Back to a row with a scaled value: no mark, dial and slider put
        // and enabled again.
        w.selected(model.index(0, 0));
        QVERIFY(!markText->isVisibleTo(&w) && !markIcon->isVisibleTo(&w));
        QCOMPARE(c.slider->value(), 7);
        QVERIFY(c.slider->isEnabled() && c.dial->isEnabled());
    }

    void floatObjectsKeepTheirDecimals()
    {
        ZorObjEditModel model(rows(), false);
        ZorEditorWidget w;
        w.setModel(&model);
        const Controls c = controlsOf(w);
        w.selected(model.index(1, 0));
        QCOMPARE(w.kind(), int(ZorEditorWidget::Float));
        QCOMPARE(c.slider->minimum(), 0);
        QCOMPARE(c.slider->maximum(), 250);
        QCOMPARE(c.slider->value(), 50);

        c.slider->setValue(137);
        QCOMPARE(value(model, 1), QStringLiteral("1.37"));
        c.line->selectAll();
        QTest::keyClicks(c.line, "2.25");
        QTest::keyClick(c.line, Qt::Key_Return);
        QCOMPARE(value(model, 1), QStringLiteral("2.25"));
        QCOMPARE(c.dial->value(), 225);
        c.line->selectAll();
        QTest::keyClicks(c.line, "3");
        QTest::keyClick(c.line, Qt::Key_Return);
        QCOMPARE(value(model, 1), QStringLiteral("2.25"));
    }

    void comboTextAndAccess()
    {
        ZorObjEditModel model(rows(), false);
        ZorEditorWidget w;
        w.setModel(&model);
        const Controls c = controlsOf(w);

        w.selected(model.index(2, 0));
        QCOMPARE(shown(w), QStringLiteral("c"));
        QCOMPARE(c.combo->currentText(), QStringLiteral("On (1)"));
        c.combo->setCurrentIndex(0);
        QCOMPARE(value(model, 2), QStringLiteral("0"));
        QVERIFY(model.setData(model.index(2, 5), "7", ZorObjEditModel::RawValueRole));
        QCOMPARE(c.combo->currentIndex(), -1);

        w.selected(model.index(3, 0)); // read-only, ranged
        QVERIFY(w.isReadOnly());
        QCOMPARE(shown(w), QStringLiteral("sl"));
        QVERIFY(!c.slider->isEnabled() && !c.line->isEnabled());

        w.selected(model.index(4, 0)); // text: free input, no validator left over
        QCOMPARE(shown(w), QStringLiteral("l"));
        QCOMPARE(c.name->text(), QStringLiteral("Label"));
        QVERIFY(c.line->isEnabled());
        c.line->selectAll();
        QTest::keyClicks(c.line, "xyz");
        QCOMPARE(value(model, 4), QStringLiteral("abc"));
        QTest::keyClick(c.line, Qt::Key_Return);
        QCOMPARE(value(model, 4), QStringLiteral("xyz"));

        w.selected(QModelIndex());
        QVERIFY(w.isReadOnly());
        QCOMPARE(c.name->text(), QString());
        QVERIFY(!w.boundCell().isValid());
    }

    // What is typed into the line edit is the user's until Enter or the
    // focus leaving takes it, as one entry of the table's: a value that
    // arrives for the cell meanwhile (a read's answer, a peer's write) stays
    // in the table and out of the line edit, the next keys go after what
    // was typed, and the row names what arrived once the text is taken. A
    // node id changed meanwhile (the table reset) leaves the typing on the
    // row of the same object.
    void typedValueOutlivesArrivals_data()
    {
        QTest::addColumn<QString>("arrival");
        QTest::addColumn<QString>("way");
        for (const char *arrival : {"answer", "node id"}) {
            for (const char *way : {"Enter", "focus leaves"})
                QTest::addRow("%s, %s", arrival, way) << QString(arrival) << QString(way);
        }
    }
    void typedValueOutlivesArrivals()
    {
        QFETCH(QString, arrival);
        QFETCH(QString, way);
        ZorObjEditModel model(rows(), true);
        model.setLockedNodeId("1");
        QWidget window;
        auto *w = new ZorEditorWidget(&window);
        auto *other = new QLineEdit(&window);
        other->move(0, 300);
        w->setModel(&model);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const Controls c = controlsOf(*w);
        w->selected(model.index(4, 0)); // the text row "abc"
        QTest::mouseClick(c.line, Qt::LeftButton);
        QTRY_VERIFY(c.line->hasFocus());
        QTest::keyClick(c.line, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(c.line, "77");
        QVERIFY(w->isTyping());
        QCOMPARE(value(model, 4), QStringLiteral("abc"));

        QPersistentModelIndex cell = model.index(4, 5);
        if (arrival == "answer") {
            model.applyObjectListAnswer("001.2004h.00h,visible_string,node\n", KM_OBJLIST_READ, false);
            QCOMPARE(value(model, 4), QStringLiteral("node"));
        } else {
            // The table is reset; its rows stay, named for node 5.
            model.setLockedNodeId("5");
            w->selected(model.index(0, 5)); // what a panel shows after a reset
            cell = model.index(4, 5);
        }
        QCOMPARE(c.line->text(), QStringLiteral("77"));
        QTest::keyClicks(c.line, "7");
        QCOMPARE(c.line->text(), QStringLiteral("777"));
        if (way == "Enter")
            QTest::keyClick(c.line, Qt::Key_Return);
        else
            other->setFocus();
        QTRY_VERIFY(!w->isTyping());
        QCOMPARE(cell.data().toString(), QStringLiteral("777"));
        QCOMPARE(w->boundCell(), QModelIndex(cell));
        const QString status = cell.sibling(cell.row(), ZorObjEditModel::StatusColumn).data().toString();
        QVERIFY2(status.startsWith("modified"), qPrintable(status));
        QCOMPARE(status.contains("node arrived while edited"), arrival == "answer");
        QVERIFY(model.entryOf(cell));
        // Taken: the next value that arrives shows again.
        model.applyObjectListAnswer(cell.data(ZorDeviceDescModel::DataObjectIdRole).toString()
                                        + ",visible_string,later\n",
                                    KM_OBJLIST_READ, false);
        QCOMPARE(c.line->text(), QStringLiteral("later"));
    }

    // A table that replaces the one typed into (a list a peer or a script
    // sent, which its owner fills right after): once filled, the typing
    // goes on in its row of the same object, the line keeps the text and
    // the cursor, and the new value counts as one that arrived; a table
    // without the object says the typing was not kept, and nothing of it
    // is written anywhere.
    void typingGoesOnInATableThatReplacesIt_data()
    {
        QTest::addColumn<bool>("holdsTheObject");
        QTest::newRow("same object") << true;
        QTest::newRow("object missing") << false;
    }
    void typingGoesOnInATableThatReplacesIt()
    {
        QFETCH(bool, holdsTheObject);
        ZorObjEditModel first(rows(), true);
        first.setLockedNodeId("1");
        ZorEditorWidget w;
        w.setModel(&first);
        w.show();
        const Controls c = controlsOf(w);
        w.selected(first.index(4, 0)); // the text row "abc"
        c.line->selectAll();
        QTest::keyClicks(c.line, "77");
        c.line->setCursorPosition(1);
        QVERIFY(w.isTyping());

        QDomDocument list;
        list.setContent(QStringLiteral("<CANopenObjectList><CANopenObject index='%1' objectType='7' dataType='9' "
                                       "accessType='rw' name='Label' actualValue='new'/></CANopenObjectList>")
                            .arg(holdsTheObject ? "2004" : "2005"));
        ZorObjEditModel second(list, true);
        second.setLockedNodeId("1");
        QSignalSpy shown(&w, &ZorEditorWidget::showRow);
        QSignalSpy lost(&w, &ZorEditorWidget::notKept);
        w.setModel(&second);
        QVERIFY(!w.isTyping());
        QTRY_VERIFY(!shown.isEmpty() || !lost.isEmpty());
        QCOMPARE(value(first, 4), QStringLiteral("abc"));
        if (!holdsTheObject) {
            QCOMPARE(lost.first().at(0).toString(),
                     QStringLiteral("001.2004h.00h: what you typed (77) was not kept: the object is not in the new list"));
            QVERIFY(!w.isTyping());
            QCOMPARE(value(second, 0), QStringLiteral("new"));
            return;
        }
        const QModelIndex cell = second.index(0, 5);
        QCOMPARE(shown.first().at(0).toModelIndex(), cell);
        QCOMPARE(w.boundCell(), cell);
        QVERIFY(w.isTyping());
        QCOMPARE(c.line->text(), QStringLiteral("77"));
        QCOMPARE(c.line->cursorPosition(), 1);
        QTest::keyClick(c.line, Qt::Key_End);
        QTest::keyClicks(c.line, "7");
        QTest::keyClick(c.line, Qt::Key_Return);
        QCOMPARE(value(second, 0), QStringLiteral("777"));
        const QString status = second.index(0, ZorObjEditModel::StatusColumn).data().toString();
        QCOMPARE(status, QStringLiteral("modified; new arrived while edited"));
    }

    // A slider the user holds is not moved by an arriving value; where it
    // is let go is entered.
    void heldSliderIsNotMovedByArrivals()
    {
        ZorObjEditModel model(rows(), false);
        ZorEditorWidget w;
        w.setModel(&model);
        const Controls c = controlsOf(w);
        w.selected(model.index(0, 0));
        c.slider->setSliderDown(true);
        c.slider->setValue(60);
        QCOMPARE(value(model, 0), QStringLiteral("60"));
        QVERIFY(model.setData(model.index(0, 5), "90", ZorObjEditModel::RawValueRole));
        QCOMPARE(c.slider->value(), 60);
        c.slider->setSliderDown(false);
        QCOMPARE(value(model, 0), QStringLiteral("60"));
        QCOMPARE(c.line->text(), QStringLiteral("60"));
    }

    void accessText_data()
    {
        QTest::addColumn<QString>("access");
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("r") << "r" << true;
        QTest::newRow("ro") << "ro" << true;
        QTest::newRow("rw") << "rw" << false;
        QTest::newRow("w") << "w" << false;
        QTest::newRow("empty") << "" << false;
    }
    void accessText()
    {
        QFETCH(QString, access);
        QFETCH(bool, readOnly);
        QDomDocument doc;
        doc.setContent(QStringLiteral("<CANopenObjectList><CANopenObject index='1' accessType='%1'/>"
                                      "</CANopenObjectList>").arg(access));
        ZorObjEditModel model(doc, false);
        ZorEditorWidget w;
        w.updateAccess(model.index(0, 0));
        QCOMPARE(w.isReadOnly(), readOnly);
    }
};

ZOR_TEST(TestEditorWidget)
#include "tst_editorwidget.moc"

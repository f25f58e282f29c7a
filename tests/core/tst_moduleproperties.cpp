// Module properties: keys and display names, defaults, the change hook, the
// project XML they are stored in and read from, and the read-only list.
#include "zortest.h"
#include "testdommodel.h"
#include "testmodule.h"

#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <memory>

class TestModuleProperties : public QObject
{
    Q_OBJECT
private slots:
    // Rows show what is cut from a name to get its key: a unit in brackets or parentheses after a
    // blank, or a hint after " / ", plus the surrounding blanks.
    void propertyKeyIsTheNameWithoutItsUnit_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::newRow("unit") << "TargetPos [mm]" << "TargetPos";
        QTest::newRow("hint with blanks") << "Mode [0:ASCII, 1:Binary]" << "Mode";
        QTest::newRow("plain") << "Port" << "Port";
        QTest::newRow("blanks around") << "  Port  " << "Port";
        QTest::newRow("empty") << "" << "";
        // Blanks inside a name with no unit or hint after them stay part of the key.
        QTest::newRow("blanks inside") << "1 bad key" << "1 bad key";
        QTest::newRow("blanks and unit") << "Max speed [rpm]" << "Max speed";
        QTest::newRow("hint after a sign") << "TargetPos / my target position" << "TargetPos";
        QTest::newRow("unit in parentheses") << "Delay  (s)" << "Delay";
        // Brackets right after a character are not taken as a unit, and a name that is only
        // brackets stays whole.
        QTest::newRow("brackets without blank") << "Axis[2]" << "Axis[2]";
        QTest::newRow("only brackets") << "[x]" << "[x]";
    }

    void propertyKeyIsTheNameWithoutItsUnit()
    {
        QFETCH(QString, name);
        QFETCH(QString, key);
        QCOMPARE(ZorModule::propertyKey(name), key);
    }

    void valuesDefaultsAndDisplayNames()
    {
        TestModule m(QStringLiteral("Log"), QStringLiteral("datalog"));
        m.setProperty(QStringLiteral("TargetPos [mm]"), QStringLiteral("100"), false);
        // Both names map to the key TargetPos, so the second call overwrites the first value.
        m.setProperty(QStringLiteral("TargetPos"), QStringLiteral("200"), false);
        QCOMPARE(m.property(QStringLiteral("TargetPos")), QStringLiteral("200"));
        QCOMPARE(m.property(QStringLiteral("TargetPos [mm]")), QStringLiteral("200"));
        // The listing keeps the name with its unit from the first call, even though the later
        // write used the bare key.
        QCOMPARE(m.allPropertiesText(), QStringLiteral("TargetPos [mm]=200"));

        // The fourth argument marks the value as the default, which an empty value later falls
        // back to.
        m.setProperty(QStringLiteral("PreTriggerTimeMsec"), QStringLiteral("4000"), false, true);
        m.setProperty(QStringLiteral("PreTriggerTimeMsec"), QStringLiteral("250"), false);
        QCOMPARE(m.property(QStringLiteral("PreTriggerTimeMsec")), QStringLiteral("250"));
        // Worked through: the default is 4000 and the value is 250; setting an empty value gives
        // 4000 back.
        m.setProperty(QStringLiteral("PreTriggerTimeMsec"), QString(), false);
        QCOMPARE(m.property(QStringLiteral("PreTriggerTimeMsec")), QStringLiteral("4000"));
        // An empty value given as default becomes the new default.
        m.setProperty(QStringLiteral("PreTriggerTimeMsec"), QString(), false, true);
        QCOMPARE(m.property(QStringLiteral("PreTriggerTimeMsec")), QString());
        m.setProperty(QStringLiteral("PreTriggerTimeMsec"), QString(), false);
        // With an empty default, an empty value now stays empty.
        QCOMPARE(m.property(QStringLiteral("PreTriggerTimeMsec")), QString());
    }

    void changeHookMayAdjustOrRefuseButTheValueIsStored()
    {
        TestModule m(QStringLiteral("CAN1"), QStringLiteral("canusb"));
        QStringList seen;
        // The hook gets the key, not the display name, and may rewrite the value through its
        // reference.
        m.onPropertyChanged = [&](const QString &key, QString &value) {
            seen << key + "=" + value;
            // A hook may read other properties (the mutex is recursive).
            if (key == "Baudrate")
                value = value + "/" + m.property("Port");
            // Returning false makes setProperty return false, but the value is stored all the
            // same.
            return key != "Refused";
        };
        m.setProperty(QStringLiteral("Port"), QStringLiteral("COM1"), false);
        QVERIFY(m.setProperty(QStringLiteral("Baudrate [bit/s]"), QStringLiteral("500000"), false));
        QCOMPARE(m.property(QStringLiteral("Baudrate")), QStringLiteral("500000/COM1"));
        QVERIFY(!m.setProperty(QStringLiteral("Refused"), QStringLiteral("x"), false));
        QCOMPARE(m.property(QStringLiteral("Refused")), QStringLiteral("x"));
        // The hook sees the value before its own rewrite, and sees only the keys, as "Baudrate"
        // from "Baudrate [bit/s]".
        QCOMPARE(seen, QStringList({"Port=COM1", "Baudrate=500000", "Refused=x"}));
    }

    void storedValuesAreLoadedAtSetUp()
    {
        TestDomModel model;
        // The entry gives type, label, description and the stored properties element, matching the
        // checks below.
        model.setXml(TestDomModel::projectXml({{"canusb", "CAN1", "USB adapter",
            "<properties><Port>sim</Port><Baudrate>250000</Baudrate><Empty/></properties>"}}));
        TestModule m;
        m.setProperty(QStringLiteral("Port"), QStringLiteral("COM1"), false);
        // Stored values replace values set before setup; the empty Empty element does not, so
        // "kept" survives.
        m.setProperty(QStringLiteral("Empty"), QStringLiteral("kept"), false);
        int hookCalls = 0;
        m.onPropertyChanged = [&](const QString &, QString &) { ++hookCalls; return true; };
        QVERIFY(m.setupZorModule(model.moduleIndex("CAN1"), &model));
        QCOMPARE(m.property(QStringLiteral("Port")), QStringLiteral("sim"));
        QCOMPARE(m.property(QStringLiteral("Baudrate")), QStringLiteral("250000"));
        QCOMPARE(m.property(QStringLiteral("Empty")), QStringLiteral("kept"));
        // Values loaded at setup never go through the change hook.
        QCOMPARE(hookCalls, 0);
        QCOMPARE(m.label(), QStringLiteral("CAN1"));
        QCOMPARE(m.type(), QStringLiteral("canusb"));
        QCOMPARE(m.description(), QStringLiteral("USB adapter"));

        TestModule unbound;
        // An invalid index fails setup, and loadProperties fails on a module that was never bound
        // to a model.
        QVERIFY(!unbound.setupZorModule(QModelIndex(), &model));
        QVERIFY(!unbound.loadProperties());
    }

    void writesReachThePropertiesElement()
    {
        TestDomModel model;
        model.setXml(TestDomModel::projectXml({{"drive_canopen", "Drive01", "",
            "<properties><Speed/><Mode>1</Mode></properties>"}}));
        std::unique_ptr<TestModule, ZorModuleDeleter> m(new TestModule);
        QVERIFY(m->setupZorModule(model.moduleIndex("Drive01"), &model));
        m->period = 0;
        m->onCycle = [](ZorModStates::Top &state) {
            // Writes happen in the first cycle only, so later cycles do not repeat them.
            if (static_cast<TestModule *>(state.module())->cycles() == 1) {
                state.setProperty(QStringLiteral("Speed"), QStringLiteral("5"));
                state.setProperty(QStringLiteral("Mode"), QStringLiteral("3"));
                // The read-only list is given with display names and blanks, and is stored as keys
                // joined by commas with a trailing comma, as "Port,TargetPos,".
                state.setReadOnlyProperties(QStringLiteral("Port,TargetPos [mm], Speed"));
            }
        };
        m->start();
        // From the master's side too, in the host thread.
        m->slaveIn(ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("TargetPos [mm]=10=20")));
        // QTRY_COMPARE waits, because the cycle runs in the module's thread and the model is
        // updated later.
        QTRY_COMPARE(model.storedProperty("Drive01", "_ReadOnly"), QStringLiteral("Port,TargetPos,"));
        QCOMPARE(model.storedProperty("Drive01", "TargetPos"), QStringLiteral("10=20"));
        QCOMPARE(model.storedProperty("Drive01", "Speed"), QStringLiteral("5"));
        QCOMPARE(model.storedProperty("Drive01", "Mode"), QStringLiteral("3"));
        const QDomElement props = model.moduleElement("Drive01").firstChildElement("properties");
        // Setting a property that already has an element rewrites that element instead of adding a
        // second one.
        QCOMPARE(props.elementsByTagName("Mode").count(), 1);
        // The read-only list is also readable as the "_ReadOnly" property.
        QCOMPARE(m->property(QStringLiteral("_ReadOnly")), QStringLiteral("Port,TargetPos,"));
    }

    // What a module writes as it is set up (up to the end of its first
    // cycle: its defaults, what it takes from its interface) fills in the
    // file as loaded and is no edit of the project, a property added or
    // changed alike. What it writes later is one, and so is a write asked
    // for from outside, at any time; a value it takes from other modules is
    // none.
    void writesAfterSetUpAreEdits()
    {
        TestDomModel model;
        model.setXml(TestDomModel::projectXml({{"drive_canopen", "Drive01", "",
            "<properties><Mode>1</Mode></properties>"}}));
        QSignalSpy edited(&model, &ZorAbstractDomModel::documentEdited);
        std::unique_ptr<TestModule, ZorModuleDeleter> m(new TestModule);
        QVERIFY(m->setupZorModule(model.moduleIndex("Drive01"), &model));
        m->period = 0;
        // Atomic because the test thread sets it while the module's cycle reads it.
        std::atomic<bool> later{false};
        m->onCycle = [&later](ZorModStates::Top &state) {
            if (static_cast<TestModule *>(state.module())->cycles() == 1) {
                state.setProperty(QStringLiteral("Speed"), QStringLiteral("5"));
                state.setProperty(QStringLiteral("Mode"), QStringLiteral("3"));
            } else if (later.exchange(false)) {
                state.setDerivedProperty(QStringLiteral("Slave"), QStringLiteral("Drive2"));
                state.setProperty(QStringLiteral("Speed"), QStringLiteral("6"));
            }
        };
        // Set before start and without a notice, so it counts as part of setup and is not an edit.
        m->setProperty(QStringLiteral("Limit"), QStringLiteral("7"), false);
        // A set request from the master is an edit even before start; it is the single edit
        // counted below.
        m->slaveIn(ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("Name=x")));
        m->start();
        QTRY_COMPARE(model.storedProperty("Drive01", "Mode"), QStringLiteral("3"));
        QCOMPARE(model.storedProperty("Drive01", "Speed"), QStringLiteral("5"));
        QCOMPARE(model.storedProperty("Drive01", "Limit"), QStringLiteral("7"));
        QCOMPARE(model.storedProperty("Drive01", "Name"), QStringLiteral("x"));
        QCOMPARE(edited.count(), 1);   // the request

        // A value taken from other modules is never one.
        later = true;
        QTRY_COMPARE(model.storedProperty("Drive01", "Speed"), QStringLiteral("6"));
        QCOMPARE(model.storedProperty("Drive01", "Slave"), QStringLiteral("Drive2"));
        // Only Speed=6 adds an edit; the derived Slave value is stored but adds none.
        QCOMPARE(edited.count(), 2);
    }
};

ZOR_TEST(TestModuleProperties)
#include "tst_moduleproperties.moc"

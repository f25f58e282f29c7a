// The demo project of ./run.sh (scripts/demoproject.py): made once from the
// shipped demo, then the user's. What the user saved with the program stays
// at every start, whatever the interfaces point at; only the interface the
// demo ships with on the simulated gateway, known by the script's own mark,
// follows the gateway's new port while it still holds what the script wrote
// there, and the script says what it did.
#include "quorvaneproject.h"
#include "rcclient.h"
#include "windowtesting.h"
#include "zorapplservices.h"
#include "zordommodel.h"
#include "zortempsettings.h"
#include "zortemphome.h"
#include "zortest.h"

#include <QtTest>

using WindowTesting::readFile;
using WindowTesting::writeFile;

namespace {

// A demo of one CAN interface on the simulated gateway, marked as the
// shipped demo marks it.
const QByteArray smallDemo =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvaneProject><module type=\"project\" label=\"Project Home\">"
    "<module type=\"canusb\" label=\"CAN1\"><properties><Port simulatedGateway=\"@GATEWAY@\">@GATEWAY@</Port>"
    "<Baudrate>500K</Baudrate></properties></module></module></QuorvaneProject>\n";

struct Prepared
{
    int exitCode = -1;
    QString said;
};

} // namespace

class TestDemoProject : public QObject
{
    Q_OBJECT
    ZorTest::TempHome m_home;
    QScopedPointer<ZorTest::TempSettings> m_settings;
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // What ./run.sh runs before it opens the demo.
    static Prepared prepare(const QString &templateFile, const QString &project, const QString &gateway)
    {
        QProcess p;
        p.start(RcClient::python(),
                {ZorTest::sourcePath("scripts/demoproject.py"), templateFile, project, gateway});
        Prepared prepared;
        if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit)
            prepared.exitCode = p.exitCode();
        prepared.said = QString::fromUtf8(p.readAllStandardError());
        return prepared;
    }

    // The small demo made by the script on `gateway`, then opened, edited by
    // `edit` and saved by the program; the saved bytes.
    QByteArray madeAndSaved(const QString &project, const QString &gateway,
                            const std::function<void(QuorvaneProject &)> &edit)
    {
        writeFile(path("small.zorpro.in"), smallDemo);
        QFile::remove(project);
        const Prepared made = prepare(path("small.zorpro.in"), project, gateway);
        if (made.exitCode != 0)
            return QByteArray();
        QuorvaneProject program;
        QString error;
        if (!program.load(project, error))
            return QByteArray();
        edit(program);
        if (!program.save(project, error))
            return QByteArray();
        return readFile(project);
    }

    static QModelIndex module(QuorvaneProject &project, const QString &label)
    {
        const QModelIndex home = project.model()->index(0, 0);
        for (int row = 0; row < project.model()->rowCount(home); ++row) {
            const QModelIndex index = project.model()->index(row, 0, home);
            if (index.data().toString() == label)
                return index;
        }
        return QModelIndex();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid() && m_dir.isValid());
        m_settings.reset(new ZorTest::TempSettings);
        ZorTest::TempSettings::set("DebugMode", 0);
        QVERIFY(ZorApplServices::initAppGlobals());
    }

    // The first start makes the demo from the shipped one: its CAN
    // interface, and only that, on the simulated gateway.
    void firstStartMakesTheDemo()
    {
        const QString project = path("LiveBus.zorpro");
        const QString shipped = ZorTest::sourcePath("resources/demo/LiveBus.zorpro");
        const Prepared made = prepare(shipped, project, "127.0.0.1:4001");
        QCOMPARE(made.exitCode, 0);
        QCOMPARE(made.said.trimmed(), QStringLiteral("== demo project %1 made from %2, on the simulated gateway "
                                                     "127.0.0.1:4001")
                                          .arg(project, shipped));
        QByteArray expected = readFile(shipped);
        expected.replace("@GATEWAY@", "127.0.0.1:4001");
        QCOMPARE(readFile(project), expected);
        QCOMPARE(readFile(project).count("<Port simulatedGateway=\"127.0.0.1:4001\">127.0.0.1:4001</Port>"), 1);
        QVERIFY(!readFile(project).contains("@GATEWAY@"));
    }

    // The user pointed the demo's interface elsewhere, added a module, and
    // saved: the next start leaves the file as it was saved, byte for
    // byte, and says why the interface is not on the simulated gateway.
    void savedInterfaceStays_data()
    {
        QTest::addColumn<QString>("port");
        QTest::newRow("a network gateway") << "192.168.1.50:5000";
        QTest::newRow("an adapter") << "peak:0";
        QTest::newRow("another local gateway") << "127.0.0.1:6000";
        QTest::newRow("nothing") << "";
    }
    void savedInterfaceStays()
    {
        QFETCH(QString, port);
        const QString project = path("Stays.zorpro");
        const QByteArray saved = madeAndSaved(project, "127.0.0.1:4001", [&](QuorvaneProject &program) {
            program.model()->writeModuleProperty(module(program, "CAN1"), "Port", port, true);
            QVERIFY(program.addModule("nodeconfig", "Kept"));
        });
        QVERIFY(!saved.isEmpty());
        QVERIFY(saved.contains("label=\"Kept\""));
        const Prepared again = prepare(path("small.zorpro.in"), project, "127.0.0.1:4002");
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(readFile(project), saved);
        QCOMPARE(again.said.trimmed(), QStringLiteral("== demo project %1: CAN1 points at %2, as saved, and is kept "
                                                      "(the simulated gateway is at 127.0.0.1:4002)")
                                           .arg(project, port.isEmpty() ? QStringLiteral("nothing") : port));
    }

    // Still where the script put it, the demo's interface follows the
    // gateway, and so does a copy of it (on the same gateway); another
    // interface on a local gateway of the user's stays. Only those Port
    // lines change, and the script names each interface it moved.
    void onlyTheSimulatedGatewaysInterfaceFollows()
    {
        const QString project = path("Follows.zorpro");
        const QByteArray saved = madeAndSaved(project, "127.0.0.1:4001", [&](QuorvaneProject &program) {
            const QDomElement can1 = program.model()->nodeFromIndex(module(program, "CAN1")).toElement();
            QVERIFY(program.addModule(QString(), QString(), QString(), QModelIndex(), QString(), can1));
            // An interface of the user's own, on another local gateway.
            QDomDocument bench;
            bench.setContent(QStringLiteral("<module type=\"canusb\" label=\"Bench\"><properties>"
                                            "<Port>127.0.0.1:6000</Port></properties></module>"));
            QVERIFY(program.addModule(QString(), QString(), QString(), QModelIndex(), QString(),
                                      bench.documentElement()));
        });
        QVERIFY(!saved.isEmpty());
        const QByteArray marked = "<Port simulatedGateway=\"127.0.0.1:4001\">127.0.0.1:4001</Port>";
        QCOMPARE(saved.count(marked), 2);
        QVERIFY(saved.contains("<Port>127.0.0.1:6000</Port>"));

        const Prepared again = prepare(path("small.zorpro.in"), project, "127.0.0.1:4002");
        QCOMPARE(again.exitCode, 0);
        QByteArray expected = saved;
        expected.replace(marked, "<Port simulatedGateway=\"127.0.0.1:4002\">127.0.0.1:4002</Port>");
        QCOMPARE(readFile(project), expected);
        QCOMPARE(again.said.trimmed().split('\n'),
                 QStringList({QStringLiteral("== demo project %1: CAN1 follows the simulated gateway, 127.0.0.1:4001 "
                                             "-> 127.0.0.1:4002")
                                  .arg(project),
                              QStringLiteral("== demo project %1: CAN2 follows the simulated gateway, 127.0.0.1:4001 "
                                             "-> 127.0.0.1:4002")
                                  .arg(project)}));
        // The program opens what the script left.
        QuorvaneProject program;
        QString error;
        QVERIFY2(program.load(project, error), qPrintable(error));
    }

    // A demo without the script's mark (made by an earlier ./run.sh, or
    // its interface removed): kept as it is, and the script says how to
    // have it made anew.
    void unmarkedDemoStays()
    {
        const QString project = path("Unmarked.zorpro");
        QByteArray text = smallDemo;
        text.replace("<Port simulatedGateway=\"@GATEWAY@\">@GATEWAY@</Port>", "<Port>127.0.0.1:4000</Port>");
        writeFile(project, text);
        const Prepared again = prepare(path("small.zorpro.in"), project, "127.0.0.1:4002");
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(readFile(project), text);
        QVERIFY2(again.said.contains("kept as saved: none of its interfaces is the one this script points at the "
                                     "simulated gateway, now at 127.0.0.1:4002 (remove the file to have the demo "
                                     "made anew)"),
                 qPrintable(again.said));
    }
};

ZOR_TEST(TestDemoProject)
#include "tst_demoproject.moc"

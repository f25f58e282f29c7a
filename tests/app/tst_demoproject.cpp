// The demo of ./run.sh. Its project (scripts/demoproject.py): made once from
// the shipped demo, then the user's. What the user saved with the program
// stays at every start; only an interface that points at a simulated gateway
// ./run.sh started (now or in an earlier run: the addresses it lists, and the
// one the script wrote into the shipped interface, its mark) follows the
// gateway's new port, and the script says what it did. The files beside it
// (scripts/demofiles.py): copied once, renewed while they are as the script
// wrote them, kept and named once the user changed them.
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

    // What ./run.sh runs before it opens the demo; `started` lists the
    // gateways it started.
    static Prepared prepare(const QString &templateFile, const QString &project, const QString &gateway,
                            const QString &started = QString())
    {
        QProcess p;
        QStringList arguments{ZorTest::sourcePath("scripts/demoproject.py"), templateFile, project, gateway};
        if (!started.isEmpty())
            arguments << started;
        p.start(RcClient::python(), arguments);
        Prepared prepared;
        if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit)
            prepared.exitCode = p.exitCode();
        prepared.said = QString::fromUtf8(p.readAllStandardError());
        return prepared;
    }

    // What ./run.sh runs for the files beside the demo project.
    static Prepared copyFiles(const QString &source, const QString &demo, const QStringList &names)
    {
        QProcess p;
        p.start(RcClient::python(), QStringList{ZorTest::sourcePath("scripts/demofiles.py"), source, demo} + names);
        Prepared prepared;
        if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit)
            prepared.exitCode = p.exitCode();
        prepared.said = QString::fromUtf8(p.readAllStandardError());
        return prepared;
    }

    static bool git(const QString &folder, const QStringList &arguments)
    {
        QProcess p;
        p.setWorkingDirectory(folder);
        p.start("git", QStringList{"-c", "user.name=t", "-c", "user.email=t@t", "-c", "commit.gpgsign=false"}
                           + arguments);
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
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
    // have it made anew, unless its interface points at a gateway ./run.sh
    // lists as started by it.
    void unmarkedDemoStays()
    {
        const QString project = path("Unmarked.zorpro");
        QByteArray text = smallDemo;
        text.replace("<Port simulatedGateway=\"@GATEWAY@\">@GATEWAY@</Port>", "<Port>127.0.0.1:4000</Port>");
        writeFile(project, text);
        QVERIFY(writeFile(path("unmarked-started.txt"), "127.0.0.1:3999\n"));
        const Prepared again = prepare(path("small.zorpro.in"), project, "127.0.0.1:4002", path("unmarked-started.txt"));
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(readFile(project), text);
        QVERIFY2(again.said.contains("kept as saved: none of its interfaces is the one this script points at the "
                                     "simulated gateway, now at 127.0.0.1:4002 (remove the file to have the demo "
                                     "made anew)"),
                 qPrintable(again.said));

        QVERIFY(writeFile(path("unmarked-started.txt"), "127.0.0.1:3999\n127.0.0.1:4000\n"));
        const Prepared listed = prepare(path("small.zorpro.in"), project, "127.0.0.1:4002", path("unmarked-started.txt"));
        QCOMPARE(listed.exitCode, 0);
        text.replace("<Port>127.0.0.1:4000</Port>", "<Port>127.0.0.1:4002</Port>");
        QCOMPARE(readFile(project), text);
        QCOMPARE(listed.said.trimmed(), QStringLiteral("== demo project %1: CAN1 follows the simulated gateway, "
                                                       "127.0.0.1:4000 -> 127.0.0.1:4002")
                                            .arg(project));
    }

    // The demo's interface pointed away and saved (kept at the next
    // start), then pointed back and saved: it follows the gateway again when
    // it points at a gateway ./run.sh started, whichever run that was (the
    // first, whose address the mark holds, or a later one); any other
    // address stays, and so does the other interface's network gateway.
    void interfacePointedBackFollowsAgain_data()
    {
        QTest::addColumn<QString>("back");
        QTest::addColumn<bool>("follows");
        QTest::newRow("the first run's gateway") << "127.0.0.1:4001" << true;
        QTest::newRow("the last run's gateway") << "127.0.0.1:4002" << true;
        QTest::newRow("a local gateway ./run.sh did not start") << "127.0.0.1:6000" << false;
        QTest::newRow("the network gateway") << "192.168.1.50:5000" << false;
    }
    void interfacePointedBackFollowsAgain()
    {
        QFETCH(QString, back);
        QFETCH(bool, follows);
        const QString project = path("Back.zorpro");
        const QString started = path("back-started.txt");
        QVERIFY(writeFile(started, "127.0.0.1:4001\n"));
        QVERIFY(!madeAndSaved(project, "127.0.0.1:4001", [&](QuorvaneProject &program) {
                     program.model()->writeModuleProperty(module(program, "CAN1"), "Port", "192.168.1.50:5000", true);
                     QDomDocument bench;
                     bench.setContent(QStringLiteral("<module type=\"canusb\" label=\"Plant\"><properties>"
                                                     "<Port>192.168.1.50:5000</Port></properties></module>"));
                     QVERIFY(program.addModule(QString(), QString(), QString(), QModelIndex(), QString(),
                                               bench.documentElement()));
                 }).isEmpty());

        QVERIFY(writeFile(started, "127.0.0.1:4001\n127.0.0.1:4002\n"));
        const Prepared kept = prepare(path("small.zorpro.in"), project, "127.0.0.1:4002", started);
        QCOMPARE(kept.exitCode, 0);
        QVERIFY2(kept.said.contains("CAN1 points at 192.168.1.50:5000, as saved, and is kept"), qPrintable(kept.said));

        // Pointed back in the program, saved.
        {
            QuorvaneProject program;
            QString error;
            QVERIFY2(program.load(project, error), qPrintable(error));
            program.model()->writeModuleProperty(module(program, "CAN1"), "Port", back, true);
            QVERIFY2(program.save(project, error), qPrintable(error));
        }
        const QByteArray saved = readFile(project);
        QVERIFY(writeFile(started, "127.0.0.1:4001\n127.0.0.1:4002\n127.0.0.1:4003\n"));
        const Prepared again = prepare(path("small.zorpro.in"), project, "127.0.0.1:4003", started);
        QCOMPARE(again.exitCode, 0);
        QuorvaneProject program;
        QString error;
        QVERIFY2(program.load(project, error), qPrintable(error));
        const auto port = [&](const QString &label) {
            return program.model()->nodeFromIndex(module(program, label)).firstChildElement("properties")
                .firstChildElement("Port").text();
        };
        QCOMPARE(port("Plant"), QStringLiteral("192.168.1.50:5000"));
        if (follows) {
            QCOMPARE(port("CAN1"), QStringLiteral("127.0.0.1:4003"));
            QCOMPARE(again.said.trimmed(), QStringLiteral("== demo project %1: CAN1 follows the simulated gateway, "
                                                          "%2 -> 127.0.0.1:4003")
                                               .arg(project, back));
            // Only that Port changed, its mark with it.
            QByteArray expected = saved;
            const QByteArray was = "<Port simulatedGateway=\"127.0.0.1:4001\">" + back.toUtf8() + "</Port>";
            QVERIFY2(expected.contains(was), saved.constData());
            expected.replace(was, "<Port simulatedGateway=\"127.0.0.1:4003\">127.0.0.1:4003</Port>");
            QCOMPARE(readFile(project), expected);
        } else {
            QCOMPARE(port("CAN1"), back);
            QCOMPARE(readFile(project), saved);
            QVERIFY2(again.said.contains("CAN1 points at " + back + ", as saved, and is kept"), qPrintable(again.said));
        }
    }

    // The files beside the demo project: copied once; renewed when the
    // shipped file changed while the copy is as the script wrote it (the
    // record beside them, or, for a copy an earlier ./run.sh made without a
    // record, a version the clone's history holds: an updated clone); kept,
    // and named at each start, once the user changed them.
    void shippedFilesAreRenewedUnlessChanged()
    {
        if (QStandardPaths::findExecutable("git").isEmpty())
            QSKIP("git is not installed: the clone's history cannot be made");
        // A clone with the screen's history: two versions, the second current.
        const QString clone = path("clone");
        const QString screen = "QML/ZorUiMain.qml";
        QVERIFY(writeFile(clone + "/demo/" + screen, "screen, first version\n"));
        QVERIFY(writeFile(clone + "/demo/Auto1.py", "print('first')\n"));
        QVERIFY(git(clone, {"init", "-q"}) && git(clone, {"add", "."}) && git(clone, {"commit", "-q", "-m", "one"}));
        const QString demo = path("built demo");
        const QStringList names{screen, "Auto1.py"};

        // The first start copies them, saying nothing.
        Prepared copied = copyFiles(clone + "/demo", demo, names);
        QCOMPARE(copied.exitCode, 0);
        QCOMPARE(copied.said, QString());
        QCOMPARE(readFile(demo + '/' + screen), QByteArray("screen, first version\n"));

        // `git pull`: the shipped files change. The screen, as written, is
        // renewed; the script the user edited is kept and named, at each
        // start.
        QVERIFY(writeFile(clone + "/demo/" + screen, "screen, second version: Not read yet\n"));
        QVERIFY(writeFile(clone + "/demo/Auto1.py", "print('second')\n"));
        QVERIFY(git(clone, {"commit", "-q", "-a", "-m", "two"}));
        QVERIFY(writeFile(demo + "/Auto1.py", "print('mine')\n"));
        for (int start = 0; start < 2; ++start) {
            const Prepared renewed = copyFiles(clone + "/demo", demo, names);
            QCOMPARE(renewed.exitCode, 0);
            QStringList said{QStringLiteral("== demo file %1/Auto1.py kept as you changed it (the shipped one, "
                                            "%2/demo/Auto1.py, differs; remove yours to have it copied anew)")
                                 .arg(demo, clone)};
            if (start == 0)
                said.prepend(QStringLiteral("== demo file %1/%3 renewed from %2/demo/%3 (the shipped file changed)")
                                 .arg(demo, clone, screen));
            QCOMPARE(renewed.said.trimmed().split('\n'), said);
            QCOMPARE(readFile(demo + '/' + screen), QByteArray("screen, second version: Not read yet\n"));
            QCOMPARE(readFile(demo + "/Auto1.py"), QByteArray("print('mine')\n"));
        }

        // A demo an earlier ./run.sh copied, with no record: the copy of an
        // earlier commit's screen is renewed; a file the user changed (no
        // version of the history) is kept and named.
        QVERIFY(QFile::remove(demo + "/.shipped"));
        QVERIFY(writeFile(demo + '/' + screen, "screen, first version\n"));
        const Prepared older = copyFiles(clone + "/demo", demo, names);
        QCOMPARE(older.exitCode, 0);
        QCOMPARE(readFile(demo + '/' + screen), QByteArray("screen, second version: Not read yet\n"));
        QCOMPARE(readFile(demo + "/Auto1.py"), QByteArray("print('mine')\n"));
        QVERIFY2(older.said.contains("demo file " + demo + '/' + screen + " renewed")
                     && older.said.contains("demo file " + demo + "/Auto1.py kept as you changed it"),
                 qPrintable(older.said));
        // Without the history (a copy of the clone without git), what
        // cannot be told from the user's is kept.
        QVERIFY(QDir(clone + "/.git").removeRecursively());
        QVERIFY(QFile::remove(demo + "/.shipped"));
        QVERIFY(writeFile(demo + '/' + screen, "screen, first version\n"));
        const Prepared noHistory = copyFiles(clone + "/demo", demo, names);
        QCOMPARE(noHistory.exitCode, 0);
        QCOMPARE(readFile(demo + '/' + screen), QByteArray("screen, first version\n"));
        QVERIFY2(noHistory.said.contains("demo file " + demo + '/' + screen + " kept as you changed it"),
                 qPrintable(noHistory.said));
    }
};

ZOR_TEST(TestDemoProject)
#include "tst_demoproject.moc"

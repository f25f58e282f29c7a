// The guard's list of the places that evaluate text as code or write files,
// held to the code: every file of the program that does either is listed
// with as many such lines as it has, and each names the doors of the guard
// a value from the network would come through, or why none leads there.
// A new evaluator or file writer fails this test until it is listed.
#include "zornetworkguard.h"
#include "zortest.h"
#include "zortestutil.h"

namespace {

// Text evaluated as code: script engines, the program's expression
// services, Python, QML.
const QRegularExpression Evaluates(QStringLiteral(
    R"(\.evaluate\(|\bevaluateExpression\(|\bresolveCanMacros\(|\brunScript\(|\bcompileScriptImage\()"
    R"(|\bPyRun_[A-Za-z]+\(|\.call\(|\bsetSource\(|QQmlComponent)"));
// Files written, copied, moved or removed, folders made or removed,
// programs started; with the program's own services for it (and the seam
// that makes folders and files with their own modes).
const QRegularExpression Writes(QStringLiteral(
    R"(QIODevice::(WriteOnly|Append)|\.open\([^)]*ReadWrite|\bQSaveFile\b|QFile::(remove|copy|rename|link)\()"
    R"(|\.rename\(|\bmkpath\(|\.mkdir\(|removeRecursively\(|\bQProcess\b|startDetached\()"
    R"(|\b(removeDirRecursively|copyDir|unzipArchive|zipFiles|concatenateFiles)\()"
    R"(|\bZorSysFileMode::(makeFolder|setMode|writeNewFile)\()"));

// The folders of the program's code.
const char *const CodeFolders[] = {"app",     "canbus",  "canopen", "core",    "datalog",  "models",
                                   "modules", "panels",  "platform", "plots", "plugins", "scripting",
                                   "selfcheck", "update"};

struct Found
{
    int evaluators = 0;
    int writers = 0;
    QStringList lines;
};

// Lines that are comments throughout do nothing.
QMap<QString, Found> scanCode(const QDir &root)
{
    QMap<QString, Found> found;
    for (const char *folder : CodeFolders) {
        QDirIterator it(root.filePath(QLatin1String(folder)), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString relative = root.relativeFilePath(path);
            int number = 0;
            for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
                ++number;
                const QString code = line.trimmed();
                if (code.startsWith(QLatin1String("//")) || code.startsWith(QLatin1Char('*'))
                    || code.startsWith(QLatin1String("/*")))
                    continue;
                const bool evaluates = Evaluates.match(code).hasMatch();
                const bool writes = Writes.match(code).hasMatch();
                if (!evaluates && !writes)
                    continue;
                Found &f = found[relative];
                f.evaluators += evaluates ? 1 : 0;
                f.writers += writes ? 1 : 0;
                f.lines << QStringLiteral("%1:%2: %3").arg(relative).arg(number).arg(code);
            }
        }
    }
    return found;
}

} // namespace

class TestNetworkGuard : public QObject
{
    Q_OBJECT

private slots:
    void everyEvaluatorAndFileWriterIsListed()
    {
        const QDir root(ZorTest::sourcePath(QString()));
        if (!root.exists(QStringLiteral("modules/zornetworkguard.cpp")))
            QSKIP("the program's code is not beside the test");
        const QMap<QString, Found> found = scanCode(root);
        QMap<QString, const ZorNetworkGuard::Site *> listed;
        for (const ZorNetworkGuard::Site &site : ZorNetworkGuard::sites())
            listed.insert(QLatin1String(site.file), &site);
        // Every mismatch is named at once, so one run shows all the table
        // rows a change of the code left behind.
        QStringList wrong;
        for (auto it = found.cbegin(); it != found.cend(); ++it) {
            const ZorNetworkGuard::Site *site = listed.value(it.key());
            if (!site)
                wrong << QStringLiteral("not in ZorNetworkGuard::sites():\n") + it->lines.join('\n');
            else if (site->evaluators != it->evaluators || site->writers != it->writers)
                wrong << QStringLiteral("ZorNetworkGuard::sites() counts %1 evaluating and %2 writing lines "
                                        "(%3), the code has:\n")
                                 .arg(site->evaluators)
                                 .arg(site->writers)
                                 .arg(QLatin1String(site->what))
                             + it->lines.join('\n');
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("\n\n"))));
        for (auto it = listed.cbegin(); it != listed.cend(); ++it)
            QVERIFY2(found.contains(it.key()), qPrintable(it.key() + QStringLiteral(" evaluates and writes nothing")));
    }

    // Each site names doors the guard has, or says why none leads there.
    void everySiteNamesItsDoors()
    {
        QSet<QString> doors;
        for (const ZorNetworkGuard::Door &door : ZorNetworkGuard::doors())
            doors << QLatin1String(door.id);
        for (const ZorNetworkGuard::Site &site : ZorNetworkGuard::sites()) {
            const QStringList named = QString::fromLatin1(site.doors).split(QLatin1Char(','), Qt::SkipEmptyParts);
            QVERIFY2(named.isEmpty() != QString::fromLatin1(site.unreached).isEmpty(), site.file);
            for (const QString &door : named)
                QVERIFY2(doors.contains(door), qPrintable(QStringLiteral("%1: %2").arg(site.file, door)));
        }
    }
};

ZOR_TEST(TestNetworkGuard)
#include "tst_networkguard.moc"

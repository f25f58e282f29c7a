#include "pythonruntime.h"
#include "zorsysexitsignals.h"
#include "zorsysscriptprocess.h"
#include "zortest.h"
#include "zortestutil.h"

#include <QScopeGuard>
#include <QtTest>

#include <atomic>

namespace {

// The runtime whose run is under way and what its native functions saw, as a
// caller's native module keeps them for the duration of a run.
PythonRuntime *current = nullptr;
QStringList capturedOut;
QStringList capturedErr;
QSemaphore *blockEntered = nullptr;
QSemaphore *blockRelease = nullptr;
QSemaphore *readySignal = nullptr;

PyObject *captureStdOut(PyObject *, PyObject *args)
{
    QString text;
    if (!current->parseStringArg(args, text))
        return nullptr;
    capturedOut << text;
    return current->buildNone();
}

PyObject *captureStdErr(PyObject *, PyObject *args)
{
    QString text;
    if (!current->parseStringArg(args, text))
        return nullptr;
    capturedErr << text;
    return current->buildNone();
}

// "s|s": echoes both texts joined by "|".
PyObject *echo(PyObject *, PyObject *args)
{
    QString first;
    QString second;
    if (!current->parseTwoStringArgs(args, first, second))
        return nullptr;
    return current->buildString(first + QLatin1Char('|') + second);
}

// "s|i": the text's length plus the number.
PyObject *measure(PyObject *, PyObject *args)
{
    QString text;
    int value = -1;
    if (!current->parseStringIntArgs(args, text, value))
        return nullptr;
    return current->buildInt(text.size() + value);
}

PyObject *stop(PyObject *, PyObject *)
{
    current->setRuntimeError(QStringLiteral("script stopped"));
    return nullptr;
}

PyObject *block(PyObject *, PyObject *)
{
    blockEntered->release();
    blockRelease->acquire();
    return current->buildNone();
}

// Tells the test that the script has come this far.
PyObject *ready(PyObject *, PyObject *)
{
    readySignal->release();
    return current->buildNone();
}

// A native function that raises the stop itself, as the automation
// module's functions do when they see their owner's stop flag.
PyObject *raiseStop(PyObject *, PyObject *)
{
    current->raiseStop();
    return nullptr;
}

// Tells the test the script's process id as it comes this far.
std::atomic<qint64> readyProcess{0};
PyObject *readyAt(PyObject *, PyObject *args)
{
    QString pid;
    if (!current->parseStringArg(args, pid))
        return nullptr;
    readyProcess = pid.toLongLong();
    readySignal->release();
    return current->buildNone();
}

// Whether the test has made its interrupt.
std::atomic<bool> interruptMade{false};
PyObject *interrupted(PyObject *, PyObject *)
{
    return current->buildInt(interruptMade.load() ? 1 : 0);
}

PyMethodDef methods[] = {
    {"CaptureStdOut", captureStdOut, METH_VARARGS, "used to redirect stdout"},
    {"CaptureStdErr", captureStdErr, METH_VARARGS, "used to redirect stderr"},
    {"Echo", echo, METH_VARARGS, nullptr},
    {"Measure", measure, METH_VARARGS, nullptr},
    {"Stop", stop, METH_VARARGS, nullptr},
    {"Block", block, METH_VARARGS, nullptr},
    {"Ready", ready, METH_VARARGS, nullptr},
    {"RaiseStop", raiseStop, METH_VARARGS, nullptr},
    {"Interrupted", interrupted, METH_VARARGS, nullptr},
    {"ReadyAt", readyAt, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

} // namespace

class TestPythonRuntime : public QObject
{
    Q_OBJECT

    PythonRuntime *rt = nullptr;

    bool run(const QString &code, int out, int err, const QString &sysPath = QString())
    {
        current = rt;
        capturedOut.clear();
        capturedErr.clear();
        const bool ok = rt->runScript(code, sysPath, out, err, QStringLiteral("Quorvane"), methods);
        current = nullptr;
        return ok;
    }

private slots:
    void initTestCase()
    {
        rt = new PythonRuntime;
        QVERIFY2(rt->isLoaded(), "the Python runtime library could not be loaded");
        QCOMPARE(rt->libraryName(), QStringLiteral("python3.11"));
    }
    void cleanupTestCase() { delete rt; }

    void missingLibrary()
    {
        PythonRuntime missing(QStringLiteral("python-not-installed-9.9"));
        QVERIFY(!missing.isLoaded());
        QCOMPARE(missing.loadStatus(), int(PythonRuntime::LibraryNotFound));
        QVERIFY(!missing.runScript("print(1)", QString(), 1, 1));
        QCOMPARE(missing.stdErrText(),
                 QStringLiteral("Python library 'python-not-installed-9.9' is not available."));
        QVERIFY(missing.stdOutText().isEmpty());
        QCOMPARE(missing.errorLine(), 0);
    }

    // The interpreter is the one of the library the program finds, never a
    // python3 earlier on the search path (a version manager's shim there
    // would run its own library and standard library), and a PYTHONHOME
    // of the environment does not send it to another library either.
    void theInterpreterIsTheLibrarysOwn()
    {
        QVERIFY(QFileInfo(rt->interpreterPath()).isExecutable());
        QCOMPARE(QFileInfo(rt->interpreterPath()).fileName(), QStringLiteral("python3.11"));
        QTemporaryDir shims;
        const QString used = shims.filePath("shim used");
        for (const char *name : {"python3", "python3.11", "python"}) {
            const QString shim = shims.filePath(QLatin1String(name));
            QVERIFY(ZorTest::writeFile(shim, "#!/bin/sh\ntouch '" + used.toUtf8() + "'\nexit 1\n"));
            QFile::setPermissions(shim, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", shims.path().toUtf8() + ':' + path);
        qputenv("PYTHONHOME", shims.path().toUtf8());
        const auto restore = qScopeGuard([path] {
            qputenv("PATH", path);
            qunsetenv("PYTHONHOME");
        });
        // "spawn" starts the interpreter again, as sys.executable names it,
        // with the standard library it finds beside itself.
        QVERIFY2(run("import multiprocessing, os, sys\n"
                     "print(sys.executable)\n"
                     "print(os.path.dirname(os.__file__) == os.path.join(sys.base_prefix, 'lib', 'python3.11'))\n"
                     "with multiprocessing.get_context('spawn').Pool(1) as p:\n"
                     "    print(p.map(abs, [-2, 3]))\n",
                     1, 1),
                 qPrintable(rt->stdErrText()));
        QCOMPARE(rt->stdOutText(), rt->interpreterPath() + QStringLiteral("\nTrue\n[2, 3]\n"));
        QVERIFY(!QFileInfo::exists(used));
    }

    void errorInSecondLine()
    {
        QVERIFY(!run("x = 1\ny = x / 0\n", 1, 1));
        QCOMPARE(rt->errorLine(), 2);
        QVERIFY2(rt->stdErrText().startsWith("Traceback"), qPrintable(rt->stdErrText()));
        QVERIFY(rt->stdErrText().trimmed().endsWith("ZeroDivisionError: division by zero"));

        QVERIFY(!run("a = 1\nb = 2\nif a\n", 1, 1));
        QCOMPARE(rt->errorLine(), 3);
        QVERIFY(rt->stdErrText().contains("SyntaxError"));

        // The results are those of the last run only.
        QVERIFY(run("pass\n", 1, 1));
        QCOMPARE(rt->errorLine(), 0);
        QVERIFY(rt->stdErrText().isEmpty());
    }

    void outputToFiles()
    {
        QVERIFY(run("print('hello')\nprint('caf\\xe9', end='')\nimport sys\nsys.stderr.write('warn')\n", 1, 1));
        QCOMPARE(rt->stdOutText(), QString::fromLatin1("hello\ncaf\xe9"));
        QCOMPARE(rt->stdErrText(), QStringLiteral("warn"));
        // Code and output cross as UTF-8: any character, written in the code
        // or made by it, arrives as it is. A coding declaration in the code
        // does not make Python read the text a second time.
        const QString text = QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac");
        QVERIFY2(run("s = '" + text + "'\nprint(s, len(s), '\\u20ac')\n", 1, 1),
                 qPrintable(rt->stdErrText()));
        QCOMPARE(rt->stdOutText(), text + QString::fromUtf8(" 9 \xe2\x82\xac\n"));
        QVERIFY(run("# -*- coding: latin-1 -*-\nprint('" + text + "')\n", 1, 1));
        QCOMPARE(rt->stdOutText(), text + "\n");
        QVERIFY(!run("raise ValueError('" + text + "')\n", 1, 1));
        QVERIFY2(rt->stdErrText().contains("ValueError: " + text), qPrintable(rt->stdErrText()));
    }

    // The output files of a run lie in a folder of that run that only its
    // user can enter, never under a fixed name in the shared temporary
    // folder, and go with the run.
    void outputFilesInAPrivateFolderPerRun()
    {
        const QString report = "import os, sys\n"
                               "d = os.path.dirname(sys.stdout.name)\n"
                               "print(d)\n"
                               "print(oct(os.stat(d).st_mode & 0o777))\n"
                               "print(os.path.dirname(sys.stderr.name) == d)\n";
        QVERIFY(run(report, 1, 1));
        const QStringList first = rt->stdOutText().split('\n');
        QVERIFY(run(report, 1, 1));
        const QStringList second = rt->stdOutText().split('\n');
        QCOMPARE(first.mid(1, 2), QStringList({"0o700", "True"}));
        QCOMPARE(second.mid(1, 2), QStringList({"0o700", "True"}));
        QVERIFY(first.at(0) != second.at(0));
        QVERIFY(QDir::cleanPath(first.at(0)) != QDir::cleanPath(QDir::tempPath()));
        QVERIFY(!QFileInfo::exists(first.at(0)));
        QVERIFY(!QFileInfo::exists(second.at(0)));
    }

    // Script files: as their coding declaration says, else UTF-8, else (not
    // valid UTF-8: written by an older editor) Latin-1.
    void scriptText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTF-8") << QByteArray("s = '\xc3\xa9\xe2\x82\xac'") << QString::fromUtf8("s = '\xc3\xa9\xe2\x82\xac'");
        QTest::newRow("UTF-8 with byte-order mark") << QByteArray("\xef\xbb\xbfs = '\xc3\xa9'") << QString::fromUtf8("s = '\xc3\xa9'");
        QTest::newRow("Latin-1") << QByteArray("s = '\xe9'") << QString::fromUtf8("s = '\xc3\xa9'");
        QTest::newRow("cut UTF-8 sequence") << QByteArray("s = '\xe2\x82'") << QString::fromLatin1("s = '\xe2\x82'");
        QTest::newRow("declared cp1252")
            << QByteArray("#!/usr/bin/python\n# -*- coding: cp1252 -*-\ns = '\x80'")
            << QString::fromUtf8("#!/usr/bin/python\n# -*- coding: cp1252 -*-\ns = '\xe2\x82\xac'");
        QTest::newRow("declared latin-1, valid UTF-8 bytes")
            << QByteArray("# coding=latin-1\ns = '\xc3\xa9'") << QString::fromUtf8("# coding=latin-1\ns = '\xc3\x83\xc2\xa9'");
        QTest::newRow("declaration after code counts not")
            << QByteArray("x = 1\n# coding: latin-1\ns = '\xc3\xa9'") << QString::fromUtf8("x = 1\n# coding: latin-1\ns = '\xc3\xa9'");
    }
    void scriptText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(PythonRuntime::scriptText(bytes), text);
    }

    void outputToNativeModule()
    {
        QVERIFY(run("print('a')\nprint('b', 3)\nimport sys\nsys.stdout.write('c\\xe9\\u65e5')\n", 2, 1));
        QCOMPARE(capturedOut.join(QString()), QString::fromUtf8("a\nb 3\nc\xc3\xa9\xe6\x97\xa5"));
        QVERIFY(capturedOut.size() >= 4); // every write of the script arrives
        QVERIFY(rt->stdOutText().isEmpty());

        // Standard error alone to the module: standard output stays where
        // its own mode sends it.
        QVERIFY(!run("print('to file')\nraise ValueError('bad')\n", 1, 2));
        QCOMPARE(rt->stdOutText(), QStringLiteral("to file\n"));
        QVERIFY(capturedOut.isEmpty());
        QVERIFY(capturedErr.join(QString()).contains("ValueError: bad"));
        QVERIFY(rt->stdErrText().isEmpty());
        QCOMPARE(rt->errorLine(), 0);

        QVERIFY(run("print('x')\nimport sys\nsys.stderr.write('y')\n", 2, 2));
        QCOMPARE(capturedOut.join(QString()), QStringLiteral("x\n"));
        QCOMPARE(capturedErr.join(QString()), QStringLiteral("y"));
    }

    void nativeFunctions()
    {
        const char *script =
            "import Quorvane\n"
            "assert Quorvane.Echo('a', 'b\\xe9\\u20ac\\u65e5') == 'a|b\\xe9\\u20ac\\u65e5'\n"
            "assert Quorvane.Echo('one') == 'one|'\n"
            "assert Quorvane.Measure('abc', 4) == 7\n"
            "assert Quorvane.Measure('abc') == 3\n"
            "try:\n"
            "    Quorvane.Echo(5)\n"
            "    raise AssertionError('accepted a number')\n"
            "except TypeError:\n"
            "    pass\n"
            "try:\n"
            "    Quorvane.Stop()\n"
            "    raise AssertionError('not stopped')\n"
            "except RuntimeError as e:\n"
            "    assert str(e) == 'script stopped'\n"
            "print(Quorvane.CaptureStdOut.__doc__)\n";
        QVERIFY2(run(script, 1, 1), qPrintable(rt->stdErrText()));
        QCOMPARE(rt->stdOutText(), QStringLiteral("used to redirect stdout\n"));

        // Uncaught, the error a native function sets ends the script there.
        QVERIFY(!run("import Quorvane\nQuorvane.Stop()\nprint('after')\n", 1, 1));
        QCOMPARE(rt->errorLine(), 2);
        QVERIFY(rt->stdErrText().contains("RuntimeError: script stopped"));
        QVERIFY(rt->stdOutText().isEmpty());
    }

    // The arguments of a native function are checked as Python's own
    // parsing checks them ("s|s" for Echo, "s|i" for Measure), with the
    // same errors and texts.
    void argumentErrors_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("error");
        QTest::newRow("a number for a text") << "Echo(5)" << "TypeError: argument 1 must be str, not int";
        QTest::newRow("None for a text") << "Echo('a', None)" << "TypeError: argument 2 must be str, not None";
        QTest::newRow("bytes for a text") << "Echo(b'a')" << "TypeError: argument 1 must be str, not bytes";
        QTest::newRow("none at all") << "Echo()" << "TypeError: function takes at least 1 argument (0 given)";
        QTest::newRow("too many") << "Echo('a', 'b', 'c')" << "TypeError: function takes at most 2 arguments (3 given)";
        QTest::newRow("a text for a number") << "Measure('a', 'b')"
                                             << "TypeError: 'str' object cannot be interpreted as an integer";
        QTest::newRow("a float for a number") << "Measure('a', 1.5)"
                                              << "TypeError: 'float' object cannot be interpreted as an integer";
        QTest::newRow("above an int") << "Measure('a', 2**31)" << "OverflowError: signed integer is greater than maximum";
        QTest::newRow("below an int") << "Measure('a', -2**31 - 1)" << "OverflowError: signed integer is less than minimum";
        QTest::newRow("above a long") << "Measure('a', 2**64)" << "OverflowError: Python int too large to convert to C long";
        QTest::newRow("a keyword") << "Echo(text='a')" << "TypeError: Echo() takes no keyword arguments";
    }
    void argumentErrors()
    {
        QFETCH(QString, call);
        QFETCH(QString, error);
        QVERIFY2(run("import Quorvane\n"
                     "try:\n"
                     "    Quorvane." + call + "\n"
                     "except Exception as e:\n"
                     "    print('%s: %s' % (type(e).__name__, e))\n"
                     "print(Quorvane.Measure('ab', True), Quorvane.Measure('ab', -3))\n",
                     1, 1),
                 qPrintable(rt->stdErrText()));
        QCOMPARE(rt->stdOutText(), error + "\n3 -1\n");
    }

    // Paths reach Python as string literals, whatever characters they hold.
    void searchPathWithAwkwardName()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("we\"ird\\dir 'x' \xc3\xbc \u20ac\nz");
        QVERIFY(QDir().mkpath(folder));
        QFile module(folder + "/zorprobe.py");
        QVERIFY(module.open(QIODevice::WriteOnly));
        module.write("VALUE = 42\n");
        module.close();
        QVERIFY2(run("import zorprobe\nprint(zorprobe.VALUE)\n", 1, 1, folder),
                 qPrintable(rt->stdErrText()));
        QCOMPARE(rt->stdOutText(), QStringLiteral("42\n"));
    }

    void literalReadsBack()
    {
        const QString text = QString::fromUtf8("a\"b\\c'd\te\r\n\x01\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
        const QString code = QStringLiteral("assert %1 == ").arg(PythonRuntime::pythonStringLiteral(text))
                             + QStringLiteral("'a\"b\\\\c\\'d\\te\\r\\n\\x01\\xe9\\u20ac\\U0001F600'\n");
        QVERIFY2(run(code, 0, 1), qPrintable(rt->stdErrText()));
    }

    // A script's sys.exit() ends the script, never the program.
    void exitEndsOnlyTheScript()
    {
        QVERIFY(!run("import sys\nsys.exit(3)\n", 1, 1));
        QVERIFY(rt->stdErrText().contains("SystemExit"));
        QVERIFY(run("print('still here')\n", 1, 1));
        QCOMPARE(rt->stdOutText(), QStringLiteral("still here\n"));
    }

    void errorLineOf_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("line");
        QTest::newRow("function frame") << "  File \"x.py\", line 12, in f\nE: e\n" << 12;
        QTest::newRow("last of several")
            << "  File \"a\", line 3, in <module>\n  File \"b\", line 9, in g\n" << 9;
        QTest::newRow("syntax error frame") << "  File \"s.py\", line 4\n    x =\n" << 4;
        QTest::newRow("number at the end") << "File \"s.py\", line 7" << 7;
        QTest::newRow("no line") << "Error without a location\n" << 0;
        QTest::newRow("not a number") << "File \"s.py\", line x, in f" << 0;
    }
    void errorLineOf()
    {
        QFETCH(QString, text);
        QFETCH(int, line);
        QCOMPARE(PythonRuntime::errorLineOf(text), line);
    }

    // One interpreter per process: a run started while another is under way
    // is refused, and the first run is not disturbed.
    void secondConcurrentRunRefused()
    {
        QSemaphore entered;
        QSemaphore release;
        blockEntered = &entered;
        blockRelease = &release;
        std::atomic<bool> firstOk{false};
        QString firstOut;
        QThread *thread = QThread::create([&] {
            firstOk = run("import Quorvane\nQuorvane.Block()\nprint('done')\n", 1, 1);
            firstOut = rt->stdOutText();
        });
        thread->start();
        QVERIFY(entered.tryAcquire(1, 30000));

        PythonRuntime other;
        QVERIFY(!other.runScript("print(1)", QString(), 1, 1));
        QCOMPARE(other.stdErrText(),
                 QStringLiteral("Python library 'python3.11' is busy: another script is running."));

        release.release();
        QVERIFY(thread->wait(30000));
        delete thread;
        QVERIFY(firstOk);
        QCOMPARE(firstOut, QStringLiteral("done\n"));
        QVERIFY(other.runScript("print(1)", QString(), 1, 1));
    }

    // An owner's reservation keeps out runs of every other owner until its
    // last (nested) reservation is released; runtimes that run for the owner
    // still run, and their runs do not end the reservation.
    void reservationKeepsOutOtherOwners()
    {
        int ownerA = 0;   // owners are told apart by their addresses
        int ownerB = 0;
        int held = 0;
        const auto releaseLeft = qScopeGuard([&] {
            while (held-- > 0)
                PythonRuntime::releaseInterpreter(&ownerA);
        });
        const QString busy =
            QStringLiteral("Python library 'python3.11' is busy: another script is running.");

        QVERIFY(!PythonRuntime::interpreterInUse());
        QVERIFY(!PythonRuntime::reserveInterpreter(nullptr));
        QVERIFY(PythonRuntime::reserveInterpreter(&ownerA));
        ++held;
        QVERIFY(PythonRuntime::interpreterInUse());
        QVERIFY(PythonRuntime::reserveInterpreter(&ownerA));
        ++held;
        QVERIFY(!PythonRuntime::reserveInterpreter(&ownerB));

        PythonRuntime other;
        QVERIFY(!other.runScript("print(1)", QString(), 1, 1));
        QCOMPARE(other.stdErrText(), busy);
        PythonRuntime mine;
        mine.setInterpreterOwner(&ownerA);
        QVERIFY2(mine.runScript("print(1)", QString(), 1, 1), qPrintable(mine.stdErrText()));
        QCOMPARE(mine.stdOutText(), QStringLiteral("1\n"));
        QVERIFY(PythonRuntime::interpreterInUse());

        // Only the holder's releases count, one reservation each.
        PythonRuntime::releaseInterpreter(&ownerB);
        QVERIFY(!other.runScript("print(1)", QString(), 1, 1));
        PythonRuntime::releaseInterpreter(&ownerA);
        --held;
        QVERIFY(!other.runScript("print(1)", QString(), 1, 1));
        QCOMPARE(other.stdErrText(), busy);
        PythonRuntime::releaseInterpreter(&ownerA);
        --held;
        QVERIFY(!PythonRuntime::interpreterInUse());
        QVERIFY2(other.runScript("print(1)", QString(), 1, 1), qPrintable(other.stdErrText()));
        QVERIFY(PythonRuntime::reserveInterpreter(&ownerB));
        PythonRuntime::releaseInterpreter(&ownerB);
        QVERIFY(!PythonRuntime::interpreterInUse());
    }

    // Each run is a process of its own, in a process group of its own, with
    // every signal as plain Python has it and none held back, even when the
    // thread that runs it holds the program's end signals; nothing one run
    // does to its process reaches the next run or the program.
    void eachRunIsAProcessOfItsOwn()
    {
        const QString report =
            "import os, signal, sys\n"
            "status = dict(l.split(':', 1) for l in open('/proc/self/status').read().splitlines())\n"
            "print(os.getpid(), os.getpgrp() == os.getpid(), getattr(sys, 'zor_runs', 0))\n"
            // The standard signals: plain Python ignores SIGPIPE and SIGXFSZ.
            "print(status['SigBlk'].strip(), int(status['SigIgn'], 16) & 0x7fffffff & ~((1 << 12) | (1 << 24)))\n"
            "print([signal.getsignal(s) == signal.SIG_DFL for s in (signal.SIGTERM, signal.SIGHUP)])\n"
            "sys.zor_runs = 1\n"
            "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
            "os.chdir('/')\n"
            "os.environ['ZOR_LEFT'] = '1'\n";
        const QString folder = QDir::currentPath();
        QStringList outputs;
        for (int i = 0; i < 2; ++i) {
            bool ok = false;
            QThread *thread = QThread::create([&] {
                ZorSysExitSignals::leaveToWatcher();
                ok = run(report, 1, 1);
                outputs << rt->stdOutText();
            });
            thread->start();
            QVERIFY(thread->wait(30000));
            delete thread;
            QVERIFY2(ok, qPrintable(rt->stdErrText()));
        }
        const QStringList first = outputs.at(0).split('\n');
        const QStringList second = outputs.at(1).split('\n');
        QVERIFY(first.at(0).section(' ', 0, 0) != second.at(0).section(' ', 0, 0));
        QVERIFY(first.at(0).section(' ', 0, 0).toLongLong() != QCoreApplication::applicationPid());
        QCOMPARE(first.at(0).section(' ', 1), QStringLiteral("True 0"));
        QCOMPARE(second.mid(1), first.mid(1));
        QCOMPARE(first.at(1), QStringLiteral("0000000000000000 0"));
        QCOMPARE(first.at(2), QStringLiteral("[True, True]"));
        QCOMPARE(QDir::currentPath(), folder);
        QVERIFY(qEnvironmentVariableIsEmpty("ZOR_LEFT"));
    }

    // The run's process has none of the program's descriptors: standard
    // input from the null device, standard output and error of its own,
    // its two channels, and nothing else (no socket the program listens
    // on).
    void theRunHasNoneOfTheProgramsDescriptors()
    {
        QTcpServer listening;
        QVERIFY(listening.listen(QHostAddress::LocalHost));
        QVERIFY2(run("import os, sys\n"
                     "fds = {}\n"
                     "for fd in os.listdir('/proc/self/fd'):\n"
                     "    try:\n"
                     "        fds[int(fd)] = os.readlink('/proc/self/fd/' + fd)\n"
                     "    except OSError:\n"
                     "        pass\n"
                     "print([(fd, fds[fd].split(':')[0]) for fd in range(5)])\n"
                     // Beyond them: the script's output files, and the listing.
                     "own = (os.path.dirname(sys.stdout.name), '/proc/')\n"
                     "print([t for fd, t in fds.items() if fd > 4 and not t.startswith(own)])\n",
                     1, 1),
                 qPrintable(rt->stdErrText()));
        QCOMPARE(rt->stdOutText(),
                 QStringLiteral("[(0, '/dev/null'), (1, 'pipe'), (2, 'pipe'), (3, 'socket'), (4, 'socket')]\n[]\n"));
    }

    // What a run changed of the interpreter is put back when it ends: a file
    // it left open is complete, a module it imported from its search path is
    // read again from the file by the next run, and the search path is the
    // interpreter's own again.
    void aRunLeavesNothingBehind()
    {
        QTemporaryDir dir;
        const QString folder = dir.path();
        const QString leftOpen = dir.filePath("left open.txt");
        QVERIFY(ZorTest::writeFile(dir.filePath("zorfresh.py"), "VALUE = 1\n"));
        QVERIFY2(run("import zorfresh\nprint(zorfresh.VALUE)\n"
                     "f = open(" + PythonRuntime::pythonStringLiteral(leftOpen) + ", 'w')\n"
                     "f.write('x' * 100)\n"
                     "def keep():\n    return f\n",
                     1, 1, folder),
                 qPrintable(rt->stdErrText()));
        QCOMPARE(rt->stdOutText(), QStringLiteral("1\n"));
        QCOMPARE(ZorTest::readFile(leftOpen), QByteArray(100, 'x'));

        QVERIFY(ZorTest::writeFile(dir.filePath("zorfresh.py"), "VALUE = 22\n"));
        QVERIFY(ZorTest::writeFile(dir.filePath("zornew.py"), "VALUE = 3\n"));
        QVERIFY2(run("import zorfresh, zornew\nprint(zorfresh.VALUE, zornew.VALUE)\n", 1, 1, folder),
                 qPrintable(rt->stdErrText()));
        QCOMPARE(rt->stdOutText(), QStringLiteral("22 3\n"));

        QVERIFY(run("import sys\nprint(" + PythonRuntime::pythonStringLiteral(folder)
                        + " in sys.path, 'zorfresh' in sys.modules)\n",
                    1, 1));
        QCOMPARE(rt->stdOutText(), QStringLiteral("False False\n"));
    }

    // A script runs in a thread of its own, as the automation module runs
    // it, and is interrupted from the test's thread each time it reports
    // ready.
    void interruptStopsTheScript_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("interrupts");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("line");
        QTest::newRow("busy loop") << "import Quorvane\nQuorvane.Ready()\nwhile True: pass\n" << 1
                                   << "" << 3;
        QTest::newRow("long sleep")
            << "import Quorvane\nfrom time import sleep\nQuorvane.Ready()\nsleep(1000)\n" << 1 << ""
            << 4;
        // The first is caught in a sleep, and raised only once.
        QTest::newRow("caught twice, then not")
            << "import Quorvane, time\n"
               "caught = []\n"
               "while len(caught) < 2:\n"
               "    try:\n"
               "        Quorvane.Ready()\n"
               "        if caught:\n"
               "            while True: pass\n"
               "        else:\n"
               "            time.sleep(1000)\n"
               "    except RuntimeError as e:\n"
               "        caught.append(str(e))\n"
               "        time.sleep(0.01)\n"
               "print(caught)\n"
               "Quorvane.Ready()\n"
               "while True: pass\n"
            << 3 << "['Stopped by User', 'Stopped by User']\n" << 15;
    }
    void interruptStopsTheScript()
    {
        QFETCH(QString, script);
        QFETCH(int, interrupts);
        QFETCH(QString, output);
        QFETCH(int, line);
        QSemaphore readyCount;
        readySignal = &readyCount;
        std::atomic<bool> ok{true};
        QThread *thread = QThread::create([&] { ok = run(script, 1, 1); });
        thread->start();
        for (int i = 0; i < interrupts; ++i) {
            QVERIFY(readyCount.tryAcquire(1, 10000));
            QVERIFY(rt->interrupt());
        }
        const bool ended = thread->wait(10000);
        if (!ended) {
            // Leave no run behind that would block every later test.
            while (!thread->wait(100))
                rt->interrupt();
        }
        delete thread;
        QVERIFY(ended);
        QVERIFY(!ok);
        QCOMPARE(rt->stdOutText(), output);
        QVERIFY2(rt->stdErrText().trimmed().endsWith("RuntimeError: Stopped by User"),
                 qPrintable(rt->stdErrText()));
        // Raised where the script waits, or still on the line of its
        // Ready() when the interrupt came before it had left that line.
        QVERIFY2(rt->errorLine() == line || rt->errorLine() == line - 1,
                 qPrintable(QString::number(rt->errorLine())));

        // Nothing runs now: an interrupt does nothing, and the next run is
        // not touched by it.
        QVERIFY(!rt->interrupt());
        QVERIFY2(run("import time\ntime.sleep(0.01)\nprint('again')\n", 1, 1),
                 qPrintable(rt->stdErrText()));
        QCOMPARE(rt->stdOutText(), QStringLiteral("again\n"));
        QVERIFY(rt->stdErrText().isEmpty());
    }

    // An owner's interrupt whose stop a native function has already raised,
    // and which gets the interpreter lock only after that call returned,
    // raises nothing more: the script sees one stop, at the call. An
    // interrupt asked after the raise raises again.
    void interruptServedByTheNativeCall()
    {
        QSemaphore readyCount;
        readySignal = &readyCount;
        interruptMade = false;
        std::atomic<bool> ok{false};
        const quint64 served = rt->takeStopTicket();
        QThread *thread = QThread::create([&] {
            ok = run("import Quorvane\n"
                     "try:\n"
                     "    Quorvane.RaiseStop()\n"
                     "except RuntimeError as e:\n"
                     "    print(e)\n"
                     "Quorvane.Ready()\n"
                     "while not Quorvane.Interrupted(): pass\n"
                     "for i in range(100000): pass\n"
                     "print('survived')\n"
                     "Quorvane.Ready()\n"
                     "while True: pass\n",
                     1, 1);
        });
        thread->start();
        QVERIFY(readyCount.tryAcquire(1, 10000));
        QVERIFY(rt->interrupt(served));
        interruptMade = true;
        QVERIFY(readyCount.tryAcquire(1, 10000));
        QVERIFY(rt->interrupt(rt->takeStopTicket()));
        QVERIFY(thread->wait(10000));
        delete thread;
        QVERIFY(!ok);
        QCOMPARE(rt->stdOutText(), QStringLiteral("Stopped by User\nsurvived\n"));
        QCOMPARE(rt->stdErrText().count("Traceback"), 1);
        // The stop is raised at the next line boundary after it came: on
        // the loop's line, or still on the line of Ready() when the
        // interpreter looks for it before that call's line has ended (a
        // loaded machine).
        QVERIFY2(rt->errorLine() == 10 || rt->errorLine() == 11, qPrintable(QString::number(rt->errorLine())));
    }

    // The run waits for the threads its script started, as the interpreter's
    // shutdown did, also in a thread other than the one that ran the first
    // script; a stop ends that wait too.
    void interruptWhileWaitingForTheScriptsThread()
    {
        QSemaphore readyCount;
        readySignal = &readyCount;
        std::atomic<bool> ok{true};
        QThread *thread = QThread::create([&] {
            ok = run("import Quorvane, threading\n"
                     "done = threading.Event()\n"
                     "def work():\n"
                     "    done.wait()\n"
                     "    Quorvane.Ready()\n"
                     "    threading.Event().wait(5)\n"
                     "threading.Thread(target=work).start()\n"
                     "done.set()\n",
                     1, 1);
        });
        thread->start();
        QVERIFY(readyCount.tryAcquire(1, 10000));
        QVERIFY(!thread->wait(100));   // still waiting for the script's thread
        QVERIFY(rt->interrupt());
        QVERIFY(thread->wait(3000));
        delete thread;
        QVERIFY(!ok);
        QCOMPARE(rt->stdErrText().trimmed(), QStringLiteral("RuntimeError: Stopped by User"));
    }

    // A stop ends every thread of the run, daemon or not, whatever it waits
    // in: the script's main thread takes it, and its process ends with the
    // rest; only the script's own thread tells its stop.
    void aStopEndsEveryThread_data()
    {
        QTest::addColumn<QString>("work");
        QTest::newRow("sleep") << "time.sleep(1000)";
        QTest::newRow("Event.wait") << "threading.Event().wait()";
        QTest::newRow("Queue.get") << "queue.Queue().get()";
        QTest::newRow("SimpleQueue.get") << "queue.SimpleQueue().get()";
        QTest::newRow("Condition.wait with a time-out") << "c = threading.Condition()\n    with c:\n        c.wait(1000)";
        QTest::newRow("join") << "t = threading.Thread(target=threading.Event().wait)\n    t.start()\n    t.join()";
        QTest::newRow("busy") << "while True: pass";
    }
    void aStopEndsEveryThread()
    {
        QFETCH(QString, work);
        QSemaphore readyCount;
        readySignal = &readyCount;
        std::atomic<bool> ok{true};
        const QString script = "import Quorvane, queue, threading, time\n"
                               "def work():\n    " + work + "\n"
                               "for daemon in (False, True):\n"
                               "    threading.Thread(target=work, daemon=daemon).start()\n"
                               "Quorvane.Ready()\n"
                               "threading.Event().wait()\n";
        QThread *thread = QThread::create([&] { ok = run(script, 1, 1); });
        thread->start();
        QVERIFY(readyCount.tryAcquire(1, 10000));
        QVERIFY(rt->interrupt());
        const bool ended = thread->wait(5000);
        if (!ended) {
            while (!thread->wait(100))
                rt->interrupt();
        }
        delete thread;
        QVERIFY(ended);
        QVERIFY(!ok);
        QVERIFY2(rt->stdErrText().count("Traceback") == 1, qPrintable(rt->stdErrText()));
        QVERIFY2(rt->stdErrText().trimmed().endsWith("RuntimeError: Stopped by User"), qPrintable(rt->stdErrText()));
        // Raised where the script's own thread waits (its last line), or
        // still at its Ready() when the stop came before that call had
        // returned.
        const int last = script.count('\n');
        QVERIFY2(rt->errorLine() == last || rt->errorLine() == last - 1, qPrintable(QString::number(rt->errorLine())));
        QVERIFY(rt->threadsLeft().isEmpty());
        QVERIFY(rt->processesLeft().isEmpty());
    }

    // The run's own end: threads the script did not make daemons are
    // waited for, daemon threads end with its process, and so does every
    // process the script started: in its group, one that left the group
    // (a new session), one that left the tree as well (started twice over,
    // its parent gone) and one that left its environment behind too.
    void theRunsEndEndsWhatItStarted()
    {
        const QByteArray mark = "61." + QByteArray::number(QRandomGenerator::global()->bounded(100000, 999999));
        QElapsedTimer clock;
        clock.start();
        QVERIFY2(run(QString("import os, subprocess, threading, time\n"
                     "def tick():\n    while True:\n        time.sleep(0.01)\n"
                     "threading.Thread(target=tick, daemon=True).start()\n"
                     "threading.Thread(target=threading.Event().wait, daemon=True).start()\n"
                     "subprocess.Popen(['sleep', 'MARK1'])\n"
                     "subprocess.Popen(['sleep', 'MARK2'], preexec_fn=os.setsid)\n"
                     "subprocess.run(['setsid', '-f', 'sleep', 'MARK3'])\n"
                     "subprocess.run(['setsid', '-f', 'env', '-i', 'sleep', 'MARK4'])\n"
                     "worker = threading.Thread(target=time.sleep, args=(0.2,))\n"
                     "worker.start()\n"
                     "print('started')\n")
                         .replace("MARK", QString::fromLatin1(mark)),
                     1, 1),
                 qPrintable(rt->stdErrText()));
        QCOMPARE(rt->stdOutText(), QStringLiteral("started\n"));
        QVERIFY2(rt->stdErrText().isEmpty(), qPrintable(rt->stdErrText()));
        QVERIFY(rt->processesLeft().isEmpty());
        // Ended, not waited out: the sleeps last over 61 s, so anything well
        // below that (a loaded machine takes seconds to start and end them)
        // shows they were ended.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(ZorTest::processesWith(mark), QList<qint64>());
    }

    // What the run's processes write to their standard output and error
    // (a child, a thread writing to the descriptor) is read while the
    // script's main thread waits in a native call: a writer of more than a
    // pipe holds does not wait for the call's end, and all of it arrives.
    void outputIsReadWhileANativeCallWaits_data()
    {
        QTest::addColumn<int>("mode");   // where the script's own output goes
        QTest::addColumn<QString>("stream");
        QTest::newRow("to a file, standard output") << 1 << "1";
        QTest::newRow("to a file, standard error") << 1 << "2";
        QTest::newRow("to the module, standard output") << 2 << "1";
    }
    void outputIsReadWhileANativeCallWaits()
    {
        QFETCH(int, mode);
        QFETCH(QString, stream);
        QTemporaryDir dir;
        const QString done = dir.filePath("written");
        QSemaphore entered;
        QSemaphore release;
        blockEntered = &entered;
        blockRelease = &release;
        const QString script = "import os, threading, Quorvane\n"
                               "def write():\n"
                               "    for i in range(40):\n"
                               "        os.write(STREAM, b'%04d' % i + b'x' * 5115 + b'\\n')\n"
                               "    open(DONE, 'w').close()\n"
                               "threading.Thread(target=write).start()\n"
                               "Quorvane.Block()\n";
        bool ok = false;
        QThread *runner = QThread::create([&] {
            ok = run(QString(script).replace("STREAM", stream).replace("DONE", PythonRuntime::pythonStringLiteral(done)),
                     mode, mode);
        });
        runner->start();
        QVERIFY(entered.tryAcquire(1, 30000));
        // 200 KiB, more than a pipe holds, written while the call waits.
        const bool written = QTest::qWaitFor([&] { return QFile::exists(done); }, 10000);
        release.release();
        QVERIFY(runner->wait(30000));
        delete runner;
        QVERIFY(written);
        QVERIFY2(ok, qPrintable(rt->stdErrText()));
        const QString text = stream == "1" ? (mode == 2 ? capturedOut.join(QString()) : rt->stdOutText())
                                           : rt->stdErrText();
        QCOMPARE(text.size(), 40 * 5120);
        QVERIFY(text.startsWith("0000x") && text.contains("\n0039x"));
    }

    // A look at a run's processes that keeps what it need not read again
    // (the processes older than the run, those found without the mark)
    // finds what a full look finds, also a process that starts between two
    // looks with the mark, out of the run's tree and group.
    void aLookThatKeepsWhatItReadFindsWhatAFullLookFinds()
    {
        using namespace ZorSysScriptProcess;
        const QByteArray mark = "61." + QByteArray::number(QRandomGenerator::global()->bounded(100000, 999999));
        const std::string entry = "QUORVANE_RUN=look." + mark.toStdString();
        std::vector<std::unique_ptr<QProcess>> started;
        const auto start = [&](const QString &command, bool marked) {
            started.emplace_back(new QProcess);
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            if (marked)
                environment.insert("QUORVANE_RUN", "look." + QString::fromLatin1(mark));
            started.back()->setProcessEnvironment(environment);
            started.back()->start("sh", {"-c", QString(command).replace("MARK", QString::fromLatin1(mark))});
            return started.back()->waitForStarted() ? started.back()->processId() : 0;
        };
        const auto cleanup = qScopeGuard([&] {
            for (auto &p : started) {
                p->kill();
                p->waitForFinished();
            }
        });
        // The run's first process, and its child.
        const Process root = processOf(start("sleep MARK1 & exec sleep MARK0", false), 0);
        QVERIFY(root.pid != 0);
        const qint64 marked = start("exec sleep MARK2", true);
        start("exec sleep MARK3", false);
        QTRY_COMPARE(ZorTest::processesWith(mark).size(), 4);
        const auto pids = [](const std::vector<Process> &found) {
            QList<qint64> list;
            for (const Process &p : found)
                list << p.pid;
            std::sort(list.begin(), list.end());
            return list;
        };
        Looks looks;
        const QList<qint64> full = pids(processesOfRun(root, entry));
        QCOMPARE(full.size(), 3);
        QVERIFY(full.contains(root.pid) && full.contains(marked));
        QCOMPARE(pids(processesOfRun(root, entry, &looks)), full);
        QVERIFY(!looks.older.empty());
        QCOMPARE(pids(processesOfRun(root, entry, &looks)), full);
        // One more with the mark, between two looks.
        const qint64 later = start("exec sleep MARK4", true);
        QTRY_COMPARE(ZorTest::processesWith(mark).size(), 5);
        QList<qint64> more = full;
        more << later;
        std::sort(more.begin(), more.end());
        QCOMPARE(pids(processesOfRun(root, entry, &looks)), more);
        QCOMPARE(pids(processesOfRun(root, entry)), more);
    }

    // The program killed (it cannot end anything then) while the run goes
    // on in its code or waits in a native call: the run's process ends all
    // of the run itself, what it started in its group, in a session of its
    // own, and what left the tree and the environment too. The program here
    // is this test program started again, that runs the script until it is
    // killed.
    void aKilledProgramLeavesNothingOfTheRun_data()
    {
        QTest::addColumn<QString>("waits");
        QTest::newRow("in its code") << "while True:\n    time.sleep(1)\n";
        QTest::newRow("in a native call") << "Quorvane.Block()\n";
    }
    void aKilledProgramLeavesNothingOfTheRun()
    {
        QFETCH(QString, waits);
        const QByteArray programSide = qgetenv("ZOR_TEST_KILLED_PROGRAM");
        if (!programSide.isEmpty()) {
            // The program's side: runs until it is killed.
            QSemaphore entered;
            QSemaphore never;
            blockEntered = &entered;
            blockRelease = &never;
            const QList<QByteArray> parts = programSide.split(' ');
            run(QString("import os, subprocess, time, Quorvane\n"
                        "subprocess.Popen(['sleep', 'MARK1'])\n"
                        "subprocess.Popen(['sleep', 'MARK2'], start_new_session=True)\n"
                        "subprocess.run(['setsid', '-f', 'sleep', 'MARK3'])\n"
                        "subprocess.run(['setsid', '-f', 'env', '-i', 'sleep', 'MARK4'])\n"
                        "open(PIDS, 'w').write(str(os.getpid()))\n")
                        .replace("MARK", QString::fromLatin1(parts.value(0)))
                        .replace("PIDS", PythonRuntime::pythonStringLiteral(QString::fromLocal8Bit(parts.value(1))))
                    + waits,
                1, 1);
            QFAIL("the run ended before the program was killed");
        }
        QTemporaryDir dir;
        const QByteArray mark = "61." + QByteArray::number(QRandomGenerator::global()->bounded(100000, 999999));
        const QString pids = dir.filePath("pids");
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ZOR_TEST_KILLED_PROGRAM", QString::fromLatin1(mark) + ' ' + pids);
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QCoreApplication::applicationFilePath(),
                      {"pythonruntime", QString("aKilledProgramLeavesNothingOfTheRun:") + QTest::currentDataTag()});
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(ZorTest::readFile(pids).toLongLong() > 0, 30000);
        const qint64 runProcess = ZorTest::readFile(pids).toLongLong();
        QTRY_COMPARE_WITH_TIMEOUT(ZorTest::processesWith(mark).size(), 4, 10000);
        program.kill();
        QVERIFY(program.waitForFinished());
        // The run's process asks, waits half a second, then ends.
        QTRY_COMPARE_WITH_TIMEOUT(ZorTest::processesWith(mark), QList<qint64>(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!ZorTest::processRuns(runProcess), 10000);
    }

    // A run whose stop ends it and that does not end within its bound (its
    // main thread catches every stop and takes no end request, or waits in a
    // call that keeps the interpreter to itself) is ended by force, with
    // what it started, and named for what it did.
    void aStopThatIsNotObeyedEndsTheRunByForce_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("tookStop");
        QTest::addColumn<bool>("ownSession");   // its child: own session and environment, takes no end request
        QTest::newRow("catches every stop")
            << "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
               "ready = False\n"
               "while True:\n"
               "    try:\n"
               "        if not ready:\n"
               "            ready = True\n"
               "            Quorvane.ReadyAt(str(os.getpid()))\n"
               "        time.sleep(0.05)\n"
               "    except BaseException:\n"
               "        pass\n"
            << true << false;
        // Its process ends at the request to end; its child is then out of
        // its group, its tree and its environment.
        QTest::newRow("catches every stop, child of its own")
            << "ready = False\n"
               "while True:\n"
               "    try:\n"
               "        if not ready:\n"
               "            ready = True\n"
               "            Quorvane.ReadyAt(str(os.getpid()))\n"
               "        time.sleep(0.05)\n"
               "    except BaseException:\n"
               "        pass\n"
            << true << true;
        QTest::newRow("in a call that keeps the interpreter")
            << "Quorvane.ReadyAt(str(os.getpid()))\nctypes.PyDLL(None).sleep(60)\n" << false << false;
    }
    void aStopThatIsNotObeyedEndsTheRunByForce()
    {
        QFETCH(QString, script);
        QFETCH(bool, tookStop);
        QFETCH(bool, ownSession);
        const QByteArray mark = "61." + QByteArray::number(QRandomGenerator::global()->bounded(100000, 999999));
        const QString child = ownSession ? ownChild(mark)
                                         : "subprocess.Popen(['sleep', '" + QString::fromLatin1(mark)
                                               + "'], start_new_session=True)\n";
        rt->setStopEndsTheRun(true);
        rt->setThreadsBound(1000);
        const auto restore = qScopeGuard([this] {
            rt->setStopEndsTheRun(false);
            rt->setThreadsBound(3000);
        });
        QSemaphore readyCount;
        readySignal = &readyCount;
        std::atomic<bool> ok{true};
        QThread *thread = QThread::create([&] {
            ok = run("import Quorvane, ctypes, os, signal, subprocess, time\n" + child + script, 1, 1);
        });
        thread->start();
        QVERIFY(readyCount.tryAcquire(1, 10000));
        // Stopped once the script is in its loop, or in its call (the
        // system names the call its main thread waits in: a sleep).
        if (!tookStop) {
            const QString syscall = QStringLiteral("/proc/%1/syscall").arg(readyProcess.load());
            QTRY_VERIFY(QRegularExpression("^(35|230) ").match(QString::fromLatin1(ZorTest::readFile(syscall))).hasMatch());
        }
        QElapsedTimer clock;
        clock.start();
        QVERIFY(rt->interrupt());
        QVERIFY(thread->wait(10000));
        delete thread;
        QVERIFY(!ok);
        QVERIFY2(clock.elapsed() >= 900 && clock.elapsed() < 1000 + 2500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(rt->threadsLeft().size(), 1);
        QVERIFY(rt->threadsLeft().first().main);
        QCOMPARE(rt->threadsLeft().first().tookStop, tookStop);
        QVERIFY(rt->processesLeft().isEmpty());
        QCOMPARE(ZorTest::processesWith(mark), QList<qint64>());
    }

    // A child in a session and an environment of its own (neither group
    // nor mark), that takes no request to end.
    static QString ownChild(const QByteArray &mark)
    {
        return "subprocess.Popen(['bash', '-c', 'trap \"\" TERM; exec sleep " + QString::fromLatin1(mark)
               + "'], start_new_session=True, env={'PATH': '/usr/bin:/bin'})\n";
    }

    // A run whose process goes without its end frame (os._exit, a crash, a
    // channel the script broke) did not finish, whatever its exit code;
    // what it started goes with it, a child of its own session too.
    void aRunGoneWithoutItsEndDidNotFinish_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("child");
        QTest::newRow("os._exit(0)") << "os._exit(0)\n" << true;
        QTest::newRow("a crash") << "ctypes.string_at(0)\n" << true;
        QTest::newRow("its channel broken") << "fd = os.open(os.devnull, os.O_RDWR)\n"
                                               "os.dup2(fd, 3)\n"
                                               "os.dup2(fd, 4)\n"
                                               "print('broken')\n"
                                            << false;
    }
    void aRunGoneWithoutItsEndDidNotFinish()
    {
        QFETCH(QString, end);
        QFETCH(bool, child);
        const QByteArray mark = "61." + QByteArray::number(QRandomGenerator::global()->bounded(100000, 999999));
        QVERIFY(!run("import ctypes, os, subprocess\n" + (child ? ownChild(mark) : QString()) + end, 1, 1));
        QVERIFY(rt->processesLeft().isEmpty());
        QCOMPARE(ZorTest::processesWith(mark), QList<qint64>());
    }

    // What the processes of a run write to their standard output and error
    // beside the script's own writes (a program it started, a process it
    // forked) goes where the script's goes.
    void outputOfWhatTheRunStarted()
    {
        const QString script = "import os, sys\n"
                               "print('own')\n"
                               "sys.stdout.flush()\n"
                               "os.system('echo from-a-program; echo to-errors >&2')\n"
                               "pid = os.fork()\n"
                               "if pid == 0:\n"
                               "    print('forked')\n"
                               "    sys.stdout.flush()\n"
                               "    os._exit(0)\n"
                               "os.waitpid(pid, 0)\n";
        // To a file: what the process wrote there itself (the forked one
        // shares it), then what went to the standard output.
        QVERIFY2(run(script, 1, 1), qPrintable(rt->stdErrText()));
        QCOMPARE(rt->stdOutText(), QStringLiteral("own\nforked\nfrom-a-program\n"));
        QCOMPARE(rt->stdErrText(), QStringLiteral("to-errors\n"));
        QVERIFY2(run(script, 2, 2), qPrintable(capturedErr.join(QString())));
        QCOMPARE(capturedOut.join(QString()), QStringLiteral("own\nfrom-a-program\nforked\n"));
        QCOMPARE(capturedErr.join(QString()), QStringLiteral("to-errors\n"));
    }

    // A stop that the owner noticed while the run was starting ends the run
    // before its first line.
    void interruptCheckAtTheStart()
    {
        int asked = 0;
        rt->setInterruptCheck([&] { return ++asked > 0; });
        const bool ok = run("print('started')\nwhile True: pass\n", 1, 1);
        rt->setInterruptCheck(nullptr);
        QVERIFY(!ok);
        QCOMPARE(asked, 1);
        QVERIFY(rt->stdOutText().isEmpty());
        QVERIFY(rt->stdErrText().contains("RuntimeError: Stopped by User"));

        rt->setInterruptCheck([&] { ++asked; return false; });
        QVERIFY(run("print('started')\n", 1, 1));
        rt->setInterruptCheck(nullptr);
        QCOMPARE(asked, 2);
        QCOMPARE(rt->stdOutText(), QStringLiteral("started\n"));
    }

    // The interruptible sleep still sleeps the whole time, in the script's
    // thread and in others (also after the script's code has ended), and
    // refuses what the plain sleep refuses.
    void sleepKeepsItsMeaning()
    {
        const char *script =
            "import threading, time\n"
            "start = time.monotonic()\n"
            "time.sleep(0.12)\n"
            "assert time.monotonic() - start >= 0.12\n"
            "start = time.monotonic()\n"
            "other = threading.Thread(target=time.sleep, args=(0.06,))\n"
            "other.start()\n"
            "other.join()\n"
            "assert time.monotonic() - start >= 0.06\n"
            "time.sleep(0)\n"
            "for bad, error in ((-1, ValueError), ('x', TypeError), (float('nan'), ValueError)):\n"
            "    try:\n"
            "        time.sleep(bad)\n"
            "        raise AssertionError('slept %r' % (bad,))\n"
            "    except error:\n"
            "        pass\n"
            "from time import sleep\n"
            "print(sleep.__doc__.split('\\n')[0])\n"
            // still sleeping while the interpreter waits for it at the end
            "threading.Thread(target=lambda: (sleep(0.06), print('worker done'))).start()\n";
        QVERIFY2(run(script, 1, 1), qPrintable(rt->stdErrText()));
        QCOMPARE(rt->stdOutText(), QStringLiteral("sleep(seconds)\nworker done\n"));
    }
};

ZOR_TEST(TestPythonRuntime)
#include "tst_pythonruntime.moc"

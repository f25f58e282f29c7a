// The operator-screen panel: loading the screen (file name, missing and broken
// files), controls made from dropped data objects, the request queue with its
// overflow, the Start button following the module status, what is saved,
// Change ID, a screen that disallows design mode, and the demo screen driving
// a node of the simulated bus through the node module.
#include "noderig.h"
#include "scalingevaluator.h"
#include "screenfixture.h"
#include "testdommodel.h"
#include "zorcontentuipanel.h"
#include "zordeclarativeview.h"
#include "zormodnode.h"
#include "zorscreenwatch.h"
#include "zortest.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

#include <algorithm>

#include <memory>
#include <thread>

namespace {

// The demo project's screen: a generic screen making labels and sliders.
QString uiPanelDemoScreen()
{
    return ScreenFixture::readText(QStringLiteral(ZOR_DEMO_DIR "/QML/ZorUiMain.qml"));
}

// The "docs" element of the live demo's operator screen ("Screen" of
// LiveBus.zorpro: node 4's target velocity, heartbeat and status word).
QDomDocument uiPanelLiveDemoDocs()
{
    QDomDocument project;
    QDomDocument docs;
    if (!project.setContent(ScreenFixture::readText(QStringLiteral(ZOR_DEMO_DIR "/LiveBus.zorpro"))))
        return docs;
    const QDomNodeList modules = project.elementsByTagName(QStringLiteral("module"));
    for (int i = 0; i < modules.size(); ++i) {
        const QDomElement module = modules.at(i).toElement();
        if (module.attribute(QStringLiteral("label")) == QLatin1String("Screen"))
            docs.appendChild(docs.importNode(module.firstChildElement(QStringLiteral("docs")), true));
    }
    return docs;
}

// Inner XML of a module element holding the table document "DynamicUi".
QString uiPanelDynamicUiDocs(const QStringList &objects)
{
    QString xml = ScreenFixture::objectTable(objects).toString();
    xml.remove(QRegularExpression(QStringLiteral("^<\\?xml[^>]*>")));
    return QStringLiteral("<docs><DynamicUi>%1</DynamicUi></docs>").arg(xml);
}

// Mime data as object tables drag them: the objects as XML text.
QMimeData *uiPanelObjectsMime(const QStringList &objects)
{
    auto table = ScreenFixture::uiTable(objects);
    return table->allObjectsMimeData();
}

// A drag entering the view and dropped at `pos`, as the mouse would.
void uiPanelDragAndDrop(QWidget *view, const QMimeData *mime, const QPoint &pos)
{
    QDragEnterEvent enter(pos, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &enter);
    QDropEvent drop(QPointF(pos), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &drop);
}

} // namespace

class TestContentUiPanel : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> project;
    QString savedCurrent;
    TestDomModel model;
    std::unique_ptr<ZorContentUiPanel> panel;
    QList<ZorMessage> sent;

    void writeScreen(const QString &name, const QString &text)
    {
        QVERIFY(ScreenFixture::writeText(project->filePath(QStringLiteral("QML/") + name), text));
    }
    // A panel of that type bound to the module "Screen1" with this inner XML.
    void makePanel(const QString &inner = QString(), const QString &type = QStringLiteral("uipanel"))
    {
        QVERIFY(model.setXml(TestDomModel::projectXml({{type, QStringLiteral("Screen1"), QString(), inner}})));
        bindPanel(model.moduleIndex(QStringLiteral("Screen1")), &model);
    }
    void bindPanel(const QModelIndex &index, ZorAbstractDomModel *m)
    {
        sent.clear();
        panel = std::make_unique<ZorContentUiPanel>();
        connect(panel.get(), &ZorPanel::msgOut, this, [this](const ZorMessage &msg) { sent << msg; });
        panel->setupZorPanel(index, m);
        panel->resize(800, 600);
        sent.clear();
    }
    QLabel *errorLabel() const { return panel->findChild<QLabel *>(QStringLiteral("labelQmlError")); }
    QPushButton *startButton() const { return panel->findChild<QPushButton *>(QStringLiteral("pushButtonStart")); }
    QAction *action(const char *name) const { return panel->findChild<QAction *>(QLatin1String(name)); }
    QString screenControls() const
    {
        QVariant result;
        QMetaObject::invokeMethod(panel->view()->rootObject(), "collectChildControlData",
                                  Q_RETURN_ARG(QVariant, result));
        return result.toString();
    }
    // Table rows as "id=instances", sorted.
    QStringList tableInstances() const
    {
        QStringList rows;
        ZorObjEditModel *table = panel->objectTable();
        for (int r = 0; r < table->rowCount(); ++r)
            rows << table->index(r, 4).data().toString() + "=" + table->index(r, 14).data().toString();
        rows.sort();
        return rows;
    }
    QList<ZorMessage> sentOfType(int type) const
    {
        QList<ZorMessage> list;
        for (const ZorMessage &m : sent)
            if (m.msgType() == type)
                list << m;
        return list;
    }
    void reportStatus(int status, const QString &origin = QStringLiteral("Screen1"))
    {
        ZorMessage msg(KM_STATUS, KS_INFO, status);
        msg.setOrigin(origin);
        panel->msgIn(msg);
    }
    // How a control of the demo screen looks: its answer word ("answered",
    // "notread", "silent" ...), " bold" when its value is, its value text,
    // and what the line below it says: "notread: 0h | Not read yet".
    static QString demoLooks(QObject *c)
    {
        if (!c)
            return QStringLiteral("no control");
        const QObject *value = c->findChild<QObject *>("valueText");
        const QObject *note = c->findChild<QObject *>("noteText");
        const bool bold = value->property("font").value<QFont>().bold();
        const QString word = c->property("silent").toBool() ? QStringLiteral("silent")
                                                            : c->property("answer").toString();
        QString looks = word + (bold ? QStringLiteral(" bold") : QString()) + QStringLiteral(": ")
            + value->property("text").toString();
        if (note->property("visible").toBool())
            looks += QStringLiteral(" | ") + note->property("text").toString();
        return looks;
    }
    // The demo screen bound to node 4 of the rig; false when it cannot be.
    bool bindDemoScreen(NodeRig &rig, const QDomDocument &docs)
    {
        rig.model.moduleElement("Node1").appendChild(rig.model.document().importNode(docs.documentElement(), true));
        bindPanel(rig.model.moduleIndex("Node1"), &rig.model);
        connect(panel.get(), &ZorPanel::msgOut, &rig, [&rig](const ZorMessage &m) { rig.send(m); });
        connect(rig.module(), &ZorModule::slaveOut, panel.get(), &ZorPanel::msgIn, Qt::QueuedConnection);
        return panel->view() && panel->view()->rootObject();
    }

    // Answers the next node-id dialog with this number.
    void answerNodeIdDialog(int id)
    {
        auto *poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [poll, id] {
            if (auto *d = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
                d->setIntValue(id);
                d->accept();
                poll->deleteLater();
            }
        });
        poll->start(10);
    }

private slots:
    void initTestCase()
    {
        // Panels on screen draw their screens without OpenGL, which the
        // offscreen platform has not.
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        ZorMessage::registerMetaType();
        savedCurrent = QDir::currentPath();
        QVERIFY(!uiPanelDemoScreen().isEmpty());
    }
    void init()
    {
        project = std::make_unique<QTemporaryDir>();
        QVERIFY(project->isValid());
        QVERIFY(QDir::setCurrent(project->path()));
    }
    void cleanup()
    {
        panel.reset();
        QDir::setCurrent(savedCurrent);
    }

    void loadsTheScreenOrSaysWhyNot_data()
    {
        QTest::addColumn<QString>("docs");
        QTest::addColumn<QStringList>("screens");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("loaded");
        const QString good = "import QtQuick 2.15\nItem {}\n";
        QTest::newRow("no screen file") << QString() << QStringList() << "QML: Cannot find file ZorUiMain.qml"
                                        << false;
        QTest::newRow("default name") << QString() << QStringList{"ZorUiMain.qml=" + good} << "" << true;
        QTest::newRow("name from QmlData")
            << "<docs><QmlData><QmlData><QmlFilename> Line2.qml </QmlFilename></QmlData></QmlData></docs>"
            << QStringList{"Line2.qml=" + good} << "" << true;
        QTest::newRow("QmlData naming two files is ignored")
            << "<docs><QmlData><QmlData><QmlFilename>A.qml</QmlFilename><QmlFilename>B.qml</QmlFilename>"
               "</QmlData></QmlData></docs>"
            << QStringList{"ZorUiMain.qml=" + good, "A.qml=" + good} << "" << true;
        QTest::newRow("broken screen")
            << QString() << QStringList{"ZorUiMain.qml=import QtQuick 2.15\nItem { width: }\n"}
            << "QML: Fatal error when loading file ZorUiMain.qml,file://" << false;
    }
    void loadsTheScreenOrSaysWhyNot()
    {
        QFETCH(QString, docs);
        QFETCH(QStringList, screens);
        QFETCH(QString, label);
        QFETCH(bool, loaded);
        for (const QString &s : screens)
            writeScreen(s.section('=', 0, 0), s.section('=', 1));
        makePanel(docs);
        QCOMPARE(panel->loadQml(), loaded);
        QCOMPARE(errorLabel()->isHidden(), loaded);
        QCOMPARE(startButton()->isEnabled(), loaded);
        if (label.isEmpty())
            QCOMPARE(errorLabel()->text(), QString());
        else
            QVERIFY2(errorLabel()->text().startsWith(label), qPrintable(errorLabel()->text()));
    }

    void droppedObjectsBecomeControls()
    {
        writeScreen("ZorUiMain.qml", uiPanelDemoScreen());
        makePanel();
        ZorDeclarativeView *view = panel->view();
        QVERIFY(view && view->rootObject());
        std::unique_ptr<QMimeData> mime(uiPanelObjectsMime(
            {R"(index="2000" name="A")", R"(index="2001" name="B" zorUiFormat="type:slider")",
             R"(index="2002" name="C" zorUiFormat="updates:r500")"}));

        // Outside design mode the screen takes no drop.
        uiPanelDragAndDrop(view, mime.get(), QPoint(100, 50));
        QCOMPARE(panel->objectTable()->rowCount(), 0);
        action("actionDesignRuntimeMode")->trigger();
        QVERIFY(view->designMode());

        uiPanelDragAndDrop(view, mime.get(), QPoint(100, 50));
        QCOMPARE(tableInstances(), QStringList({"001.2000h.00h=label,100,50", "001.2001h.00h=slider,120,70",
                                                "001.2002h.00h=label,140,90"}));
        QCOMPARE(screenControls(), QStringLiteral("001.2000h.00h,label,100,50;001.2001h.00h,slider,120,70;"
                                                  "001.2002h.00h,label,140,90"));
        ZorObjEditModel *table = panel->objectTable();
        const QString sliderFormat = table->index(table->findDataObject("001.2001h.00h").row(), 11).data().toString();
        QCOMPARE(ZorDeviceDescModel::formatEntry(sliderFormat, "shape"), QStringLiteral("slider"));
        QCOMPARE(ZorDeviceDescModel::formatEntry(sliderFormat, "updates"), QStringLiteral("r1000"));
        const QString keptFormat = table->index(table->findDataObject("001.2002h.00h").row(), 11).data().toString();
        QCOMPARE(ZorDeviceDescModel::formatEntry(keptFormat, "updates"), QStringLiteral("r500"));

        // Delete removes the selected object and its control.
        action("actionShowData")->trigger();
        panel->findChild<QTableView *>("tbDataObjects")->selectRow(table->findDataObject("001.2000h.00h").row());
        action("actionDelete")->trigger();
        QCOMPARE(tableInstances(), QStringList({"001.2001h.00h=slider,120,70", "001.2002h.00h=label,140,90"}));
        QCOMPARE(screenControls().count(';'), 1);
        QVERIFY(panel->view()->designMode()); // carried over to the new view
    }

    void requestQueue()
    {
        makePanel();
        QSignalSpy toQml(panel->bridge(), &ZorQmlInterface::messageStrIn);
        auto request = [] { return ZorMessage(KM_OBJLIST_READ, KS_REQUEST, QStringLiteral("1,2000,0")); };

        // Stopped: a request is answered KS_CANCEL at once and not sent.
        panel->enqueueObjectRwRequests(request());
        QVERIFY(sent.isEmpty());
        QCOMPARE(toQml.count(), 1);
        QVERIFY(toQml.at(0).at(0).toString().contains(":KM_OBJLIST_READ:KS_CANCEL:"));

        reportStatus(1);
        QVERIFY(panel->isRunning());
        toQml.clear();
        const ZorMessage first = request();
        panel->enqueueObjectRwRequests(first);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).msgId(), first.msgId());
        QCOMPARE(sent.at(0).origin(), QStringLiteral("uipanel"));
        for (int i = 0; i < ZorContentUiPanel::QueueLimit - 1; ++i)
            panel->enqueueObjectRwRequests(request());
        QCOMPARE(panel->queuedRequests(), ZorContentUiPanel::QueueLimit - 1);
        QCOMPARE(toQml.count(), 0);

        // The 50th queued request clears the queue; the one out stays awaited.
        panel->enqueueObjectRwRequests(request());
        QCOMPARE(panel->queuedRequests(), 0);
        QCOMPARE(toQml.count(), ZorContentUiPanel::QueueLimit);
        QCOMPARE(sent.size(), 1);
        QVERIFY(panel->isBusy());
        ZorMessage answer(first);
        answer.setMsgState(KS_ANSWER);
        panel->msgIn(answer);
        QVERIFY(!panel->isBusy());
        const ZorMessage next = request();
        panel->enqueueObjectRwRequests(next);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(1).msgId(), next.msgId());
    }

    void firstReadsLeaveWhenTheModuleRuns()
    {
        writeScreen("ZorUiMain.qml", uiPanelDemoScreen());
        makePanel(uiPanelDynamicUiDocs(
            {R"(index="2000" dynamicUiInstances="label,0,0" zorUiFormat="shape:label;updates:r1000")"}));
        reportStatus(1);
        QCOMPARE(sentOfType(KM_OBJLIST_READ).size(), 1);
        QVERIFY(panel->isBusy());
        QVERIFY(sentOfType(KM_OBJLIST_READ).at(0).data().toString().contains("001.2000h.00h"));
    }

    void pasteAndCloneMakeControlsInDesignModeOnly()
    {
        writeScreen("ZorUiMain.qml", uiPanelDemoScreen());
        makePanel(uiPanelDynamicUiDocs(
            {R"(index="2000" name="A" dynamicUiInstances="label,0,0" zorUiFormat="shape:label;updates:r1000")"}));
        QApplication::clipboard()->setMimeData(uiPanelObjectsMime({R"(index="2001" name="B")"}));
        panel->on_actionPaste_triggered();
        QCOMPARE(tableInstances(), QStringList({"001.2000h.00h=label,0,0"}));

        action("actionDesignRuntimeMode")->trigger();
        action("actionPaste")->trigger();
        QCOMPARE(tableInstances(), QStringList({"001.2000h.00h=label,0,0", "001.2001h.00h=label,0,0"}));

        // Clone the first row for node 7: a control of the copy at 0,0.
        action("actionShowData")->trigger();
        panel->findChild<QTableView *>("tbDataObjects")->selectRow(0);
        answerNodeIdDialog(7);
        action("actionClone")->trigger();
        QCOMPARE(tableInstances(), QStringList({"001.2000h.00h=label,0,0", "001.2001h.00h=label,0,0",
                                                "007.2000h.00h=label,0,0"}));
    }

    void messagesOfTheScreenGoToTheModuleAfterItsHandler()
    {
        writeScreen("ZorUiMain.qml", uiPanelDemoScreen());
        makePanel();
        QObject *root = panel->view()->rootObject();
        QMetaObject::invokeMethod(root, "messageStrOut", Q_ARG(QString, ":KM_START:KS_REQUEST"));
        QMetaObject::invokeMethod(root, "messageStrOut", Q_ARG(QString, "Drive1:KM_STOP:KS_REQUEST"));
        QVERIFY(sent.isEmpty()); // queued
        QTRY_COMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0).msgType(), int(KM_START));
        QCOMPARE(sent.at(0).origin(), QStringLiteral("uipanel"));
        QCOMPARE(sent.at(1).msgType(), int(KM_MASTER_OUT));
        QCOMPARE(sent.at(1).data().toString(), QStringLiteral("Drive1:KM_STOP:KS_REQUEST"));
    }

    void startButtonFollowsTheModuleStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("style");
        QTest::newRow("idle") << 0 << false << "Start" << "color:black";
        QTest::newRow("started") << 1 << true << "Running" << "background-color: #5EBE37; color:black";
        QTest::newRow("busy") << 1000 << true << "Running" << "background-color: #FEE600; color:black";
        QTest::newRow("read/write error") << 1200 << true << "Read/Write Error"
                                          << "background-color: #FEE600; color:black";
        QTest::newRow("error") << 2000 << true << "Error" << "background-color: #FF6052; color:black";
    }
    void startButtonFollowsTheModuleStatus()
    {
        QFETCH(int, status);
        QFETCH(bool, running);
        QFETCH(QString, text);
        QFETCH(QString, style);
        writeScreen("ZorUiMain.qml", uiPanelDemoScreen());
        makePanel();
        if (status == 0)
            reportStatus(5); // a change to 0 must be seen
        reportStatus(status, QStringLiteral("Other")); // another module's status is not ours
        QCOMPARE(panel->isRunning(), status == 0);
        reportStatus(status);
        QCOMPARE(panel->isRunning(), running);
        QCOMPARE(startButton()->isChecked(), running);
        QCOMPARE(startButton()->text(), text);
        // Disabled (no screen), it looks disabled whatever the colour.
        QCOMPARE(startButton()->styleSheet(),
                 QStringLiteral("QPushButton { %1 } QPushButton:disabled { color: #909090; }").arg(style));
        QCOMPARE(panel->objectTable()->isUpdateRunning(), running);

        sent.clear();
        startButton()->click();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).msgType(), running ? int(KM_STOP) : int(KM_START));
        QCOMPARE(sent.at(0).origin(), QStringLiteral("GUI"));
    }

    // The screen's own XMLHttpRequest reaches files of the project folder
    // and nothing else (other addresses only when the panel document allows
    // them); a refusal shows on the panel.
    void theScreensOwnRequestsStayInTheProject_data()
    {
        QTest::addColumn<bool>("remoteAllowed");
        QTest::newRow("as it comes") << false;
        QTest::newRow("network allowed") << true;
    }
    void theScreensOwnRequestsStayInTheProject()
    {
        QFETCH(bool, remoteAllowed);
        QTemporaryDir outside;
        QVERIFY(ScreenFixture::writeText(outside.filePath("secret.txt"), "secret"));
        QVERIFY(ScreenFixture::writeText(project->filePath("inside.txt"), "inside"));
        QVERIFY(QFile::link(outside.path(), project->filePath("escape")));
        writeScreen("ZorUiMain.qml",
                    "import QtQuick 2.15\n"
                    "Item {\n"
                    "    property string result: 'none'\n"
                    "    property bool done: false\n"
                    "    function get(url) {\n"
                    "        done = false; result = 'none'\n"
                    "        var x = new XMLHttpRequest()\n"
                    "        x.onreadystatechange = function() {\n"
                    "            if (x.readyState === XMLHttpRequest.DONE) { result = x.responseText; done = true }\n"
                    "        }\n"
                    "        x.open('GET', url)\n"
                    "        x.send()\n"
                    "    }\n"
                    "}\n");
        makePanel(remoteAllowed ? "<docs><QmlData><QmlData><AllowNetworkAccess>1</AllowNetworkAccess>"
                                  "</QmlData></QmlData></docs>"
                                : QString());
        QObject *root = panel->view()->rootObject();
        QVERIFY(root);
        auto *notice = panel->findChild<QLabel *>(QStringLiteral("labelQmlNotice"));
        const auto get = [&](const QString &url) {
            QMetaObject::invokeMethod(root, "get", Q_ARG(QVariant, url));
            return QTest::qWaitFor([&] { return root->property("done").toBool(); }, 5000);
        };

        QVERIFY(get(QUrl::fromLocalFile(project->filePath("inside.txt")).toString()));
        QCOMPARE(root->property("result").toString(), QStringLiteral("inside"));
        QVERIFY(notice->isHidden());

        for (const QString &file : {outside.filePath("secret.txt"), project->filePath("escape/secret.txt")}) {
            QVERIFY(get(QUrl::fromLocalFile(file).toString()));
            QCOMPARE(root->property("result").toString(), QString());
            QTRY_VERIFY(!notice->isHidden());
            QVERIFY2(notice->text().startsWith("QML: refused file://") && notice->text().contains("secret.txt"),
                     qPrintable(notice->text()));
        }

        // Another address: nobody is asked unless the panel allows it.
        QTcpServer web;
        QVERIFY(web.listen(QHostAddress::LocalHost));
        root->setProperty("done", false);
        QMetaObject::invokeMethod(root, "get", Q_ARG(QVariant, QStringLiteral("http://127.0.0.1:%1/x").arg(web.serverPort())));
        if (remoteAllowed) {
            QVERIFY(web.waitForNewConnection(5000));
        } else {
            QTRY_VERIFY(root->property("done").toBool());
            QVERIFY(notice->text().contains("http://127.0.0.1"));
            QVERIFY(!web.hasPendingConnections());
        }
    }

    void savingStoresReadValuesBlank()
    {
        writeScreen("ZorUiMain.qml", uiPanelDemoScreen());
        const QString shown = R"( dynamicUiInstances="label,0,0" zorUiFormat="shape:label;updates:%1" actualValue="%2")";
        makePanel(uiPanelDynamicUiDocs({R"(index="2000")" + shown.arg("r1000", "1234h"),
                                        R"(index="2001")" + shown.arg("r1000,w", "1234h"),
                                        R"(index="2002")" + shown.arg("r", "0x12"),
                                        R"(index="2003")" + shown.arg("r1000", "0b101"),
                                        R"(index="2004")" + shown.arg("r1000", "17"),
                                        R"(index="2005" zorUiFormat="shape:label")"}));
        QCOMPARE(screenControls().count(';'), 4); // 2005 has no control
        QCOMPARE(panel->commitPanelSettings(), QString());

        const QDomDocument saved = panel->loadDoc("DynamicUi");
        QMap<QString, QString> values;
        for (QDomElement e = saved.documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            values.insert(e.attribute("index"), e.attribute("actualValue"));
            QCOMPARE(e.attribute("zorStatus"), QStringLiteral("0"));
        }
        const QMap<QString, QString> expected{
            {"2000", "0h"}, {"2001", "1234h"}, {"2002", "0x0"}, {"2003", "0b0"}, {"2004", ""}};
        QCOMPARE(values, expected);
        // The live table keeps showing what it read, and nothing was written.
        QCOMPARE(panel->objectTable()->index(panel->objectTable()->findDataObject("001.2000h.00h").row(), 5)
                     .data(ZorObjEditModel::RawValueRole).toString(),
                 QStringLiteral("1234h"));
        QVERIFY(sentOfType(KM_OBJLIST_WRITE).isEmpty());

        // A panel over the saved project shows the same screen.
        bindPanel(model.moduleIndex("Screen1"), &model);
        QCOMPARE(tableInstances().size(), 5);
        QCOMPARE(screenControls().count(';'), 4);
    }

    void changeIdWithoutSelectionChangesEveryRow()
    {
        writeScreen("ZorUiMain.qml", uiPanelDemoScreen());
        const QString shown = R"( dynamicUiInstances="label,%1,0" zorUiFormat="shape:label")";
        makePanel(uiPanelDynamicUiDocs({R"(index="2000")" + shown.arg(0), R"(index="2001")" + shown.arg(200)}));
        action("actionDesignRuntimeMode")->trigger();
        action("actionShowData")->trigger();
        QVERIFY(action("actionChangeNodeId")->isVisible());
        answerNodeIdDialog(5);
        action("actionChangeNodeId")->trigger();
        QCOMPARE(tableInstances(), QStringList({"005.2000h.00h=label,0,0", "005.2001h.00h=label,200,0"}));
        QCOMPARE(screenControls(), QStringLiteral("005.2000h.00h,label,0,0;005.2001h.00h,label,200,0"));
        auto *table = panel->findChild<QTableView *>("tbDataObjects");
        QVERIFY(!table->selectionModel()->hasSelection());
    }

    void nodePanelFollowsTheModulesNodeId()
    {
        writeScreen("ZorUiMain.qml", uiPanelDemoScreen());
        makePanel(uiPanelDynamicUiDocs({R"(index="2000" dynamicUiInstances="label,0,0" zorUiFormat="shape:label")"}),
                  QStringLiteral("uipanel_node"));
        action("actionDesignRuntimeMode")->trigger();
        QVERIFY(action("actionShowData")->isVisible());
        QVERIFY(!action("actionChangeNodeId")->isVisible());
        QVERIFY(!action("actionClone")->isVisible());
        QVERIFY(panel->objectTable()->isNodeIdLocked());

        // The module's "NodeId" moves every object and control to that node.
        panel->msgIn(ZorMessage(KM_GETPROPERTY, KS_ANSWER, QStringLiteral("NodeId=5")));
        QCOMPARE(panel->objectTable()->lockedNodeId(), QStringLiteral("5"));
        QCOMPARE(tableInstances(), QStringList({"005.2000h.00h=label,0,0"}));
        QCOMPARE(screenControls(), QStringLiteral("005.2000h.00h,label,0,0"));
    }

    void screenCanDisallowDesignMode()
    {
        writeScreen("ZorUiMain.qml", "import QtQuick 2.15\nItem { property bool disallowDesignMode: true }\n");
        makePanel();
        QSignalSpy design(panel->bridge(), &ZorQmlInterface::designModeToggled);
        QVERIFY(panel->loadQml());
        QVERIFY(panel->findChild<QFrame *>("frameTools")->isHidden());
        QVERIFY(!action("actionDesignRuntimeMode")->isChecked());
        QVERIFY(!panel->view()->designMode());
        QCOMPARE(design.count(), 1);
        QCOMPARE(design.at(0).at(0).toBool(), false);
    }

    // A screen script that never returns, wherever it runs: as the screen
    // loads, in a handler of its Timer, of the mouse, of a module message,
    // in a function given to Qt.callLater, in a binding a value brings
    // about. It is stopped once it has computed for the bound, the window
    // answers again (the test's own event loop goes on), and the panel
    // shows which script was stopped; the screen takes no script any more
    // and goes, while its object table stays (saving keeps its rows).
    // Loaded again, it runs again.
    void aScreenScriptThatNeverReturnsIsStopped_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("script");
        const QString spin = QStringLiteral("{ ZorUi.writeFile(\"./spinning.txt\", \"1\"); while (!ready) { } "
                                            "ZorUi.writeFile(\"./after.txt\", \"1\") }");
        const QString loaded = QStringLiteral("the script run as the screen loaded (its bindings, Component.onCompleted)");
        QTest::newRow("Component.onCompleted") << "Component.onCompleted: " + spin << "" << loaded;
        QTest::newRow("binding as it loads")
            << "property int spun: { ZorUi.writeFile(\"./spinning.txt\", \"1\"); var n = 0; while (!ready) n++; "
               "ZorUi.writeFile(\"./after.txt\", \"1\"); return n }"
            << "" << loaded;
        QTest::newRow("Timer") << "Timer {\n id: poll\n interval: 10; running: true\n onTriggered: " + spin + "\n}"
                               << "" << "the Timer \"poll\" at ZorUiMain.qml:5";
        // The stop is no exception a script could catch and go on after.
        QTest::newRow("Timer, catching everything")
            << "Timer {\n id: poll\n interval: 10; running: true\n onTriggered: { try " + spin
                   + " catch (e) { ZorUi.writeFile(\"./after.txt\", \"1\") } "
                     "finally { ZorUi.writeFile(\"./after.txt\", \"1\") } }\n}"
            << "" << "the Timer \"poll\" at ZorUiMain.qml:5";
        QTest::newRow("mouse") << "MouseArea {\n id: button\n anchors.fill: parent\n onClicked: " + spin + "\n}"
                               << "click" << "the MouseArea \"button\" at ZorUiMain.qml:5";
        QTest::newRow("module message")
            << "Connections {\n target: ZorUi\n function onMessageStrIn(text) " + spin + "\n}"
            << "message" << "its handler of messageStrIn";
        QTest::newRow("Qt.callLater") << "Component.onCompleted: Qt.callLater(function() " + spin + ")" << ""
                                      << "a function given to Qt.callLater";
        QTest::newRow("binding a value brings about")
            << "property string value: \"\"\n"
               "property int spun: { if (value === \"\") return 0; ZorUi.writeFile(\"./spinning.txt\", \"1\"); "
               "while (!ready) { } ZorUi.writeFile(\"./after.txt\", \"1\"); return 1 }\n"
               "Connections {\n target: ZorUi\n function onModelValueChanged(id, v) { value = v }\n}"
            << "value" << "its handler of modelValueChanged or modelValueShown";
    }
    void aScreenScriptThatNeverReturnsIsStopped()
    {
        QFETCH(QString, screen);
        QFETCH(QString, trigger);
        QFETCH(QString, script);
        // Line 5 is the first of what the row adds. The screen reports the
        // control of the table's one row.
        writeScreen("ZorUiMain.qml", "import QtQuick 2.15\nItem {\n property bool ready: false\n"
                                     " function collectChildControlData() { return \"001.2000h.00h,label,0,0\" }\n"
                                         + screen + "\n anchors.fill: parent\n}\n");
        const QString row = R"(index="2000" name="A" zorUiFormat="shape:label;updates:r1000" )"
                            R"(dynamicUiInstances="label,0,0")";
        const QStringList rows{"001.2000h.00h=label,0,0"};
        makePanel(uiPanelDynamicUiDocs({row}));
        if (trigger == "message")
            panel->msgIn(ZorMessage(KM_INFOTEXT, KS_INFO, QStringLiteral("hello")));
        else if (trigger == "value")
            panel->objectTable()->setData(panel->objectTable()->index(0, ZorDeviceDescModel::ValueColumn), "12",
                                          Qt::EditRole);
        // A save right after a stop, before the panel has dropped the
        // screen, keeps the table as well.
        panel->commitPanelSettings();
        QCOMPARE(tableInstances(), rows);
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        if (trigger == "click") {
            QVERIFY(panel->view());
            QTest::mouseClick(panel->view(), Qt::LeftButton, {}, panel->view()->rect().center());
            panel->commitPanelSettings();
            QCOMPARE(tableInstances(), rows);
        }
        const QString said = QStringLiteral("QML: ZorUiMain.qml: %1 ran longer than %2 ms and was stopped; the "
                                            "screen stays stopped until it is loaded again")
                                 .arg(script)
                                 .arg(ZorScreenWatch::BoundMs);
        QTRY_COMPARE_WITH_TIMEOUT(errorLabel()->text(), said, 30000);
        QVERIFY(QFileInfo::exists(project->filePath("spinning.txt")));
        QVERIFY(!QFileInfo::exists(project->filePath("after.txt")));
        QVERIFY(!errorLabel()->isHidden());
        QVERIFY(!panel->view());
        QVERIFY(!startButton()->isEnabled());
        // The table stays as it was: a screen that was stopped reports no
        // controls.
        panel->commitPanelSettings();
        QCOMPARE(tableInstances(), rows);

        // Loaded again (the file mended), the screen runs again.
        QFile::remove(project->filePath("spinning.txt"));
        writeScreen("ZorUiMain.qml", "import QtQuick 2.15\nItem {\n Component.onCompleted: "
                                     "ZorUi.writeFile(\"./after.txt\", \"1\")\n}\n");
        QVERIFY(panel->loadQml());
        QVERIFY(errorLabel()->isHidden());
        QVERIFY(startButton()->isEnabled());
        QVERIFY(QFileInfo::exists(project->filePath("after.txt")));
    }

    // Of two screens, only the one whose script does not return is
    // stopped: the other's Timer goes on.
    void onlyTheScreenWhoseScriptLoopsIsStopped()
    {
        writeScreen("ZorUiMain.qml", "import QtQuick 2.15\nItem {\n property bool ready: false\n"
                                     " Timer { interval: 10; running: true; onTriggered: { "
                                     "ZorUi.writeFile(\"./spinning.txt\", \"1\"); while (!ready) { } } }\n}\n");
        writeScreen("Other.qml", "import QtQuick 2.15\nItem {\n property int ticks: 0\n"
                                 " Timer { interval: 5; running: true; repeat: true; onTriggered: ticks++ }\n}\n");
        QVERIFY(model.setXml(TestDomModel::projectXml(
            {{"uipanel", "Screen1", QString(), QString()},
             {"uipanel", "Screen2", QString(),
              "<docs><QmlData><QmlData><QmlFilename>Other.qml</QmlFilename></QmlData></QmlData></docs>"}})));
        ZorContentUiPanel other;
        QVERIFY(other.setupZorPanel(QPersistentModelIndex(model.moduleIndex("Screen2")), &model));
        QVERIFY(other.view() && other.view()->rootObject());
        bindPanel(model.moduleIndex("Screen1"), &model);
        QTRY_VERIFY_WITH_TIMEOUT(!panel->view(), 30000);
        QVERIFY(QFileInfo::exists(project->filePath("spinning.txt")));
        QVERIFY(other.view() && other.view()->rootObject());
        QVERIFY(other.findChild<QLabel *>("labelQmlError")->isHidden());
        const int ticks = other.view()->rootObject()->property("ticks").toInt();
        QTRY_VERIFY(other.view()->rootObject()->property("ticks").toInt() > ticks);
    }

    // A screen whose Component.onDestruction never returns does not hold
    // the panel's end (a project closed, the program ended): it is stopped
    // at the bound too.
    void aScreensEndIsBoundedToo()
    {
        writeScreen("ZorUiMain.qml", "import QtQuick 2.15\nItem {\n property bool ready: false\n"
                                     " Component.onDestruction: { ZorUi.writeFile(\"./spinning.txt\", \"1\"); "
                                     "while (!ready) { } ZorUi.writeFile(\"./after.txt\", \"1\") }\n}\n");
        makePanel();
        QVERIFY(panel->view());
        panel.reset();
        QVERIFY(QFileInfo::exists(project->filePath("spinning.txt")));
        QVERIFY(!QFileInfo::exists(project->filePath("after.txt")));
    }

    // The program's end does not wait for a screen's script: asked from
    // another thread (an end signal's), the script that runs now is
    // stopped at once, and the panel says why.
    void theProgramsEndStopsTheScreenScriptAtOnce()
    {
        writeScreen("ZorUiMain.qml", "import QtQuick 2.15\nItem {\n property bool ready: false\n"
                                     " Connections {\n target: ZorUi\n function onMessageStrIn(text) "
                                     "{ ZorUi.writeFile(\"./spinning.txt\", \"1\"); while (!ready) { } }\n }\n}\n");
        makePanel();
        const QString spinning = project->filePath("spinning.txt");
        std::thread end([spinning] {
            // Once the script runs, as an end signal would come.
            while (!QFileInfo::exists(spinning))
                std::this_thread::yield();
            while (!ZorScreenWatch::stopRunningScreenScript())
                std::this_thread::yield();
        });
        panel->msgIn(ZorMessage(KM_INFOTEXT, KS_INFO, QStringLiteral("hello")));
        end.join();
        QTRY_COMPARE(errorLabel()->text(),
                     QStringLiteral("QML: ZorUiMain.qml: its handler of messageStrIn was stopped: the program ends"));
        QVERIFY(!panel->view());
    }

    // The demo screen in its panel on screen: a value whose result is
    // pending, one whose scaling is refused and one the scaling gives no
    // number for are each shown without the scaled look (grey, italic,
    // marked "raw", with the reason), a scaled one as the scaled number;
    // once a control has had a scaled value, a new pending one leaves it.
    void rawValuesNeverLookScaled()
    {
        struct Resume
        {
            ~Resume() { ScalingEvaluator::instance().setPaused(false); }
        } resume;
        ScalingEvaluator::instance().setPaused(true);
        writeScreen("ZorUiMain.qml", uiPanelDemoScreen());
        const QString label = QStringLiteral(R"( zorUiFormat="shape:label" dynamicUiInstances="label,%1,%2")");
        makePanel(uiPanelDynamicUiDocs(
            {R"(index="2000" name="Scaled" actualValue="125" zorScaling="0.1")" + label.arg(10).arg(10),
             R"x(index="2001" name="Pending" actualValue="7" zorScaling="=(function(){ return x*2; })()")x"
                 + label.arg(10).arg(90),
             R"(index="2002" name="Refused" actualValue="7" zorScaling="=x*0x")" + label.arg(10).arg(170),
             R"(index="2003" name="No number" actualValue="7" zorScaling="=x/0")" + label.arg(300).arg(10)}));
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        // Values the table reads and the node answered: current, so that
        // only how they are scaled decides their look.
        panel->objectTable()->initObjectUpdate();
        panel->objectTable()->applyObjectListAnswer("001.2000h.00h,unsigned32,125\n001.2001h.00h,unsigned32,7\n"
                                                    "001.2002h.00h,unsigned32,7\n001.2003h.00h,unsigned32,7\n",
                                                    KM_OBJLIST_READ, false);
        QObject *root = panel->view()->rootObject();
        QVERIFY(root);
        const auto control = [root](const QString &id) {
            return root->findChild<QObject *>(QStringLiteral("label:001.%1h.00h").arg(id));
        };
        // What a control shows: its value text, and "raw" with its note
        // where it is marked so, "italic" where it looks raw.
        const auto looks = [&](const QString &id) {
            QObject *c = control(id);
            if (!c)
                return QStringLiteral("no control");
            QObject *text = c->findChild<QObject *>("valueText");
            QObject *mark = c->findChild<QObject *>("rawMark");
            QObject *note = c->findChild<QObject *>("noteText");
            if (!text)
                return QStringLiteral("no value text");
            QString shown = text->property("text").toString();
            const QFont font = text->property("font").value<QFont>();
            if (font.italic())
                shown += QStringLiteral(" italic");
            if (font.bold())
                shown += QStringLiteral(" bold");
            if (mark && mark->property("visible").toBool())
                shown += QStringLiteral(" raw: ") + (note ? note->property("text").toString() : QString());
            return shown;
        };
        QTRY_COMPARE(looks("2000"), QStringLiteral("12.5 bold"));
        QTRY_COMPARE(looks("2001"), QStringLiteral("7 italic raw: Scaled value not known yet"));
        QTRY_COMPARE(looks("2002"), QStringLiteral("7 italic raw: Scaling refused: no single expression: "
                                                   "SyntaxError: Parse error"));
        QTRY_COMPARE(looks("2003"), QStringLiteral("7 italic raw: Not scaled: the formula gives Infinity"));

        ScalingEvaluator::instance().setPaused(false);
        QTRY_COMPARE(looks("2001"), QStringLiteral("14 bold"));
        // A new raw value whose result is pending: the last scaled value
        // stays until the new one is known.
        ScalingEvaluator::instance().setPaused(true);
        ZorObjEditModel *table = panel->objectTable();
        const QModelIndex pending = table->findDataObject("001.2001h.00h").siblingAtColumn(5);
        QVERIFY(table->setData(pending, "8", ZorObjEditModel::RawValueRole));
        QSignalSpy shown(panel->bridge(), &ZorQmlInterface::modelValueShown);
        QVERIFY(shown.wait(5000));
        QCOMPARE(shown.last().at(2).toString(), QStringLiteral("pending"));
        QCOMPARE(looks("2001"), QStringLiteral("14 bold"));
        ScalingEvaluator::instance().setPaused(false);
        QTRY_COMPARE(looks("2001"), QStringLiteral("16 bold"));
    }

    void demoScreenDrivesANodeOnTheBus()
    {
        writeScreen("ZorUiMain.qml", uiPanelDemoScreen());
        NodeRig rig;
        QVERIFY2(rig.start({"--node", "1"}, new ZorModNode, QStringLiteral("uipanel"),
                           QStringLiteral("<NodeId>1</NodeId>")),
                 qPrintable(rig.sim.errorString()));
        QDomDocument docs;
        docs.setContent(uiPanelDynamicUiDocs(
            {R"(index="60FF" name="Target velocity" dataType="4" actualValue="0" dynamicUiInstances="slider,10,60" zorUiFormat="shape:slider;updates:r,w;min:0;max:5000")",
             R"(index="2001" name="Counter" dataType="6" actualValue="0" dynamicUiInstances="label,10,140" zorUiFormat="shape:label;updates:r200")"}));
        rig.model.moduleElement("Node1").appendChild(rig.model.document().importNode(docs.documentElement(), true));
        bindPanel(rig.model.moduleIndex("Node1"), &rig.model);
        connect(panel.get(), &ZorPanel::msgOut, &rig, [&rig](const ZorMessage &m) { rig.send(m); });
        connect(rig.module(), &ZorModule::slaveOut, panel.get(), &ZorPanel::msgIn, Qt::QueuedConnection);

        startButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(panel->isRunning(), 15000);
        QObject *root = panel->view()->rootObject();
        QObject *label = root->findChild<QObject *>("label:001.2001h.00h");
        QVERIFY(label);
        QTRY_COMPARE_WITH_TIMEOUT(label->property("value").toString(), QStringLiteral("4660"), 10000);
        QCOMPARE(label->findChild<QObject *>("valueText")->property("text").toString(), QStringLiteral("4660"));

        // The operator moves the slider: the node's object is written.
        QObject *slider = root->findChild<QObject *>("slider:001.60ffh.00h");
        QVERIFY(slider);
        QMetaObject::invokeMethod(slider, "setTo", Q_ARG(QVariant, 2500));
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim.nodeValue(1, 0x60ff, 0), QByteArray::fromHex("c4090000"), 10000);
    }

    // The live demo's screen of node 4, the node in its own process: once
    // it stops answering (a pulled cable: no SDO answers), every control of
    // it is greyed, its value no longer bold, with the time of the node's
    // last answer, the target velocity read only once as well; answering
    // again gives every control its normal look back.
    void demoScreenMarksASilentNode()
    {
        writeScreen("ZorUiMain.qml", uiPanelDemoScreen());
        NodeRig rig;
        QVERIFY2(rig.start({"--node", "4 minimal=1"}, new ZorModNode, QStringLiteral("uipanel"),
                           QStringLiteral("<NodeId>4</NodeId>")),
                 qPrintable(rig.sim.errorString()));
        const QDomDocument docs = uiPanelLiveDemoDocs();
        QVERIFY(!docs.documentElement().firstChildElement("DynamicUi").isNull());
        rig.model.moduleElement("Node1").appendChild(rig.model.document().importNode(docs.documentElement(), true));
        bindPanel(rig.model.moduleIndex("Node1"), &rig.model);
        connect(panel.get(), &ZorPanel::msgOut, &rig, [&rig](const ZorMessage &m) { rig.send(m); });
        connect(rig.module(), &ZorModule::slaveOut, panel.get(), &ZorPanel::msgIn, Qt::QueuedConnection);
        startButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(panel->isRunning(), 15000);

        QObject *root = panel->view()->rootObject();
        const QStringList names = {"slider:004.60ffh.00h", "label:004.60ffh.00h", "label:004.1017h.00h",
                                   "label:004.6041h.00h"};
        QList<QObject *> controls;
        for (const QString &name : names) {
            controls << root->findChild<QObject *>(name);
            QVERIFY2(controls.last(), qPrintable(name));
        }
        // How each control looks: "answered" and its value's weight, or
        // "silent" with what its note says.
        const auto looks = [&](QObject *c) {
            const QObject *value = c->findChild<QObject *>("valueText");
            const QObject *note = c->findChild<QObject *>("noteText");
            const bool bold = value->property("font").value<QFont>().bold();
            if (c->property("silent").toBool())
                return QStringLiteral("silent%1: %2")
                    .arg(bold ? QStringLiteral(" bold") : QString(),
                         note->property("visible").toBool() ? note->property("text").toString() : QString());
            return c->property("answer").toString() + (bold ? QStringLiteral(" bold") : QString());
        };
        QTRY_COMPARE_WITH_TIMEOUT(looks(controls.at(1)), QStringLiteral("answered bold"), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(looks(controls.at(3)), QStringLiteral("answered bold"), 15000);
        QCOMPARE(looks(controls.at(0)), QStringLiteral("answered"));
        QTRY_COMPARE_WITH_TIMEOUT(controls.at(2)->property("value").toString(), QStringLiteral("0"), 15000);

        QVERIFY(rig.sim.command("NODE SET 4 silent=1"));
        QElapsedTimer silenced;
        silenced.start();
        QString lastAnswer;
        QTRY_VERIFY_WITH_TIMEOUT(!(lastAnswer = controls.at(3)->property("lastAnswer").toString()).isEmpty()
                                     && looks(controls.at(3)).startsWith("silent"),
                                 15000);
        qInfo("node 4 marked silent %lld ms after it fell silent", silenced.elapsed());
        // Every control with the node's last answer. An answer to a read
        // sent before the node fell silent may still come in after another
        // read timed out, and move that time on: the controls agree once
        // it has.
        QString silent;
        const auto allShow = [&] {
            lastAnswer = controls.at(3)->property("lastAnswer").toString();
            silent = QStringLiteral("silent: No answer since ") + lastAnswer;
            return std::all_of(controls.cbegin(), controls.cend(), [&](QObject *c) { return looks(c) == silent; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(allShow(), 5000);
        // And the status line, whatever the module's status says meanwhile.
        QObject *status = root->findChild<QObject *>("statusText");
        QTRY_COMPARE_WITH_TIMEOUT(status->property("text").toString(),
                                  QStringLiteral("No answer from the node since ") + lastAnswer, 5000);

        QVERIFY(rig.sim.command("NODE SET 4 silent=0"));
        // Each object comes back with its own next read, not necessarily with 6041h's.
        QTRY_COMPARE_WITH_TIMEOUT(looks(controls.at(3)), QStringLiteral("answered bold"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(looks(controls.at(0)), QStringLiteral("answered"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(looks(controls.at(1)), QStringLiteral("answered bold"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(looks(controls.at(2)), QStringLiteral("answered bold"), 20000);
        QVERIFY(status->property("text").toString().startsWith("Module status: "));
    }

    // The live demo's screen shows no value in the normal look unless the
    // node answered it since Start: before Start the values the project
    // stores are "Not read yet"; after Stop (the node's target velocity then
    // changed by another master) each says since when it is not read; a
    // screen opened again from the saved project starts not read; the first
    // answer after Start gives each its normal look, with the node's value.
    void demoScreenShowsNoValueAsCurrentUnlessRead()
    {
        writeScreen("ZorUiMain.qml", uiPanelDemoScreen());
        NodeRig rig;
        QVERIFY2(rig.start({"--node", "4 minimal=1"}, new ZorModNode, QStringLiteral("uipanel"),
                           QStringLiteral("<NodeId>4</NodeId>")),
                 qPrintable(rig.sim.errorString()));
        QVERIFY(bindDemoScreen(rig, uiPanelLiveDemoDocs()));
        QObject *root = panel->view()->rootObject();
        const auto control = [&root](const char *name) { return root->findChild<QObject *>(name); };
        const char *const statusword = "label:004.6041h.00h";
        const char *const velocity = "label:004.60ffh.00h";
        const char *const slider = "slider:004.60ffh.00h";

        // Before Start: the stored values, none current.
        QTRY_COMPARE(demoLooks(control(statusword)), QStringLiteral("notread: 0h | Not read yet"));
        QTRY_COMPARE(demoLooks(control(velocity)), QStringLiteral("notread: 0 | Not read yet"));
        QCOMPARE(control(slider)->property("current").toBool(), false);

        startButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(panel->isRunning(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(demoLooks(control(statusword)), QStringLiteral("answered bold: 0250h"), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(demoLooks(control(velocity)), QStringLiteral("answered bold: 0"), 15000);
        QMetaObject::invokeMethod(control(slider), "setTo", Q_ARG(QVariant, 2207));
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim.nodeValue(4, 0x60ff, 0), QByteArray::fromHex("9f080000"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(demoLooks(control(velocity)), QStringLiteral("answered bold: 2207"), 10000);

        // Stop; another master sets the target velocity meanwhile.
        panel->findChild<QPushButton *>("pushButtonStop")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!panel->isRunning(), 15000);
        QVERIFY(rig.sim.command("NODE PUT 4 60ff 0 e8 03 00 00"));
        QString lastRead;
        QTRY_VERIFY_WITH_TIMEOUT(
            (lastRead = control(velocity)->property("lastAnswer").toString()).size() == 8
                && demoLooks(control(velocity)) == "notread: 2207 | Not read since " + lastRead,
            5000);
        QVERIFY(demoLooks(control(statusword)).startsWith("notread: 0250h | Not read since "));
        QCOMPARE(control(slider)->property("current").toBool(), false);

        // Saved, and opened again (a restart of the program).
        QVERIFY(panel->commitPanelSettings().isEmpty());
        bindPanel(rig.model.moduleIndex("Node1"), &rig.model);
        connect(panel.get(), &ZorPanel::msgOut, &rig, [&rig](const ZorMessage &m) { rig.send(m); });
        connect(rig.module(), &ZorModule::slaveOut, panel.get(), &ZorPanel::msgIn, Qt::QueuedConnection);
        root = panel->view()->rootObject();
        // The saved project keeps when the node last answered: the values
        // are named as read then.
        QTRY_COMPARE(demoLooks(control(velocity)), "notread: 2207 | Not read since " + lastRead);
        QTRY_VERIFY(demoLooks(control(statusword)).startsWith("notread: "));
        QVERIFY(demoLooks(control(statusword)).contains(" | Not read since "));
        // Started again: the node's own value, current.
        startButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(demoLooks(control(velocity)), QStringLiteral("answered bold: 1000"), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(demoLooks(control(statusword)), QStringLiteral("answered bold: 0250h"), 15000);
    }

    // A screen of set-points only (every object read once, then written):
    // its node falling silent is noticed all the same (one object is asked
    // now and then), and the controls lose their normal look until the node
    // answers again.
    void setPointsOnlyScreenNoticesASilentNode()
    {
        writeScreen("ZorUiMain.qml", uiPanelDemoScreen());
        NodeRig rig;
        QVERIFY2(rig.start({"--node", "4 minimal=1"}, new ZorModNode, QStringLiteral("uipanel"),
                           QStringLiteral("<NodeId>4</NodeId>")),
                 qPrintable(rig.sim.errorString()));
        QDomDocument docs;
        docs.setContent(uiPanelDynamicUiDocs(
            {R"(index="60FF" nodeId="4" name="Target velocity" dataType="4" actualValue="0" dynamicUiInstances="slider,10,60" zorUiFormat="shape:slider;updates:r,w;min:0;max:5000")",
             R"(index="1017" nodeId="4" name="Heartbeat" dataType="6" actualValue="0" dynamicUiInstances="label,10,140" zorUiFormat="shape:label;updates:r,w")"}));
        QVERIFY(bindDemoScreen(rig, docs));
        QObject *root = panel->view()->rootObject();
        QObject *slider = root->findChild<QObject *>("slider:004.60ffh.00h");
        QObject *label = root->findChild<QObject *>("label:004.1017h.00h");
        QVERIFY(slider && label);
        startButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(demoLooks(label), QStringLiteral("answered bold: 0"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(slider->property("current").toBool(), 15000);

        QVERIFY(rig.sim.command("NODE SET 4 silent=1"));
        // Both, whichever read finds the node silent first (one answered just
        // before may keep its object current until the next).
        QTRY_VERIFY_WITH_TIMEOUT(demoLooks(label).startsWith("silent: 0 | No answer since ")
                                     && slider->property("silent").toBool(),
                                 15000);
        QVERIFY(!slider->property("current").toBool());
        QCOMPARE(label->property("lastAnswer").toString().size(), 8); // the node's last answer, hh:mm:ss
        QCOMPARE(slider->property("lastAnswer"), label->property("lastAnswer"));

        QVERIFY(rig.sim.command("NODE SET 4 silent=0"));
        QTRY_COMPARE_WITH_TIMEOUT(demoLooks(label), QStringLiteral("answered bold: 0"), 20000);
        // Each with its own next answer: an object whose own read timed out
        // meanwhile (all are read again when the module's status changes)
        // is current again once it is answered.
        QTRY_VERIFY_WITH_TIMEOUT(slider->property("current").toBool(), 20000);
    }
};

ZOR_TEST(TestContentUiPanel)
#include "tst_contentuipanel.moc"

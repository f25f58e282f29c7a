// Program entry: style, application object, resource files and
// configuration, command line, user settings, debug log, main window.
#include "quorvane.h"
#include "quorvaneproject.h"
#include "zorapplservices.h"
#include "zordisplayloss.h"
#include "zorexitsignals.h"
#include "zorqtmsghandler.h"
#include "zorstartupoptions.h"
#include "zorstallprobe.h"
#include "zorstartupprobe.h"
#include "zorsysexitsignals.h"

#include <QApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QSettings>
#include <QStyleFactory>

#include <memory>

namespace {

// The "plastique" style where its plug-in is installed, else Fusion.
void setApplicationStyle()
{
    QStyle *style = QStyleFactory::create(QStringLiteral("plastique"));
    if (!style)
        style = QStyleFactory::create(QStringLiteral("Fusion"));
    if (style)
        QApplication::setStyle(style);
}

} // namespace

// An end request before the window's watcher (in main) is set up waits for
// it, rather than ending the program the system's way while it is still
// being made: held from as early as the program's own code runs, its
// static objects' set-up.
const bool endRequestsHeld = [] {
    ZorSysExitSignals::holdUntilWatched();
    return true;
}();

int main(int argc, char **argv)
{
    Q_UNUSED(endRequestsHeld);
    QElapsedTimer sinceStart;
    sinceStart.start();

    setApplicationStyle();
    QApplication app(argc, argv);
    ZorStartupProbe::installIfRequested(sinceStart);
    ZorStallProbe::installIfRequested();

    using namespace ZorApplServices;
    if (!initAppGlobals()) {
        QMessageBox box(QMessageBox::Critical, QString(),
                        QObject::tr("Missing '%1' application files.<br>Please contact technical support.")
                            .arg(productResourceFile()));
        box.exec();
        return 1;
    }

    app.setOrganizationName(appGlobal(QStringLiteral("OrganizationName")));
    app.setOrganizationDomain(appGlobal(QStringLiteral("InfoUrl")));
    app.setApplicationName(appGlobal(QStringLiteral("AppTitle")));

    ZorStartupOptions options =
        ZorStartupOptions::parse(app.arguments(), ZorStartupOptions::Config::fromAppGlobals());
    // The main window moves the current folder to the projects folder: a
    // project named relative to where the program was started is resolved
    // before that.
    if (!options.projectFile.isEmpty())
        options.projectFile = QFileInfo(options.projectFile).absoluteFilePath();

    {
        // The main window and the project read these back while they are built.
        QSettings settings;
        settings.setValue(QStringLiteral("GuiMode"), options.guiMode);
        settings.setValue(QStringLiteral("DebugMode"), options.debugMode);
    }

    std::unique_ptr<ZorQtMsgHandler> msgHandler;
    if (options.debugMode == 0) {
        // Developer trace lines ("ZorModule creation", ...) are for the
        // debug log: in normal use they go nowhere. QT_LOGGING_RULES still
        // turns them on for a developer.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    } else {
        qputenv("QML_IMPORT_TRACE", "1");
        msgHandler = std::make_unique<ZorQtMsgHandler>();
        ZorQtMsgHandler::install(msgHandler.get());
    }

    int result = 0;
    {
        // A request to end from outside (a logout, a shutdown, Ctrl+C in a
        // terminal, the end of the runtime that started the program) is
        // watched from before the window is built, so that one that comes
        // while the window and its first project are set up takes the way
        // out of the window's close too, without its questions, rather than
        // the system's default end. The session's end stops the moving
        // drives before the session ends the program.
        ZorExitSignals exitSignals;
        // The requests come to the watcher's thread, not to this one, which
        // may be held when they come.
        ZorSysExitSignals::leaveToWatcher();
        Quorvane window;
        exitSignals.followWindow(&window);
        // From here on an end signal ends the program within its bound also
        // when the window does not answer (a screen's script that holds it
        // as the first project loads or later, any work that hangs).
        exitSignals.guardTheEnd();
        exitSignals.guardTheDisplay();
        if (options.guiMode == 2 || options.guiMode == 5)
            window.showFullScreen();
        else
            window.show();
        if (options.userLevel != 1)
            window.changeUserLevel(options.userLevel);
        window.appControl(options.firstCommand());
        if (options.minimized)
            window.setWindowState(window.windowState() | Qt::WindowMinimized);
        if (appGlobalFlag(QStringLiteral("ShowAboutOnStartup")))
            window.on_actionAbout_triggered();
        // A display that goes away ends the program: its moving drives
        // are stopped and its modules ended first (see ZorDisplayLoss).
        ZorDisplayLoss::install([&window] {
            if (QuorvaneProject *project = window.project()) {
                project->stopMovingDrives();
                project->stopModules();
            }
        });
        // One that came meanwhile has ended the program already.
        if (!exitSignals.exitRequested())
            result = app.exec();
        exitSignals.endUnderWay();
        ZorDisplayLoss::install(nullptr);
        // The sink stops before the window goes, so that nothing Qt reports
        // while tearing down reaches a closed log.
        msgHandler.reset();
    }
    return result;
}

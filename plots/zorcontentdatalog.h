// ZorContentDataLog: the panel of the data-log module ("datalog").
//
// Live mode: the table lists the monitored data objects (what the module
// samples, how and how often) with their latest values; Start and Stop run
// acquisition, Record writes what is acquired to a CSV file and a companion
// XML file listing the recorded objects, New Plot (or a double click on a
// row) adds a "datalog_plot" module for chosen objects below the data-log
// module. Objects come in by drag and drop from an object table, or through
// the clipboard. Every change of the list goes to the module as its
// monitoring list (KM_DAQ_CONFIG), and the list is stored in the project as
// the document "MonitoringObjects". An object the gateway cannot sample
// (a 64-bit integer, a string, a domain) stays listed and says so in its
// Value cell; the warning line names it as it is listed and at each Start
// ("001.2013h.00h: integer64 cannot be sampled").
//
// Viewer mode: Open has the module load a recorded CSV file; the table then
// shows the objects of its companion XML file and plots are made from them.
//
// The panel follows its module: a recording the module could not start or
// had to stop releases Record and shows the module's error; a panel made
// anew (a dock closed and opened again) asks the module what it does
// (KM_DAQ_CONTROL 6) and shows it: recording, acquisition, viewer mode and
// the recording viewed. The module's replies reach every sender's side:
// the panel acts on the replies to its own requests only (by their id);
// another sender's failed request (a remote-control client's, a script's)
// shows in its log line, never in a box, and has the panel ask the module
// whether its recording still runs. Samples the module skipped are reported below the
// table. Edits of the monitoring list that are not in the project yet are
// not dropped without asking when a recording is opened.
//
// The panel reads the module's shared series (SharedDataRegistry) to pass
// each row's scaling text to its series, and to learn whose samples fail;
// the plots read the samples. A value is shown greyed, "Not read since
// <date time>", once acquisition stops or its samples fail
// (ZorMonitoringEditModel).
#pragma once

#include "zormonitoringeditmodel.h"
#include "zornewplotdialog.h"
#include "zoroverlaylabel.h"
#include "zorpanel.h"

#include <QDomDocument>
#include <QMap>
#include <QPointer>

class QAction;
class QGridLayout;
class QItemSelectionModel;
class QLabel;
class QLineEdit;
class QProgressBar;
class QShortcut;
class QTableView;
class QToolButton;
class ZorFitToolBar;
class ZorMonitorEditItemDelegate;

class ZorContentDataLog : public ZorPanel
{
    Q_OBJECT
public:
    explicit ZorContentDataLog(QWidget *parent = nullptr);
    ~ZorContentDataLog() override;

    bool setupZorPanel(const QPersistentModelIndex &index, ZorAbstractDomModel *model) override;
    QString commitPanelSettings() override;

    // --- state, for tests
    bool isLive() const { return m_live; }
    ZorMonitoringEditModel *monitoringModel() const { return m_model.data(); }
    ZorMonitoringEditModel *recordingSnapshot() const { return m_snapshot.data(); }
    QTableView *table() const { return m_table; }
    QLineEdit *recordingPathEdit() const { return m_recordingPath; }
    QProgressBar *progressBar() const { return m_progress; }
    ZorOverlayLabel *overlay() const { return m_overlay.data(); }
    ZorNewPlotDialog *newPlotDialog() const { return m_dialog.data(); }
    QMap<QString, int> sharedIds() const { return m_sharedIds; }
    // "Recordings" below the working folder as it is now: a recording
    // started after the project was saved elsewhere goes beside the saved
    // project.
    QString defaultRecordingFolder() const;
    QString recordingPath() const { return m_recordingPathResolved; }
    QString companionPath() const { return m_companionPath; }
    QString lastOpenedFile() const { return m_lastOpenedFile; }
    QLabel *warningLabel() const { return m_warning; }
    QToolButton *selectRecordingPathButton() const { return m_selectRecordingPath; }
    // The monitoring list was changed since it was set or stored.
    bool isListEdited() const { return m_listEdited; }
    // The first free plot label made from a name (see plotConfigured).
    QString uniquePlotName(const QString &name) const;
    // A data-log value as the table shows it: the integer it is when
    // integral ("2147483647"), else three decimals.
    static QString valueText(double value);
    // Reads a recording's companion file (in the encoding it declares or
    // marks, else UTF-8, or Latin-1 when it declares none and is no UTF-8):
    // false, doc empty, with the reason in *error when it cannot be read, is
    // not well-formed or is nested too deep.
    static bool readCompanionFile(const QString &xmlPath, QDomDocument &doc, QString *error = nullptr);

public slots:
    void processIn(const ZorMessage &msg) override;
    void on_actionStart_triggered();
    void on_actionStop_triggered();
    void on_actionRecord_triggered();
    void on_toolButtonSelectRecordingPath_clicked();
    void on_actionDelete_triggered();
    void on_actionCut_triggered();
    void on_actionCopy_triggered();
    void on_actionPaste_triggered();
    void on_actionNewPlot_triggered();
    void on_actionOpen_triggered(const QString &name);
    void on_actionOpen_triggered();
    void on_actionCancel_triggered();
    void on_actionClearMeasurements_triggered();
    void on_actionReloadRecording_triggered();
    void on_actionToggleLiveMode_triggered();
    void recordingToggled(bool on);
    void on_tableViewMonitoringConfig_doubleClicked(const QModelIndex &index);
    void plotConfigured(const QString &name, const QList<ZorNewPlotConfigurationData> &curves);
    void modelRowsInserted(const QModelIndex &parent, int first, int last);
    void monitoringDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);
    void updateActions();
    // A running recording whose folder the project has left (a packed
    // project's temporary folder, removed as the project was saved as a
    // plain one) goes on in the copy the save took along.
    void followWorkingDir(const QString &previous, const QString &current);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAction *makeAction(const char *name, const QString &text, const QString &tip, const char *icon,
                        bool checkable = false);
    void switchMode(bool live);
    void setModelFrom(const QDomDocument &doc);
    void takeRecordingSnapshot();
    void sendConfiguration();
    // Sends KM_DAQ_CONTROL; returns the message's id.
    int sendDaqControl(const QString &data, int state = KS_REQUEST);
    // Whether a KM_DAQ_CONTROL message is the reply to a request of this
    // panel.
    bool isOwnReply(const ZorMessage &msg) const;
    // Another sender's request failed: its reason in the log line.
    void showOthersFailure(const ZorMessage &msg);
    // Record released without asking the module (which records no more).
    void releaseRecord();
    void readSharedIds(const QString &text);
    void refreshSeriesScalings();
    void copyScalingToSeries(int row);
    void showLiveValues(const QString &text);
    // Names the objects of these rows that cannot be sampled, with the
    // reason, in the warning line (nothing when all can be).
    void showRefusals(int first, int last);
    // The module acquires: the values it sends are current.
    bool isSampling() const;
    // Why the row's samples fail (the text of the failed sample after the
    // channel's last value), empty when they do not.
    QString sampleFailure(int row) const;
    void checkSampleFailures();
    void writeCompanionFile();
    void showDaqStatus(int status);
    // A KM_DAQ_CONTROL message from the module.
    void daqControlIn(const ZorMessage &msg);
    // Progress and the end of a load; a failure shows in a box when the
    // load was this panel's request, else in the log line.
    void loadAnswered(const ZorMessage &msg, bool ownRequest);
    void recordingFailed(const ZorMessage &msg);
    // `asked`: the id of the request the report answers.
    void followModuleState(const QString &arguments, int asked);
    // Typed text of the list that a list replacing it could not take.
    void showNotKept(const QString &note);
    void showLoading(const QString &name);
    void showRecording(const QString &path);
    void loadCompanionFile(const QString &xmlPath);
    void setLoadingControls(bool loading);
    bool keepListEdits();
    QList<QPair<QString, QString>> objectsForPlot() const;
    QString rowId(int row) const;

    bool m_live = false;
    QPointer<ZorMonitoringEditModel> m_model;
    QPointer<QItemSelectionModel> m_selection;
    QPointer<ZorMonitoringEditModel> m_snapshot;
    ZorMonitorEditItemDelegate *m_delegate;
    QString m_recordingPattern;
    // The running recording's path below the working folder it was started
    // in (empty when it lies elsewhere).
    QString m_recordingInProject;
    QString m_recordingPathResolved;
    QString m_companionPath;
    QString m_lastOpenedFile;
    QString m_lastConfiguration;
    QString m_lastSharedIds;
    QMap<QString, int> m_sharedIds;
    int m_status = -1;
    bool m_recordingConfirmed = false;
    bool m_listEdited = false;
    // Ids of this panel's last KM_DAQ_CONTROL requests (OwnRequestsKept).
    QList<int> m_ownControl;
    // This panel's last start-recording request: a failure of the
    // recording later on comes as its late reply.
    int m_recordingRequest = 0;
    // The panel shows a load it did not ask for (a panel made anew
    // following its module): its end is this panel's concern too.
    bool m_followingLoad = false;
    QPointer<ZorFitToolBar> m_toolBar;
    QPointer<ZorNewPlotDialog> m_dialog;
    QPointer<ZorOverlayLabel> m_overlay;
    QList<QShortcut *> m_clipboardKeys;

    QAction *actionStart, *actionStop, *actionRecord, *actionOpen, *actionDelete, *actionCopy, *actionPaste,
        *actionNewPlot, *actionCut, *actionCancel, *actionClearMeasurements, *actionReloadRecording,
        *actionToggleLiveMode;
    QLabel *m_labelState;
    QLineEdit *m_state;
    QLabel *m_labelRecordingPath;
    QLineEdit *m_recordingPath;
    QToolButton *m_selectRecordingPath;
    QTableView *m_table;
    QProgressBar *m_progress;
    QLabel *m_warning;
    QGridLayout *m_toolbarLayout;
};

// The monitoring list of the data-log panel as an object table: which data
// objects are sampled, how ("Sampling": Off, Software, TPDO1.0.4, ...) and
// how often ("Rate", 50..60000 ms).
//
// It is an object edit model (ZorObjEditModel) with two more columns, stored
// as attributes of each object element:
//   14 "Sampling"  attribute "monitorMethod": always kept as a canonical
//                  method text (tpdo2,6 on an unsigned16 object is stored as
//                  TPDO2.6.2); a method number of older tables is shown by
//                  its name, an empty one as "Software"
//   15 "Rate"      attribute "monitorInterval": ms, shown and stored within
//                  50..60000 (empty or 0: 100)
// Only Name, Scaling, Sampling and Rate are editable; Sampling and Rate not
// at all when the sampling is locked (fixed for the model's life).
//
// monitorConfiguration() turns the table into the list text that travels in
// KM_DAQ_CONFIG (one ZorDaqObject line per row, see zordaqobject.h).
//
// The Value column shows the last sample of each object, with the time the
// node gave it (kept with the value, attribute "zorSampleTime", so that a
// value stored in the project still says when it was read). A value counts
// as current only while sampling runs and it was sampled since sampling
// started (a sample newer than the one shown), and only until its object's
// samples fail: otherwise it is greyed, its tool tip saying "Not read since
// <date time>" and, for samples that fail, why ("...: error code
// 05040000h (...)"); a row without a value whose samples fail shows why
// in the cell itself. A row whose object the gateway cannot sample (its
// type, or the method Hardware: ZorDaqObject::samplingRefusal) says so in
// its Value cell, greyed ("integer64 cannot be sampled"), whatever value
// the row holds: it never gets one.
#pragma once

#include "zorobjeditmodel.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

class ZorMonitoringEditModel : public ZorObjEditModel
{
    Q_OBJECT
public:
    enum MonitorColumn { SamplingColumn = 14, RateColumn = 15, MonitorColumnCount = 16 };

    ZorMonitoringEditModel(QDomDocument doc, QObject *parent = nullptr, bool samplingLocked = false);
    ~ZorMonitoringEditModel() override;

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    void prepareExportElement(QDomElement &element) const override;

    bool isSamplingLocked() const { return m_samplingLocked; }
    // The list text of the table: one entry line per top-level row, in row
    // order, each ended by a line feed.
    QString monitorConfiguration() const;

    // An interval text as the table keeps it: 0 or no number 100, else
    // within 50..60000.
    static int normalisedInterval(const QVariant &value);

    // ---- Whether the values are current ------------------------------------
    // Sampling runs (values sampled from now on are current) or not (every
    // value is as last sampled).
    void setSampling(bool running);
    bool isSampling() const { return m_sampling; }
    // A sample of the row's object: its value as shown and the time the
    // node gave it; it ends a failure of the row's samples. A sample not
    // later than the one shown changes nothing.
    void takeSample(const QModelIndex &row, const QString &value, const QDateTime &time);
    // The row's samples fail since its last one (why); an empty text: they
    // do not.
    void setSampleFailure(const QModelIndex &row, const QString &why);
    // Why the gateway cannot sample the row's object ("integer64 cannot be
    // sampled"), with its id when `named` ("001.2013h.00h: integer64 ...");
    // empty when it can, or the row is switched Off.
    QString samplingRefusal(const QModelIndex &row, bool named = false) const;
    // When the row's value was sampled (invalid when not known).
    QDateTime sampleTime(const QModelIndex &row) const;
    bool isValueCurrent(const QModelIndex &row) const;
    // Why the row's value is not current ("Not read since ..."; "Not read
    // yet: <why>" for a row whose samples failed from the first); empty
    // when it is current, or the row has no value and no failure.
    QString currencyNote(const QModelIndex &row) const;

private:
    // The row holds a value (sampled now or stored with the project).
    bool hasValue(const QModelIndex &row) const;
    void announceValues(int first, int last);

    const bool m_samplingLocked;
    bool m_sampling = false;
    // The data-object ids of the rows sampled since sampling started.
    QSet<QString> m_sampled;
    // Why a row's samples fail, by its data-object id.
    QHash<QString, QString> m_failures;
};

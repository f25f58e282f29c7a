// The node monitor's grid as the network manager panel shows it: the node
// status grid (ZorStatusProxy) with what the monitor's object table knows of
// each node's answers on top.
//
// - A node that stopped answering is marked: its row is coloured and its
//   header and cells say since when there is no answer. "Stopped answering"
//   is the object table's own record (ZorObjEditModel::isNodeSilent): its
//   objects' exchanges of one answer all got no answer at all. A node that
//   refuses an object (its abort code) answers; the refused cell shows what
//   it answered ("error (06020000h)") instead of a value it never gave.
// - A value not known current is greyed: one not answered since the
//   monitor started (not read yet, refused, of a silent node), and every
//   cell once it stopped ("Not read since ...").
// - Status words (6041h) and device types (1000h) read as numbers are
//   shown in hexadecimal ("0637h", "00020192h"), as the program writes them
//   elsewhere; their bits mean something, their decimal value nothing.
#pragma once

#include <QDateTime>
#include <QIdentityProxyModel>
#include <QPointer>

class ZorObjEditModel;

class ZorContentNetManagerMarks : public QIdentityProxyModel
{
    Q_OBJECT
public:
    explicit ZorContentNetManagerMarks(QObject *parent = nullptr);

    // The grid (a ZorStatusProxy over the monitor's object table).
    void setGrid(QAbstractItemModel *grid);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // True while the node is marked silent; lastAnswer: its last answer
    // (invalid when it never answered).
    bool isSilent(const QString &node, QDateTime *lastAnswer = nullptr) const;

    // The colour of a silent node's row.
    static const QColor SilentColour;

private:
    ZorObjEditModel *table() const;
    // The node id of a grid row ("" when the row holds no cell).
    QString nodeOfRow(int row) const;
    QModelIndex objectCell(const QModelIndex &gridIndex, int column) const;
    // The object table's answers changed: every cell and node header may
    // look otherwise.
    void answersChanged();

    QPointer<ZorObjEditModel> m_table;
    QMetaObject::Connection m_answers;
};

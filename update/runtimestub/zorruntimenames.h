// The names a runtime file can carry: one rule for the generator, which
// refuses a target or a file of the application folder whose name the
// runtime could not unpack, and for the stub, which refuses such an entry of
// its archive as damage.
//
// A name is one part of a path ("Line3" and "Quorvane" in
// "Line3/Quorvane"). The stub splits paths at "/" and at "\" (the
// configuration is written with native separators), refuses control
// characters, and takes a first part with a colon after its first character
// for a drive ("C:"). Names travel as UTF-8: bytes that are not UTF-8 have no
// name in the archive.
#pragma once

#include "zorfilenamebytes.h"

#include <QByteArray>
#include <QChar>
#include <QCoreApplication>
#include <QString>

struct ZorRuntimeNames
{
    // Why a runtime cannot carry `name` as a part of a path, empty when it
    // can. `first`: the name is the first part (the runtime's folder).
    static QString problem(const QString &name, bool first)
    {
        if (name.isEmpty())
            return tr("it is empty");
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            return tr("it names a folder itself");
        for (const QChar separator : {QLatin1Char('\\'), QLatin1Char('/')}) {
            if (name.contains(separator))
                return tr("it holds \"%1\", which a runtime takes for a folder separator").arg(separator);
        }
        for (const QChar c : name) {
            if (c.unicode() < 0x20)
                return tr("it holds a control character");
        }
        if (first && name.size() >= 2 && name.at(1) == QLatin1Char(':'))
            return tr("it holds a colon after its first character, which a runtime takes for a drive");
        return QString();
    }

    // The same for a name as the file system holds it.
    static QString problem(const QByteArray &name, bool first)
    {
        if (!ZorFileNameBytes::isUtf8(name))
            return tr("it is not valid UTF-8");
        return problem(QString::fromUtf8(name), first);
    }

private:
    static QString tr(const char *text) { return QCoreApplication::translate("ZorRuntimeNames", text); }
};

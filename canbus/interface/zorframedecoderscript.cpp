/*
 * Runs a user's QtScript to describe frames and to encode values. setParameter loads the script
 * into the one engine and keeps its global "decode" and "encode" functions. decode and encode call
 * those functions, which have to be loaded first, and turn what they return into a QVariant.
 */
#include "zorframedecoderscript.h"

#include "zorapplfiles.h"

#include <QFile>

ZorFrameDecoderScript::ZorFrameDecoderScript() = default;
ZorFrameDecoderScript::~ZorFrameDecoderScript() = default;

bool ZorFrameDecoderScript::setParameter(const QString &path)
{
    // The parameter is stored before any check, so a failed load still reports the path.
    m_parameter = path;
    if (path.trimmed().isEmpty())
        return false;
    QString absolute = path;
    ZorApplServices::makeAbsoluteToWorkingDir(absolute);
    QFile file(absolute);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QString program = QString::fromUtf8(file.readAll());
    // If the script throws while it is evaluated, it counts as a failed load even when the
    // evaluation returned a value.
    const QScriptValue result = m_engine.evaluate(program, QString(), 1);
    if (!result.isValid() || m_engine.hasUncaughtException())
        return false;
    m_decodeFunction = m_engine.globalObject().property(QStringLiteral("decode"));
    if (!m_decodeFunction.isValid() || !m_decodeFunction.isFunction())
        return false;
    // "encode" is optional, so it is only fetched here; encode() checks that it is a function
    // before it calls it.
    m_encodeFunction = m_engine.globalObject().property(QStringLiteral("encode"));
    return true;
}

QVariant ZorFrameDecoderScript::decode(const QVariant &frame)
{
    if (!m_engine.globalObject().isValid() || !m_decodeFunction.isValid())
        return QVariant();
    QScriptValue argument;
    // A byte array becomes a script array of signed numbers through the qint8 cast, so byte 0xFF
    // arrives as -1; anything else is passed as its text.
    if (frame.canConvert<QByteArray>() && frame.type() == QVariant::ByteArray) {
        const QByteArray bytes = frame.toByteArray();
        argument = m_engine.newArray(uint(bytes.size()));
        for (int i = 0; i < bytes.size(); ++i)
            argument.setProperty(quint32(i), QScriptValue(int(qint8(bytes.at(i)))));
    } else {
        argument = QScriptValue(frame.toString());
    }
    // Called with an undefined "this" and a single argument.
    const QScriptValue result = m_decodeFunction.call(QScriptValue(), QScriptValueList() << argument);
    return result.isValid() ? result.toVariant() : QVariant();
}

QVariant ZorFrameDecoderScript::encode(const QVariant &value)
{
    if (!m_engine.globalObject().isValid() || !m_encodeFunction.isValid() || !m_encodeFunction.isFunction())
        return QVariant();
    const QScriptValue result =
        m_encodeFunction.call(QScriptValue(), QScriptValueList() << QScriptValue(value.toString()));
    return result.isValid() ? result.toVariant() : QVariant();
}

// Texts that XML cannot hold as they stand, or that were once written so
// that they read back as something else: what every writer of XML in the
// program is tried with (in values, names and keys).
#pragma once

#include <QList>
#include <QString>
#include <QtTest>

namespace XmlTexts {

struct Text
{
    QString name;
    QString text;
};

inline QString codes(std::initializer_list<ushort> units)
{
    QString text;
    for (const ushort u : units)
        text += QChar(u);
    return text;
}

// Every control character 01h to 1Fh (tab, line feed and carriage return
// among them), each between letters.
inline QString controlCharacters()
{
    QString text;
    for (ushort c = 1; c < 0x20; ++c)
        text += QLatin1Char('c') + QChar(c);
    return text + QLatin1Char('c');
}

inline QList<Text> all()
{
    return {
        {"control characters 01h-1Fh", controlCharacters()},
        {"vertical tab", QStringLiteral("Line\x0b" "3")},
        {"form feed", QStringLiteral("def a():\n    pass\n\x0c\ndef b():\n    pass\n")},
        {"NUL", QStringLiteral("a") + QChar(0) + QStringLiteral("b")},
        {"FFFEh and FFFFh", QStringLiteral("x") + codes({0xfffe, 0x20, 0xffff}) + QStringLiteral("y")},
        {"lone surrogates", QStringLiteral("h") + codes({0xd800}) + QStringLiteral("l") + codes({0xdc00, 0xdbff})},
        {"surrogates reversed", codes({0xdc00, 0xd800})},
        {"beyond 16 bits", QString::fromUtf8("Label \xf0\x9f\x98\x80 and \xf4\x8f\xbf\xbf")},
        {"escape-like", QStringLiteral("_x0041_ a_x0041/ _x0001F600_ _x00110000_ _xD800_ _x005F_")},
        {"escape-like around a control character", QStringLiteral("a_x000B") + QChar(0x0b) + QStringLiteral("_x")},
        {"white space only", QStringLiteral(" \t\r\n ")},
        {"markup", QStringLiteral("<a href=\"x\">&amp;]]></a> 'q'")},
        {"10,000 long", QString(9990, QLatin1Char('n')) + QStringLiteral("\x0b\x01\xe9") + codes({0xd800})
                            + QString::fromUtf8("\xf0\x9f\x98\x80") + QStringLiteral("_x0041")},
    };
}

// One row of a test's data for each text, in the column `column`.
inline void addRows(const char *column)
{
    QTest::addColumn<QString>(column);
    for (const Text &t : all())
        QTest::newRow(qPrintable(t.name)) << t.text;
}

} // namespace XmlTexts

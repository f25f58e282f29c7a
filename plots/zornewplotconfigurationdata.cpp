/*
 * Converts one curve record to and from its "CurveConfiguration" element. fromElement reads the
 * three attributes, and toElement writes them back with the colour passed through colorName. toXml
 * puts that element alone in a new document and returns it as text.
 */
#include "zornewplotconfigurationdata.h"

#include "zorxmltext.h"

#include <QDomDocument>

ZorNewPlotConfigurationData ZorNewPlotConfigurationData::fromElement(const QDomElement &element)
{
    ZorNewPlotConfigurationData record;
    record.dataObjectId = element.attribute(QStringLiteral("dataObjectId"));
    record.objectName = element.attribute(QStringLiteral("objectName"));
    const QString colour = element.attribute(QStringLiteral("colorName"));
    // An empty attribute leaves the colour invalid, and so does a text QColor cannot parse.
    if (!colour.isEmpty())
        record.color = QColor(colour);
    return record;
}

QString ZorNewPlotConfigurationData::colorName() const
{
    // QColor() names itself "#000000", which is what a record read without
    // a colour writes back.
    return color.name(QColor::HexRgb).toLower();
}

QDomElement ZorNewPlotConfigurationData::toElement(QDomDocument &doc) const
{
    QDomElement element = doc.createElement(QStringLiteral("CurveConfiguration"));
    element.setAttribute(QStringLiteral("dataObjectId"), dataObjectId);
    element.setAttribute(QStringLiteral("objectName"), objectName);
    element.setAttribute(QStringLiteral("colorName"), colorName());
    return element;
}

QString ZorNewPlotConfigurationData::toXml() const
{
    QDomDocument doc;
    doc.appendChild(toElement(doc));
    return ZorXmlText::write(doc, 1);
}

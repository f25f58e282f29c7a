#include "zorxmlnesting.h"

#include <QByteArray>
#include <QDomDocument>
#include <QTextCodec>
#include <QVector>
#include <QXmlStreamReader>

namespace {

const int AnyModuleDepth = -1;

// What one pass of the reader made of a text.
struct Outcome
{
    ZorXmlNesting::Result result = ZorXmlNesting::Read;
    // Where the reader stopped, and its complaint when the text is not
    // well-formed.
    int line = 0;
    int column = 0;
    QString message;
    // The text's declaration names an encoding.
    bool declaresEncoding = false;

    QString reason() const
    {
        switch (result) {
        case ZorXmlNesting::TooDeep:
            return ZorXmlNesting::tr("The XML is nested more than %1 elements deep (line %2); it is not read.")
                .arg(ZorXmlNesting::MaxElementDepth)
                .arg(line);
        case ZorXmlNesting::DeclaresEntities:
            return ZorXmlNesting::tr("The XML declares entities (line %1), which this file does not use; it is not "
                                     "read.")
                .arg(line);
        case ZorXmlNesting::NotWellFormed:
            return ZorXmlNesting::tr("Not well-formed XML: %1 (line %2, column %3).")
                .arg(message)
                .arg(line)
                .arg(column);
        case ZorXmlNesting::Read:
            break;
        }
        return QString();
    }
};

// The data of the processing instruction that stands for the XML
// declaration in the document, as the DOM's own parsers write it.
QString declarationData(const QXmlStreamReader &reader)
{
    QString data = QStringLiteral("version='%1'").arg(reader.documentVersion());
    if (!reader.documentEncoding().isEmpty())
        data += QStringLiteral(" encoding='%1'").arg(reader.documentEncoding());
    if (reader.isStandaloneDocument())
        data += QStringLiteral(" standalone='yes'");
    return data;
}

// `doc` with the document type the reader has just read; what the document
// held before it (the declaration, comments, instructions) is kept. Only its
// name and identifiers are taken: the declarations of its internal subset
// serve no reader here (and entities are refused).
QDomDocument withDocumentType(const QDomDocument &doc, const QXmlStreamReader &reader)
{
    QDomDocument typed(QDomImplementation().createDocumentType(
        reader.dtdName().toString(), reader.dtdPublicId().toString(), reader.dtdSystemId().toString()));
    for (QDomNode node = doc.firstChild(); !node.isNull(); node = node.nextSibling())
        typed.appendChild(typed.importNode(node, true));
    return typed;
}

// Builds the document from the reader's tokens in one pass, one token at a
// time (no recursion: the depth costs no stack), and stops at the first
// element nested deeper than the limits. `doc` is set only when the whole
// text was read.
Outcome build(QXmlStreamReader &reader, QDomDocument &doc, int maxModuleDepth)
{
    Outcome outcome;
    const auto stop = [&](ZorXmlNesting::Result result) {
        outcome.result = result;
        outcome.line = int(reader.lineNumber());
        outcome.column = int(reader.columnNumber());
        return outcome;
    };
    reader.setNamespaceProcessing(false);
    // A document that is no null node from the start (as the one the
    // DOM's parsers make), so that `current` refers to it.
    QDomDocument built{QDomDocumentType()};
    QDomNode current = built;
    // Of each open element, innermost last: whether it is a "module".
    QVector<bool> openModules;
    openModules.reserve(ZorXmlNesting::MaxElementDepth);
    int moduleDepth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
            outcome.declaresEncoding = !reader.documentEncoding().isEmpty();
            if (!reader.documentVersion().isEmpty())
                built.appendChild(built.createProcessingInstruction(QStringLiteral("xml"), declarationData(reader)));
            break;
        case QXmlStreamReader::DTD:
            if (!reader.entityDeclarations().isEmpty())
                return stop(ZorXmlNesting::DeclaresEntities);
            built = withDocumentType(built, reader);
            current = built;
            break;
        case QXmlStreamReader::StartElement: {
            const QString name = reader.qualifiedName().toString();
            const bool module = maxModuleDepth != AnyModuleDepth && name == QLatin1String("module");
            if (openModules.size() == ZorXmlNesting::MaxElementDepth || (module && moduleDepth == maxModuleDepth))
                return stop(ZorXmlNesting::TooDeep);
            QDomElement element = built.createElement(name);
            const QXmlStreamAttributes attributes = reader.attributes();
            for (const QXmlStreamAttribute &attribute : attributes)
                element.setAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
            current = current.appendChild(element);
            openModules.append(module);
            moduleDepth += module ? 1 : 0;
            break;
        }
        case QXmlStreamReader::EndElement:
            current = current.parentNode();
            moduleDepth -= openModules.takeLast() ? 1 : 0;
            break;
        case QXmlStreamReader::Characters:
            // A CDATA section is kept whatever it holds; other text of white
            // space only is layout.
            if (reader.isCDATA())
                current.appendChild(built.createCDATASection(reader.text().toString()));
            else if (!reader.isWhitespace())
                current.appendChild(built.createTextNode(reader.text().toString()));
            break;
        case QXmlStreamReader::Comment:
            current.appendChild(built.createComment(reader.text().toString()));
            break;
        case QXmlStreamReader::ProcessingInstruction:
            current.appendChild(built.createProcessingInstruction(reader.processingInstructionTarget().toString(),
                                                                  reader.processingInstructionData().toString()));
            break;
        case QXmlStreamReader::EntityReference:
            // An entity of an external document type, which is not read.
            current.appendChild(built.createEntityReference(reader.name().toString()));
            break;
        case QXmlStreamReader::NoToken:
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::EndDocument:
            break;
        }
    }
    if (reader.hasError()) {
        outcome.message = reader.errorString();
        return stop(ZorXmlNesting::NotWellFormed);
    }
    doc = built;
    return outcome;
}

bool isUtf8(const QByteArray &bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0;
}

bool answer(const Outcome &outcome, QString *error)
{
    if (error)
        *error = outcome.reason();
    return outcome.result == ZorXmlNesting::Read;
}

} // namespace

bool ZorXmlNesting::read(const QByteArray &text, QDomDocument &doc, QString *error, QTextCodec *undeclared)
{
    doc = QDomDocument();
    QXmlStreamReader reader(text);
    const Outcome outcome = build(reader, doc, AnyModuleDepth);
    if (outcome.result == NotWellFormed && undeclared && !outcome.declaresEncoding && !isUtf8(text)) {
        // Read again as the older files were written; when that fails too,
        // the complaint about the bytes as they stand is the one to give.
        QXmlStreamReader decoded(undeclared->toUnicode(text));
        const Outcome again = build(decoded, doc, AnyModuleDepth);
        if (again.result != NotWellFormed)
            return answer(again, error);
    }
    return answer(outcome, error);
}

bool ZorXmlNesting::read(const QString &text, QDomDocument &doc, QString *error)
{
    doc = QDomDocument();
    QXmlStreamReader reader(text);
    return answer(build(reader, doc, AnyModuleDepth), error);
}

ZorXmlNesting::Result ZorXmlNesting::readProject(const QString &text, QDomDocument &doc, int maxModuleDepth)
{
    doc = QDomDocument();
    QXmlStreamReader reader(text);
    return build(reader, doc, qMax(maxModuleDepth, 0)).result;
}

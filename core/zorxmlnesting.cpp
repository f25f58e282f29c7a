#include "zorxmlnesting.h"

#include "zorxmlname.h"

#include <QByteArray>
#include <QDomDocument>
#include <QTextCodec>
#include <QVector>
#include <QXmlStreamReader>

#include <algorithm>
#include <initializer_list>
#include <utility>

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
        case ZorXmlNesting::TooManyAttributes:
            return ZorXmlNesting::tr("An element of the XML has more than %1 attributes (line %2); it is not read.")
                .arg(ZorXmlNesting::MaxAttributes)
                .arg(line);
        case ZorXmlNesting::DeclaresAttributeLists:
            return ZorXmlNesting::tr("The XML declares attribute lists (line %1), which this file does not use; it "
                                     "is not read.")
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

// What the writer (ZorXmlText) says of an element in the instruction
// "zor-escaped", its first child: which of its parts it wrote escaped.
const QString EscapedTarget = QStringLiteral("zor-escaped");

enum OpenElement : uchar { IsModule = 1, TextsEscaped = 2 };

// Gives `element` back the name and attributes the writer escaped; tells
// whether its texts are escaped. The escaped attributes all leave before
// any comes back under its own name: the decoded name of one may be the
// written name of another (the writer writes a literal "x_x007E_" beside
// "x~" as "x_x005F_x007E_", which decodes to the name "x~" was written
// under), and set one at a time, one would take the other's place before
// that one was read. A decoded name that is empty, or that the element
// holds already (written as it is, or decoded before), is no name the
// writer gave: that attribute stays as it was written.
bool takeEscapes(QDomElement element, const QString &data)
{
    struct Escaped
    {
        QString written;
        QString value;
        QString name;
    };
    QVector<Escaped> escaped;
    bool texts = false;
    for (const QString &part : data.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // "name", "@written": the name is the one written, escaped; a name
        // longer than the reader reads follows an "=", the one written is
        // a short one.
        const int equals = part.indexOf(QLatin1Char('='));
        const QString what = part.left(equals);
        const QString name = equals < 0 ? QString() : part.mid(equals + 1);
        if (what == QLatin1String("text")) {
            texts = true;
        } else if (what == QLatin1String("name")) {
            const QString decoded = ZorXmlName::decode(equals < 0 ? element.tagName() : name);
            if (!decoded.isEmpty())
                element.setTagName(decoded);
        } else if (what.startsWith(QLatin1Char('@')) && element.hasAttribute(what.mid(1))) {
            const QString written = what.mid(1);
            const bool taken = std::any_of(escaped.cbegin(), escaped.cend(),
                                           [&written](const Escaped &e) { return e.written == written; });
            if (!taken)
                escaped.append({written, element.attribute(written), ZorXmlName::decode(equals < 0 ? written : name)});
        }
    }
    for (const Escaped &e : qAsConst(escaped))
        element.removeAttribute(e.written);
    QVector<const Escaped *> unnamed;
    for (const Escaped &e : qAsConst(escaped)) {
        if (e.name.isEmpty() || element.hasAttribute(e.name))
            unnamed.append(&e);
        else
            element.setAttribute(e.name, ZorXmlName::decode(e.value));
    }
    for (const Escaped *e : qAsConst(unnamed)) {
        if (!element.hasAttribute(e->written))
            element.setAttribute(e->written, e->value);
    }
    return texts;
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
    // Of each open element, innermost last: whether it is a "module" and
    // whether its texts are escaped.
    QVector<uchar> open;
    open.reserve(ZorXmlNesting::MaxElementDepth);
    int moduleDepth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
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
            if (open.size() == ZorXmlNesting::MaxElementDepth || (module && moduleDepth == maxModuleDepth))
                return stop(ZorXmlNesting::TooDeep);
            QDomElement element = built.createElement(name);
            const QXmlStreamAttributes attributes = reader.attributes();
            for (const QXmlStreamAttribute &attribute : attributes)
                element.setAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
            current = current.appendChild(element);
            open.append(module ? IsModule : 0);
            moduleDepth += module ? 1 : 0;
            break;
        }
        case QXmlStreamReader::EndElement:
            current = current.parentNode();
            moduleDepth -= (open.takeLast() & IsModule) ? 1 : 0;
            break;
        case QXmlStreamReader::Characters: {
            // A CDATA section is kept whatever it holds; other text of white
            // space only is layout, but where the writer said that the texts
            // are escaped (it writes such an element without layout).
            const bool escaped = !open.isEmpty() && (open.last() & TextsEscaped);
            const QString text = escaped ? ZorXmlName::decode(reader.text().toString()) : reader.text().toString();
            if (reader.isCDATA())
                current.appendChild(built.createCDATASection(text));
            else if (escaped || !reader.isWhitespace())
                current.appendChild(built.createTextNode(text));
            break;
        }
        case QXmlStreamReader::Comment:
            current.appendChild(built.createComment(reader.text().toString()));
            break;
        case QXmlStreamReader::ProcessingInstruction:
            if (reader.processingInstructionTarget() == EscapedTarget && current.isElement()
                && !current.hasChildNodes()) {
                if (takeEscapes(current.toElement(), reader.processingInstructionData().toString()))
                    open.last() |= TextsEscaped;
                break;
            }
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

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// A character no name holds: it ends a name, or stands where a tag holds
// no name.
bool endsName(QChar c)
{
    return isBlank(c) || c == QLatin1Char('=') || c == QLatin1Char('>') || c == QLatin1Char('/')
           || c == QLatin1Char('<') || c == QLatin1Char('"') || c == QLatin1Char('\'');
}

// Where `at` stands in `text`, as the parser counts lines and columns.
void placeOf(const QString &text, int at, Outcome &outcome)
{
    const int lineStart = text.lastIndexOf(QLatin1Char('\n'), at - 1) + 1;
    outcome.line = 1 + int(std::count(text.constBegin(), text.constBegin() + lineStart, QLatin1Char('\n')));
    outcome.column = at - lineStart + 1;
}

// Refuses, before the parser reads `text`, what costs the parser more than
// the text's length: a start tag with more than MaxAttributes attributes, a
// declaration of attribute lists or of entities. Every "<" is looked at in
// turn, whatever the parser would make of it (text of a comment or a CDATA
// section included), and from each the attributes of a start tag are
// counted as far as they are well-formed: a start tag holds no other "<",
// so each character is looked at once, and every attribute the parser
// checks is counted.
Outcome screen(const QString &text)
{
    Outcome outcome;
    const auto refuse = [&](ZorXmlNesting::Result result, int at) {
        outcome.result = result;
        placeOf(text, at, outcome);
        return outcome;
    };
    const QChar *c = text.constData();
    const int n = text.size();
    int i = 0;
    while (i < n) {
        if (c[i] != QLatin1Char('<')) {
            ++i;
            continue;
        }
        const int open = i++;
        if (i < n && c[i] == QLatin1Char('!')) {
            const QStringRef declared = text.midRef(i + 1, 7);
            if (declared.startsWith(QLatin1String("ENTITY")))
                return refuse(ZorXmlNesting::DeclaresEntities, open);
            if (declared.startsWith(QLatin1String("ATTLIST")))
                return refuse(ZorXmlNesting::DeclaresAttributeLists, open);
            continue;
        }
        if (i == n || c[i] == QLatin1Char('?') || endsName(c[i]))
            continue;
        while (i < n && !endsName(c[i]))
            ++i;
        // Each attribute: a name, "=" and a quoted value, with blanks
        // between them; anything else ends the tag.
        int attributes = 0;
        for (;;) {
            while (i < n && isBlank(c[i]))
                ++i;
            if (i == n || endsName(c[i]))
                break;
            while (i < n && !endsName(c[i]))
                ++i;
            while (i < n && isBlank(c[i]))
                ++i;
            if (i == n || c[i] != QLatin1Char('='))
                break;
            ++i;
            while (i < n && isBlank(c[i]))
                ++i;
            if (i == n || (c[i] != QLatin1Char('"') && c[i] != QLatin1Char('\'')))
                break;
            const QChar quote = c[i++];
            while (i < n && c[i] != quote && c[i] != QLatin1Char('<'))
                ++i;
            if (i == n || c[i] != quote)
                break;
            ++i;
            if (++attributes > ZorXmlNesting::MaxAttributes)
                return refuse(ZorXmlNesting::TooManyAttributes, open);
        }
    }
    return outcome;
}

bool isUtf8(const QByteArray &bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0;
}

// The encoding the parser takes for `bytes` before it reads a declaration:
// as their byte-order mark says, or UTF-16 or UTF-32 when their first
// character is "<" in one of them, else UTF-8. `marked` tells whether
// their first bytes said so.
QTextCodec *firstEncoding(const QByteArray &bytes, bool &marked)
{
    const auto starts = [&bytes](std::initializer_list<uchar> head) {
        if (bytes.size() < int(head.size()))
            return false;
        int i = 0;
        for (const uchar b : head) {
            if (uchar(bytes.at(i++)) != b)
                return false;
        }
        return true;
    };
    int mib = 106;
    if (starts({0, 0, 0xfe, 0xff}) || starts({0xff, 0xfe, 0, 0}))
        mib = 1017;
    else if (starts({0x3c, 0, 0, 0}))
        mib = 1019;
    else if (starts({0, 0, 0, 0x3c}))
        mib = 1018;
    else if (starts({0xfe, 0xff}) || starts({0xff, 0xfe}))
        mib = 1015;
    else if (starts({0x3c, 0}))
        mib = 1014;
    else if (starts({0, 0x3c}))
        mib = 1013;
    marked = mib != 106 || starts({0xef, 0xbb, 0xbf});
    return QTextCodec::codecForMib(mib);
}

// Decodes `bytes` into `text` as the parser would read them: in the
// encoding their declaration names, as the parser itself reads the
// declaration, else in the one their first bytes say; `undeclared` for a
// text that neither marks nor declares its encoding and is no UTF-8. A text
// the parser refuses at its declaration, or whose bytes the encoding cannot
// decode, is refused with the parser's reason.
Outcome decode(const QByteArray &bytes, QTextCodec *undeclared, QString &text)
{
    Outcome outcome;
    bool marked = false;
    QTextCodec *codec = firstEncoding(bytes, marked);
    // The declaration is read as the parser reads it, given the bytes a
    // part at a time (as it takes data that arrives): a declaration padded
    // far into the text is still found, and a large text is not decoded a
    // first time whole only for its first token.
    QXmlStreamReader declaration;
    const int part = 1 << 16;
    int given = 0;
    do {
        declaration.addData(QByteArray::fromRawData(bytes.constData() + given, qMin(part, bytes.size() - given)));
        given = qMin(given + part, bytes.size());
        declaration.readNext();
    } while (declaration.error() == QXmlStreamReader::PrematureEndOfDocumentError && given < bytes.size());
    const bool understood = !declaration.hasError();
    const bool declared = understood && !declaration.documentEncoding().isEmpty();
    if (declared)
        codec = QTextCodec::codecForName(declaration.documentEncoding().toLatin1());
    if (undeclared && !marked && !declared && !isUtf8(bytes)) {
        codec = undeclared;
    } else if (!understood || !codec) {
        outcome.result = ZorXmlNesting::NotWellFormed;
        outcome.message = declaration.errorString();
        outcome.line = int(declaration.lineNumber());
        outcome.column = int(declaration.columnNumber());
        return outcome;
    }
    QTextDecoder decoder(codec);
    text = decoder.toUnicode(bytes);
    if (decoder.hasFailure()) {
        outcome.result = ZorXmlNesting::NotWellFormed;
        outcome.message = QCoreApplication::translate("QXmlStream", "Encountered incorrectly encoded content.");
        placeOf(text, qMax(text.indexOf(QChar(QChar::ReplacementCharacter)), 0), outcome);
        text.clear();
    }
    return outcome;
}

// Screens `text`, then has the parser read it into `doc`.
Outcome readText(QString text, QDomDocument &doc, int maxModuleDepth)
{
    doc = QDomDocument();
    const Outcome screened = screen(text);
    if (screened.result != ZorXmlNesting::Read)
        return screened;
    // The parser reads the characters as they stand: a declaration's
    // encoding is not taken again. It holds a copy of its own, so the text
    // decoded here is let go before the document is built.
    QXmlStreamReader reader(text);
    text = QString();
    return build(reader, doc, maxModuleDepth);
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
    QString decoded;
    const Outcome decoding = decode(text, undeclared, decoded);
    if (decoding.result != Read)
        return answer(decoding, error);
    return answer(readText(std::move(decoded), doc, AnyModuleDepth), error);
}

bool ZorXmlNesting::read(const QString &text, QDomDocument &doc, QString *error)
{
    return answer(readText(text, doc, AnyModuleDepth), error);
}

ZorXmlNesting::Result ZorXmlNesting::readProject(const QString &text, QDomDocument &doc, int maxModuleDepth)
{
    return readText(text, doc, qMax(maxModuleDepth, 0)).result;
}

namespace {

bool isModule(const QDomNode &node)
{
    return node.nodeName() == QLatin1String("module");
}

} // namespace

ZorXmlNesting::Nesting ZorXmlNesting::nestingAt(const QDomNode &node)
{
    Nesting at;
    for (QDomNode n = node; !n.isNull(); n = n.parentNode()) {
        if (n.isElement()) {
            ++at.elements;
            at.modules += isModule(n) ? 1 : 0;
        }
    }
    return at;
}

ZorXmlNesting::Nesting ZorXmlNesting::nestingBelow(const QDomNode &top)
{
    Nesting deepest;
    if (top.isNull())
        return deepest;
    // Walks the tree in document order, going down into each element and
    // back up once its last child is done; `elements` and `modules` are the
    // levels of `node`.
    int elements = 0;
    int modules = 0;
    QDomNode node = top;
    for (;;) {
        if (node.isElement()) {
            ++elements;
            modules += isModule(node) ? 1 : 0;
            if (elements > deepest.elements) {
                deepest.elements = elements;
                deepest.deepestElement = node.toElement();
            }
            if (modules > deepest.modules) {
                deepest.modules = modules;
                deepest.deepestModule = node.toElement();
            }
        }
        const QDomNode child = node.isElement() || node.isDocument() || node.isDocumentFragment()
                                   ? node.firstChild()
                                   : QDomNode();
        if (!child.isNull()) {
            node = child;
            continue;
        }
        for (;;) {
            if (node.isElement()) {
                --elements;
                modules -= isModule(node) ? 1 : 0;
            }
            if (node == top)
                return deepest;
            const QDomNode next = node.nextSibling();
            if (!next.isNull()) {
                node = next;
                break;
            }
            node = node.parentNode();
        }
    }
}

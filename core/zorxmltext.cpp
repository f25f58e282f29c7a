/*
 * Writes a DOM document or node as XML text that the program's reader (ZorXmlNesting) reads back
 * to the same tree, and compares a written tree with one read back. Writer first gathers a node's
 * children into Items: adjacent texts are merged, and what cannot be written is left out and
 * reported once in the caller's list of losses. It then writes the Items with its own stack of
 * Frames, one per open element, stopping at MaxElementDepth. Names, attributes and texts that XML
 * or the reader would not give back are encoded through ZorXmlName and listed in a "zor-escaped"
 * instruction, written as the element's first child. sameContent walks both trees with a stack,
 * comparing children as the reader groups them (partsOf).
 */
#include "zorxmltext.h"

#include "zorxmlname.h"
#include "zorxmlnesting.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QVector>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

// The target of the writer's own marker instruction; an instruction with this target already in
// the DOM is left out (see collect), so the reader never mistakes it for a marker.
const QString EscapedTarget = QStringLiteral("zor-escaped");

QString tr(const char *text)
{
    // Messages are translated under the context "ZorXmlText".
    return QCoreApplication::translate("ZorXmlText", text);
}

bool isBlank(QChar c)
{
    // Only the four white-space characters of XML count; other Unicode spaces are not blank.
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

bool isBlankOnly(const QString &text)
{
    // True for an empty string too; markTexts never sees one, because flushRun makes no item of an
    // empty run.
    return std::all_of(text.cbegin(), text.cend(), isBlank);
}

// Name characters of XML 1.0 (fifth edition), beyond ASCII.
bool isWideNameStartChar(uint c)
{
    // The last range takes supplementary characters, which isWritableName passes here as one code
    // point joined from a surrogate pair.
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF)
           || (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D)
           || (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF)
           || (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isWideNameChar(uint c)
{
    // Adds the middle dot, combining marks and the undertie range, which may follow the first
    // character but not start a name.
    return isWideNameStartChar(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool isAsciiNameStartChar(uint c)
{
    // The colon is left out here; isWritableName refuses a leading colon before this is asked.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isAsciiNameChar(uint c)
{
    // A colon is taken inside a name; isWritableName limits its count to one and sends such names
    // to readerTakes.
    return isAsciiNameStartChar(c) || c == ':' || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

enum class NameKind { Element, Attribute };

// Whether the program's reader takes `name` (which holds characters beyond
// ASCII, or a colon) as a name of that kind, and reads it as itself. Its
// parser takes fewer letters in element names than XML allows, and more in
// attribute names, and a colon only as between a prefix and a name; asked
// once for each name.
bool readerTakes(const QString &name, NameKind kind)
{
    // One cache per kind of name, shared by every thread and guarded by the mutex.
    static QMutex mutex;
    static QHash<QString, bool> taken[2];
    QHash<QString, bool> &known = taken[kind == NameKind::Element ? 0 : 1];
    {
        // The lock is held only for the lookup and the insert, so no other thread waits while the
        // parser runs.
        QMutexLocker lock(&mutex);
        const auto found = known.constFind(name);
        if (found != known.cend())
            return found.value();
    }
    // The smallest document holding the name: for "x:y" as an element "<x:y/>", as an attribute
    // "<a x:y=\"\"/>".
    QXmlStreamReader reader(kind == NameKind::Element ? QLatin1Char('<') + name + QStringLiteral("/>")
                                                      : QStringLiteral("<a ") + name + QStringLiteral("=\"\"/>"));
    // Without namespace processing, as the reader parses, so a prefix stays part of the name.
    reader.setNamespaceProcessing(false);
    bool ok = false;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement) {
            // The name read must equal the name given, so a name the parser splits or alters
            // counts as not taken.
            ok = kind == NameKind::Element ? reader.qualifiedName() == name
                                           : reader.attributes().size() == 1
                                                 && reader.attributes().first().qualifiedName() == name;
        }
    }
    // An error anywhere in the small document refuses the name, even after its start tag was read.
    ok = ok && !reader.hasError();
    QMutexLocker lock(&mutex);
    // Past 4096 names the cache is emptied as a whole, which bounds its memory; two threads that
    // parse the same name only insert the same answer.
    if (known.size() > 4096)
        known.clear();
    known.insert(name, ok);
    return ok;
}

// The longest name the program's reader reads.
const int MaxNameLength = 4096;

// Whether `name` is written as it is: a name XML and the program's reader
// take, of one colon at most and not first (as a reader with namespaces
// takes it too), not longer than the reader reads.
bool isWritableName(const QString &name, NameKind kind)
{
    // Quick refusals: "a:b:c" (two colons), ":a" and "a:" never reach the character checks.
    if (name.isEmpty() || name.size() > MaxNameLength || name.count(QLatin1Char(':')) > 1
        || name.startsWith(QLatin1Char(':')) || name.endsWith(QLatin1Char(':')))
        return false;
    // Stays true only while every character is below 0x80.
    bool ascii = true;
    // `at` counts code points while `i` counts UTF-16 units, so a supplementary first character is
    // still checked as a start character.
    int at = 0;
    for (int i = 0; i < name.size(); ++i, ++at) {
        uint c = name.at(i).unicode();
        // A lone surrogate is kept as its unit value; no wide range holds 0xD800 to 0xDFFF, so the
        // name is refused.
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && QChar::isLowSurrogate(name.at(i + 1).unicode())) {
            c = QChar::surrogateToUcs4(name.at(i).unicode(), name.at(i + 1).unicode());
            ++i;
        }
        if (c < 0x80) {
            if (!(at == 0 ? isAsciiNameStartChar(c) : isAsciiNameChar(c)))
                return false;
            continue;
        }
        ascii = false;
        if (!(at == 0 ? isWideNameStartChar(c) : isWideNameChar(c)))
            return false;
    }
    // A plain ASCII name without a colon is decided by the checks above, e.g. "item" without
    // parsing; a name with a colon or a wider character, e.g. "x:y", is put to readerTakes.
    return (ascii && !name.contains(QLatin1Char(':'))) || readerTakes(name, kind);
}

// `value` as XML text: markup characters as references; in attribute values
// also the quote, tab, line feed and carriage return (which the reader
// would make blanks), in texts the carriage return (which it would make a
// line feed). As the DOM writes them.
void appendEscaped(QString &out, const QString &value, bool attribute)
{
    // Walks the UTF-16 units and copies each unchanged stretch between references in one append.
    const QChar *c = value.constData();
    const int n = value.size();
    int from = 0;
    for (int i = 0; i < n; ++i) {
        const ushort u = c[i].unicode();
        const char *reference = nullptr;
        switch (u) {
        case '<':
            reference = "&lt;";
            break;
        case '&':
            reference = "&amp;";
            break;
        case '>':
            // Only "]]>" is forbidden in text, so ">" is escaped only after two "]": "a]]>b" gives
            // "a]]&gt;b", while "a>b" is kept.
            if (i >= 2 && c[i - 1] == QLatin1Char(']') && c[i - 2] == QLatin1Char(']'))
                reference = "&gt;";
            break;
        case '"':
            if (attribute)
                reference = "&quot;";
            break;
        case '\t':
            if (attribute)
                reference = "&#x9;";
            break;
        case '\n':
            if (attribute)
                reference = "&#xa;";
            break;
        case '\r':
            reference = "&#xd;";
            break;
        default:
            break;
        }
        if (!reference)
            continue;
        // The stretch since the previous reference, then the reference in place of the character.
        out.append(c + from, i - from);
        out += QLatin1String(reference);
        from = i + 1;
    }
    // The rest after the last reference, or the whole value when none was needed.
    out.append(c + from, n - from);
}

// The declaration of a document, made to say UTF-8.
QString utf8Declaration(const QString &data)
{
    // Captures version and standalone in either quote; the encoding is not captured, since the
    // text is given out as UTF-8 (writeUtf8).
    static const QRegularExpression pseudo(
        QStringLiteral("(version|standalone)\\s*=\\s*(?:'([^']*)'|\"([^\"]*)\")"));
    QString version = QStringLiteral("1.0");
    QString standalone;
    // A later match replaces an earlier one, and a missing version stays "1.0": "version='1.1'
    // encoding='ISO-8859-1'" gives "version='1.1' encoding='UTF-8'".
    for (auto it = pseudo.globalMatch(data); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Group 2 is null when the value was in double quotes.
        const QString value = m.captured(2).isNull() ? m.captured(3) : m.captured(2);
        if (m.captured(1) == QLatin1String("version"))
            version = value;
        else
            standalone = value;
    }
    QString text = QStringLiteral("version='%1' encoding='UTF-8'").arg(version);
    if (!standalone.isEmpty())
        text += QStringLiteral(" standalone='%1'").arg(standalone);
    return text;
}

QString quoted(const QString &value)
{
    // Double quotes only when the value holds an apostrophe: it's gives "it's" in double quotes,
    // abc gives 'abc'.
    const QChar quote = value.contains(QLatin1Char('\'')) ? QLatin1Char('"') : QLatin1Char('\'');
    return quote + value + quote;
}

// One thing the writer writes among the children of a node.
struct Item
{
    // Marker is the "zor-escaped" instruction listing what the element escaped; Entity is written
    // as a reference to its name.
    enum Kind { Element, Text, CData, Comment, Instruction, Entity, Marker };
    Kind kind;
    QDomElement element;
    // A text's or section's value (escaped where its element says so), a
    // comment's text, an instruction's data, an entity's name.
    QString value;
    // Used only by instructions.
    QString target;

    // A section counts as text for layout: nothing is indented or broken next to it, since blanks
    // would join the text.
    bool isText() const { return kind == Text || kind == CData; }
};

class Writer
{
public:
    // `indent` is the blanks per level; 0 ends lines without indenting, -1 ends no lines after
    // elements, while comments and instructions still end theirs.
    Writer(int indent, QStringList *losses)
        : m_indent(indent)
        , m_losses(losses)
    {
    }

    // The writer's text is moved out; one Writer serves one write() call.
    QString take() { return std::move(m_out); }

    void writeDocument(const QDomDocument &doc, ZorXmlText::Declaration declaration)
    {
        QDomNode first = doc.firstChild();
        // Only a first child named "xml" counts as the declaration; its encoding is rewritten as
        // UTF-8.
        const bool declared = first.isProcessingInstruction() && first.nodeName() == QLatin1String("xml");
        if (declared)
            m_out += QStringLiteral("<?xml ") + utf8Declaration(first.nodeValue()) + QStringLiteral("?>\n");
        else if (declaration == ZorXmlText::Declaration::Always)
            m_out += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
        const QDomDocumentType type = doc.doctype();
        // References to entities are kept only when the document type names a public or system id;
        // otherwise collect leaves each one out as a loss.
        m_entitiesResolve = !type.isNull() && (!type.publicId().isEmpty() || !type.systemId().isEmpty());
        // The items are gathered before the document type, so a document with nothing to write
        // gets no DOCTYPE either.
        QVector<Item> items = childItems(doc, declared ? first.nextSibling() : first, nullptr);
        if (!items.isEmpty() && !type.isNull() && !type.name().isEmpty())
            writeDocumentType(type);
        // Document children start at depth 0, unindented.
        writeItems(std::move(items), 0, false);
    }

    // A fragment writes its children; any other node is one item, and markTexts without an element
    // drops what XML cannot hold from a lone text. The node's own tag is written at depth 1, so
    // with indentation it starts one indent in.
    void writeNode(const QDomNode &node)
    {
        QVector<Item> items;
        if (node.isDocumentFragment()) {
            items = childItems(node, node.firstChild(), nullptr);
        } else {
            QString run;
            collect(node, items, run);
            flushRun(items, run);
            markTexts(items, nullptr, node);
        }
        writeItems(std::move(items), 1, false);
    }

private:
    void lose(const QString &what)
    {
        // Each loss is listed once, in the order first met.
        if (m_losses && !m_losses->contains(what))
            m_losses->append(what);
    }

    // Where a node stands, for the user: its element and the nearest one
    // above that has a label.
    static QString placeOf(const QDomNode &node)
    {
        const auto shown = [](QString text) {
            ZorXmlText::dropCharactersXmlCannotHold(text);
            // Cut to 80 characters: a 100-character name shows as its first 77 and "...".
            return text.size() > 80 ? text.left(77) + QStringLiteral("...") : text;
        };
        QDomNode n = node;
        // A text, comment or instruction is placed by its element.
        while (!n.isNull() && !n.isElement())
            n = n.parentNode();
        const QString name = shown(n.nodeName());
        // The search starts at the element itself, and the first non-empty "label" on the way up
        // names the place.
        for (QDomNode up = n; !up.isNull(); up = up.parentNode()) {
            const QString label = up.toElement().attribute(QStringLiteral("label"));
            if (!label.isEmpty())
                return tr("\"%1\" in \"%2\"").arg(name, shown(label));
        }
        return QStringLiteral("\"%1\"").arg(name);
    }

    void writeDocumentType(const QDomDocumentType &type)
    {
        m_out += QStringLiteral("<!DOCTYPE ") + type.name();
        // Null and empty differ here: an empty but present public id is still written as PUBLIC
        // ''.
        if (!type.publicId().isNull()) {
            m_out += QStringLiteral(" PUBLIC ") + quoted(type.publicId());
            if (!type.systemId().isNull())
                m_out += QLatin1Char(' ') + quoted(type.systemId());
        } else if (!type.systemId().isNull()) {
            m_out += QStringLiteral(" SYSTEM ") + quoted(type.systemId());
        }
        // Only the name and ids are written; declarations inside the document type are reported
        // once as lost.
        if (type.entities().count() > 0 || type.notations().count() > 0)
            lose(tr("the declarations of the document type \"%1\"").arg(type.name()));
        m_out += QStringLiteral(">\n");
    }

    // The items of the children of `parent` from `first` on: adjacent texts
    // as one (the reader reads them as one), empty texts as none, sections
    // the reader would not give back (a carriage return, a character XML
    // cannot hold) as texts. `textMarked` tells whether the texts are
    // escaped: when one of them holds a character XML cannot hold or is
    // white space only. Texts outside an element (`textMarked` null) cannot
    // be marked: what XML cannot hold in them is left out.
    QVector<Item> childItems(const QDomNode &parent, const QDomNode &first, bool *textMarked)
    {
        QVector<Item> items;
        QString run;
        // At document level, texts and references are left out (empty texts without a loss) and
        // only the first element is kept.
        const bool document = parent.isDocument();
        bool element = false;
        for (QDomNode n = first; !n.isNull(); n = n.nextSibling()) {
            if (document) {
                if (n.isText() || n.isCDATASection() || n.isEntityReference()) {
                    if (!n.nodeValue().isEmpty() || n.isEntityReference())
                        lose(tr("text outside the document's element"));
                    continue;
                }
                if (n.isElement()) {
                    if (element) {
                        lose(tr("the element \"%1\" after the document's element").arg(n.nodeName()));
                        continue;
                    }
                    element = true;
                }
            }
            // Texts only add to the run, so adjacent texts leave one item, as the reader gives one
            // node back.
            collect(n, items, run);
        }
        // Marking is decided for all of an element's texts at once, since one marker covers them
        // all.
        flushRun(items, run);
        markTexts(items, textMarked, parent);
        return items;
    }

    void collect(const QDomNode &n, QVector<Item> &items, QString &run)
    {
        switch (n.nodeType()) {
        case QDomNode::TextNode:
            // The run is not flushed here, so consecutive texts merge into one item.
            run += n.nodeValue();
            return;
        case QDomNode::CDATASectionNode: {
            const QString value = n.nodeValue();
            // A section the reader would not give back as it stands (its carriage return becomes a
            // line feed) joins the text run, where it is written as a reference or encoded under
            // the marker.
            if (value.contains(QLatin1Char('\r')) || !ZorXmlName::holdsOnlyXmlChars(value)) {
                run += value;
                return;
            }
            // The text before a section becomes its own item, so the section keeps its place
            // between texts.
            flushRun(items, run);
            items.append({Item::CData, QDomElement(), value, QString()});
            return;
        }
        case QDomNode::ElementNode:
            flushRun(items, run);
            // No escape carries an empty name: no tag could be written.
            if (n.nodeName().isEmpty()) {
                // The element is skipped with all it holds; the loss names the parent's place when
                // there is one.
                const QDomNode parent = n.parentNode();
                lose(parent.isElement()
                         ? tr("an element without a name (with what it holds) in %1").arg(placeOf(parent))
                         : tr("an element without a name (with what it holds)"));
                return;
            }
            items.append({Item::Element, n.toElement(), QString(), QString()});
            return;
        case QDomNode::CommentNode:
            flushRun(items, run);
            items.append({Item::Comment, QDomElement(), commentText(n), QString()});
            return;
        case QDomNode::ProcessingInstructionNode: {
            flushRun(items, run);
            const QString target = n.nodeName();
            // Targets never written: "xml" in any case (reserved for the declaration), the
            // marker's own target, and any target not writable as a name.
            if (target.compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0 || target == EscapedTarget
                || !isWritableName(target, NameKind::Element)) {
                lose(tr("the processing instruction \"%1\" in %2").arg(target, placeOf(n)));
                return;
            }
            QString data = n.nodeValue();
            const QString before = data;
            ZorXmlText::dropCharactersXmlCannotHold(data);
            // "?>" would end the instruction early, so a blank is put between: "a?>b" becomes "a?
            // >b".
            data.replace(QLatin1String("?>"), QLatin1String("? >"));
            if (data != before)
                lose(tr("characters of the processing instruction \"%1\" in %2").arg(target, placeOf(n)));
            items.append({Item::Instruction, QDomElement(), data, target});
            return;
        }
        case QDomNode::EntityReferenceNode:
            flushRun(items, run);
            if (!m_entitiesResolve) {
                lose(tr("the reference to the entity \"%1\" in %2").arg(n.nodeName(), placeOf(n)));
                return;
            }
            items.append({Item::Entity, QDomElement(), n.nodeName(), QString()});
            return;
        default:
            return;
        }
    }

    // A comment as it can be written: "--" may not stand in it, nor "-" at
    // its end, nor a character XML cannot hold.
    QString commentText(const QDomNode &n)
    {
        QString text = n.nodeValue();
        const QString before = text;
        ZorXmlText::dropCharactersXmlCannotHold(text);
        // Replacing leaves "--" behind where three dashes met, so it repeats: "---" becomes "-
        // --", then "- - -".
        while (text.contains(QLatin1String("--")))
            text.replace(QLatin1String("--"), QLatin1String("- -"));
        // A final "-" would run into the closing "-->"; "a-" becomes "a- ".
        if (text.endsWith(QLatin1Char('-')))
            text += QLatin1Char(' ');
        if (text != before)
            lose(tr("characters of a comment in %1").arg(placeOf(n)));
        return text;
    }

    static void flushRun(QVector<Item> &items, QString &run)
    {
        // An empty run adds no item, so an empty text is never written.
        if (run.isEmpty())
            return;
        items.append({Item::Text, QDomElement(), run, QString()});
        run.clear();
    }

    void markTexts(QVector<Item> &items, bool *textMarked, const QDomNode &parent)
    {
        // Texts outside an element cannot carry a marker: what XML cannot hold is dropped, and one
        // loss per place is reported.
        if (!textMarked) {
            for (Item &item : items) {
                if (item.isText() && !ZorXmlName::holdsOnlyXmlChars(item.value)) {
                    ZorXmlText::dropCharactersXmlCannotHold(item.value);
                    lose(tr("characters of a text in %1").arg(placeOf(parent)));
                }
            }
            return;
        }
        *textMarked = std::any_of(items.cbegin(), items.cend(), [](const Item &item) {
            return item.kind == Item::Text && (!ZorXmlName::holdsOnlyXmlChars(item.value) || isBlankOnly(item.value));
        });
        if (!*textMarked)
            return;
        // Once marked, every Text of the element is encoded; sections stay as they are.
        for (Item &item : items) {
            if (item.isText())
                item.value = ZorXmlName::encodeText(item.value);
        }
    }

    void indentation(int depth, bool compact)
    {
        if (compact || m_indent < 1)
            return;
        const int blanks = depth * m_indent;
        // The buffer is rebuilt at twice the width needed, so deeper levels rarely rebuild it:
        // depth 3 with indent 2 appends 6 blanks from a 12-blank buffer.
        if (m_blanks.size() < blanks)
            m_blanks = QString(blanks * 2, QLatin1Char(' '));
        m_out.append(m_blanks.constData(), blanks);
    }

    // The line end after a node, as the DOM writes it: none without layout.
    void lineEnd(bool compact)
    {
        // Indent -1 keeps elements on one line; indent 0 still ends lines.
        if (!compact && m_indent != -1)
            m_out += QLatin1Char('\n');
    }

    // The line end the DOM writes after a comment or an instruction even
    // without layout.
    void lineEndAlways(bool compact)
    {
        if (!compact)
            m_out += QLatin1Char('\n');
    }

    struct Frame
    {
        // The items of one level; the bottom frame holds the items given to writeItems.
        QVector<Item> items;
        int next = 0;
        int depth = 0;
        // No indentation or line ends inside, so no layout blanks join the texts; inherited by
        // nested frames.
        bool compact = false;
        // The element the items are the children of, when there is one.
        QString closeName;
        // False only for the bottom frame, which closes no element.
        bool closes = false;
        // False when a text follows the element, so no line end is added to that text.
        bool lineEndAfter = false;
        // The parent frame's compact, which decides the line end after the end tag.
        bool outerCompact = false;
    };

    // Writes the start tag of `element` and gives its children's items.
    QVector<Item> openElement(const QDomElement &element, QString &name, bool &textMarked)
    {
        QStringList marks;
        name = element.tagName();
        // A name that cannot be written is encoded and marked "name"; when even the encoded name
        // is longer than the reader reads, the tag is "_" and the mark "name=" holds the encoded
        // name.
        if (!isWritableName(name, NameKind::Element)) {
            name = ZorXmlName::encode(name);
            if (name.size() <= MaxNameLength) {
                marks << QStringLiteral("name");
            } else {
                // Longer than the reader reads: the instruction holds it.
                marks << QStringLiteral("name=") + name;
                name = QStringLiteral("_");
            }
        }
        m_out += QLatin1Char('<') + name;
        // The attributes are written before the children are gathered; their marks follow "name".
        writeAttributes(element, marks);

        QVector<Item> items = childItems(element, element.firstChild(), &textMarked);
        // "text" stands first among the marks.
        if (textMarked)
            marks.prepend(QStringLiteral("text"));
        // The marker is the first child, where the reader looks for it, so an element with only
        // escapes is written with an end tag.
        if (!marks.isEmpty())
            items.prepend({Item::Marker, QDomElement(), marks.join(QLatin1Char(' ')), QString()});
        return items;
    }

    void writeAttributes(const QDomElement &element, QStringList &marks)
    {
        struct Attribute
        {
            QString name;
            QString value;
            bool escaped;
            // An escaped name longer than the reader reads: the attribute is
            // written under a short name, the instruction holds the name.
            QString longName;
        };
        const QDomNamedNodeMap map = element.attributes();
        QVector<Attribute> attributes;
        attributes.reserve(map.count());
        for (int i = 0; i < map.count(); ++i) {
            const QDomNode a = map.item(i);
            const QString name = a.nodeName();
            if (name.isEmpty()) {
                lose(tr("an attribute without a name in %1").arg(placeOf(element)));
                continue;
            }
            const QString value = a.nodeValue();
            // An escaped attribute has both its name and its value encoded, even when only one of
            // them needed it.
            const bool escaped = !isWritableName(name, NameKind::Attribute) || !ZorXmlName::holdsOnlyXmlChars(value);
            attributes.append({name, value, escaped, QString()});
        }
        // Sorted by name, so the output does not depend on the map's order.
        std::sort(attributes.begin(), attributes.end(),
                  [](const Attribute &a, const Attribute &b) { return a.name < b.name; });
        // More attributes would make the reader refuse the whole text, so those after the first
        // 256 by name are left out: of 300, 44 are lost.
        if (attributes.size() > ZorXmlNesting::MaxAttributes) {
            lose(tr("the attributes after the first %1 of %2").arg(ZorXmlNesting::MaxAttributes).arg(placeOf(element)));
            attributes.resize(ZorXmlNesting::MaxAttributes);
        }
        // Escaped names are unlike each other; a name written as it is that
        // equals one of them is escaped too, until no two are alike. Long
        // names get short ones that no other attribute has. (Names written
        // as they are are unlike each other.)
        QSet<QString> written;
        const bool anyEscaped =
            std::any_of(attributes.cbegin(), attributes.cend(), [](const Attribute &a) { return a.escaped; });
        // Each pass stops at the first clash and escapes one more attribute, so the loop ends
        // after at most as many passes as attributes.
        for (bool alike = anyEscaped; alike;) {
            alike = false;
            written.clear();
            QHash<QString, int> first;
            for (int i = 0; i < attributes.size() && !alike; ++i) {
                Attribute &a = attributes[i];
                const QString name = a.escaped ? ZorXmlName::encode(a.name) : a.name;
                // Recomputed on each pass, since escaping changes the written name; long names
                // skip the clash check because they are written under a short one.
                a.longName = name.size() > MaxNameLength ? name : QString();
                if (!a.longName.isEmpty())
                    continue;
                const auto other = first.constFind(name);
                if (other == first.cend()) {
                    first.insert(name, i);
                    written.insert(name);
                    continue;
                }
                // Names written as they are never clash with each other, so of a clashing pair the
                // one written as it is becomes escaped, and the scan restarts.
                attributes[a.escaped ? other.value() : i].escaped = true;
                alike = true;
            }
        }
        int shortName = 0;
        // `written` holds the names of the last pass, so a short name skips any name already
        // taken: with "_0" taken, the first long name becomes "_1".
        for (const Attribute &a : qAsConst(attributes)) {
            QString name = a.escaped ? ZorXmlName::encode(a.name) : a.name;
            if (!a.longName.isEmpty()) {
                do
                    name = QStringLiteral("_%1").arg(shortName++);
                while (written.contains(name));
            }
            m_out += QLatin1Char(' ') + name + QStringLiteral("=\"");
            // The value is encoded first when escaped, then given its references.
            appendEscaped(m_out, a.escaped ? ZorXmlName::encodeText(a.value) : a.value, true);
            m_out += QLatin1Char('"');
            // "@name" marks an escaped attribute; "@_1=..." also carries the long name written
            // under "_1".
            if (!a.longName.isEmpty())
                marks << QLatin1Char('@') + name + QLatin1Char('=') + a.longName;
            else if (a.escaped)
                marks << QLatin1Char('@') + name;
        }
    }

    void writeItems(QVector<Item> top, int depth, bool compact)
    {
        QVector<Frame> stack;
        // The bottom frame closes no element; its compact serves as its own outer compact.
        stack.append(Frame{std::move(top), 0, depth, compact, QString(), false, false, compact});
        // Counts the elements open in this call; the bottom frame is not counted.
        int level = 0;
        while (!stack.isEmpty()) {
            Frame &f = stack.last();
            if (f.next == f.items.size()) {
                if (f.closes) {
                    // The end tag is indented only when the last child is not a text, so no blanks
                    // are added to a text.
                    if (f.items.isEmpty() || !f.items.last().isText())
                        indentation(f.depth - 1, f.compact);
                    m_out += QStringLiteral("</") + f.closeName + QLatin1Char('>');
                    if (f.lineEndAfter)
                        lineEnd(f.outerCompact);
                    --level;
                }
                stack.removeLast();
                continue;
            }
            // `next` is advanced first; `f` and `item` are not used after stack.append below,
            // which may move the frames.
            const int i = f.next++;
            const bool prevText = i > 0 && f.items.at(i - 1).isText();
            const bool nextText = i + 1 < f.items.size() && f.items.at(i + 1).isText();
            const Item &item = f.items.at(i);
            switch (item.kind) {
            case Item::Element: {
                // An element that would nest one level past the limit is left out with all it
                // holds, since the reader would refuse the whole text; one loss per place.
                if (level + 1 > ZorXmlNesting::MaxElementDepth) {
                    lose(tr("what nests deeper than %1 elements in %2")
                             .arg(ZorXmlNesting::MaxElementDepth)
                             .arg(placeOf(item.element.parentNode())));
                    break;
                }
                // No indentation after a text, which would otherwise gain the blanks.
                if (!prevText)
                    indentation(f.depth, f.compact);
                QString name;
                bool textMarked = false;
                QVector<Item> children = openElement(item.element, name, textMarked);
                // Not even a marker: the element is closed in its start tag.
                if (children.isEmpty()) {
                    m_out += QStringLiteral("/>");
                    if (!nextText)
                        lineEnd(f.compact);
                    break;
                }
                // Marked texts keep their white space, so nothing is laid out inside such an
                // element.
                const bool inner = f.compact || textMarked;
                m_out += QLatin1Char('>');
                // No line end before a first child that is text.
                if (!children.first().isText())
                    lineEnd(inner);
                const Frame child{std::move(children), 0, f.depth + 1, inner, name, true, !nextText, f.compact};
                ++level;
                stack.append(child);
                break;
            }
            case Item::Text:
                appendEscaped(m_out, item.value, false);
                break;
            case Item::CData: {
                QString value = item.value;
                // "]]>" would end the section, so it is split across two: "a]]>b" is written as
                // "<![CDATA[a]]]]><![CDATA[>b]]>".
                value.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
                m_out += QStringLiteral("<![CDATA[") + value + QStringLiteral("]]>");
                break;
            }
            case Item::Comment:
                if (!prevText)
                    indentation(f.depth, f.compact);
                m_out += QStringLiteral("<!--") + item.value + QStringLiteral("-->");
                if (!nextText)
                    lineEndAlways(f.compact);
                break;
            case Item::Instruction:
                // A blank always separates target and data, even when the data is empty.
                m_out += QStringLiteral("<?") + item.target + QLatin1Char(' ') + item.value + QStringLiteral("?>");
                if (!nextText)
                    lineEndAlways(f.compact);
                break;
            case Item::Marker:
                indentation(f.depth, f.compact);
                m_out += QStringLiteral("<?") + EscapedTarget + QLatin1Char(' ') + item.value + QStringLiteral("?>");
                if (!nextText)
                    lineEnd(f.compact);
                break;
            case Item::Entity:
                // Kept only when the document type names an id (m_entitiesResolve).
                m_out += QLatin1Char('&') + item.value + QLatin1Char(';');
                break;
            }
        }
    }

    const int m_indent;
    // May be null; losses are then not reported.
    QStringList *m_losses;
    bool m_entitiesResolve = false;
    QString m_out;
    // Blanks shared by every indentation; grows only.
    QString m_blanks;
};

} // namespace

QString ZorXmlText::write(const QDomNode &node, int indent, QStringList *losses, Declaration declaration)
{
    Writer writer(indent, losses);
    // A null node gives an empty text.
    if (node.isDocument())
        writer.writeDocument(node.toDocument(), declaration);
    else if (!node.isNull())
        writer.writeNode(node);
    return writer.take();
}

QByteArray ZorXmlText::writeUtf8(const QDomNode &node, int indent, QStringList *losses, Declaration declaration)
{
    // The declaration write() gives says UTF-8, matching these bytes.
    return write(node, indent, losses, declaration).toUtf8();
}

namespace {

// The children of a node as the reader gives them back: adjacent texts and
// sections as one text, empty ones as none; a document's declaration aside.
struct Part
{
    // For a text part, the first node of the run, by which a difference is placed.
    QDomNode node;
    QString text;
    bool isText = false;
};

// Empty texts are skipped without ending a run, so "a", "" and "b" form one part "ab"; texts and
// sections merge alike.
QVector<Part> partsOf(const QDomNode &parent)
{
    QVector<Part> parts;
    bool inText = false;
    for (QDomNode n = parent.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (n.isText() || n.isCDATASection()) {
            if (n.nodeValue().isEmpty())
                continue;
            if (!inText)
                parts.append(Part{n, QString(), true});
            parts.last().text += n.nodeValue();
            inText = true;
            continue;
        }
        inText = false;
        if (parent.isDocument() && n.isProcessingInstruction() && n.nodeName() == QLatin1String("xml"))
            continue;
        parts.append(Part{n, QString(), false});
    }
    return parts;
}

QString shortText(const QString &text)
{
    // At most 40 characters, and only those XML can hold, for the message.
    QString shown = text.left(40);
    ZorXmlText::dropCharactersXmlCannotHold(shown);
    return shown;
}

QMap<QString, QString> attributesOf(const QDomNode &node)
{
    // Keyed by name, so the order of the attributes does not matter in a comparison.
    QMap<QString, QString> attributes;
    const QDomNamedNodeMap map = node.attributes();
    for (int i = 0; i < map.count(); ++i)
        attributes.insert(map.item(i).nodeName(), map.item(i).nodeValue());
    return attributes;
}

} // namespace

bool ZorXmlText::sameContent(const QDomNode &written, const QDomNode &read, QString *difference)
{
    const auto differ = [difference](const QString &why) {
        if (difference)
            *difference = why;
        return false;
    };
    struct Pair
    {
        QVector<Part> a;
        QVector<Part> b;
        int next = 0;
    };
    QVector<Pair> stack;
    // 1 when the nodes agree and, for elements, documents and fragments, their children have been
    // pushed; 0 at the first difference.
    const auto compareNode = [&](const QDomNode &a, const QDomNode &b) -> int {
        // 1 same (and its children pushed), 0 different.
        if (a.nodeType() != b.nodeType())
            return 0;
        if (a.isElement()) {
            if (a.nodeName() != b.nodeName() || attributesOf(a) != attributesOf(b))
                return 0;
        } else if (a.isProcessingInstruction() || a.isComment() || a.isEntityReference()) {
            if (a.nodeName() != b.nodeName() || a.nodeValue() != b.nodeValue())
                return 0;
        } else if (a.isDocument()) {
            const QDomDocumentType ta = a.toDocument().doctype();
            const QDomDocumentType tb = b.toDocument().doctype();
            if (ta.name() != tb.name() || ta.publicId() != tb.publicId() || ta.systemId() != tb.systemId())
                return 0;
        }
        if (a.isElement() || a.isDocument() || a.isDocumentFragment())
            stack.append(Pair{partsOf(a), partsOf(b), 0});
        return 1;
    };
    // A text or section is compared by value alone: a written text read back as a section of the
    // same value is the same.
    if (written.isText() || written.isCDATASection()) {
        if (!(read.isText() || read.isCDATASection()) || written.nodeValue() != read.nodeValue())
            return differ(tr("the text \"%1\"").arg(shortText(written.nodeValue())));
        return true;
    }
    if (!compareNode(written, read))
        return differ(QStringLiteral("\"%1\"").arg(written.nodeName()));
    while (!stack.isEmpty()) {
        Pair &p = stack.last();
        // One side ran out: equal sizes close the level, otherwise the first extra part names its
        // parent.
        if (p.next == p.a.size() || p.next == p.b.size()) {
            if (p.a.size() != p.b.size()) {
                const Part &extra = p.a.size() > p.b.size() ? p.a.at(p.next) : p.b.at(p.next);
                const QDomNode parent = extra.node.parentNode();
                return differ(tr("what \"%1\" holds").arg(parent.nodeName()));
            }
            stack.removeLast();
            continue;
        }
        // Copies, and `next` advanced before compareNode, which may append to the stack and leave
        // `p` invalid.
        const Part a = p.a.at(p.next);
        const Part b = p.b.at(p.next);
        ++p.next;
        if (a.isText || b.isText) {
            if (a.isText != b.isText || a.text != b.text)
                return differ(tr("the text \"%1\" in \"%2\"")
                                  .arg(shortText(a.isText ? a.text : b.text), a.node.parentNode().nodeName()));
            continue;
        }
        if (!compareNode(a.node, b.node))
            return differ(tr("\"%1\" in \"%2\"").arg(a.node.nodeName(), a.node.parentNode().nodeName()));
    }
    return true;
}

void ZorXmlText::dropCharactersXmlCannotHold(QString &text)
{
    // Most texts hold only XML characters and are left without copying.
    if (ZorXmlName::holdsOnlyXmlChars(text))
        return;
    QString kept;
    kept.reserve(text.size());
    for (int i = 0; i < text.size();) {
        // The length in UTF-16 units of an XML character at `i`, or 0 when there is none; at least
        // one unit is skipped, so the loop always moves on.
        const int length = ZorXmlName::xmlCharAt(text, i);
        if (length > 0)
            kept += text.midRef(i, length);
        i += qMax(length, 1);
    }
    text = kept;
}

#include "zorxmlnesting.h"

#include <QByteArray>
#include <QDomDocument>
#include <QRegularExpression>
#include <QTextCodec>
#include <QVector>
#include <QXmlStreamReader>

#include <cstring>

namespace {

const int AnyModuleDepth = -1;

// A text as the scan sees it: code units of a QString, or bytes of an
// ASCII-compatible encoding (markup is ASCII, and no byte of a multi-byte
// character in such an encoding is one of the characters the scan looks at).
template <typename Unit>
struct Units
{
    const Unit *data;
    int size;

    static uint code(QChar c) { return c.unicode(); }
    static uint code(char c) { return uchar(c); }
    uint at(int i) const { return code(data[i]); }

    bool startsWith(int at, const char *literal) const
    {
        const int length = int(std::strlen(literal));
        if (at + length > size)
            return false;
        for (int k = 0; k < length; ++k) {
            if (this->at(at + k) != uchar(literal[k]))
                return false;
        }
        return true;
    }
    int indexOf(uint c, int from) const
    {
        for (int i = from; i < size; ++i) {
            if (at(i) == c)
                return i;
        }
        return -1;
    }
    int indexOf(const char *literal, int from, int end) const
    {
        for (int i = indexOf(uchar(literal[0]), from); i >= 0 && i < end; i = indexOf(uchar(literal[0]), i + 1)) {
            if (startsWith(i, literal))
                return i;
        }
        return -1;
    }
    // Index just past `literal` when it closes a construct opened before
    // `from`; -1 when the text ends first.
    int pastEnd(int from, const char *literal) const
    {
        const int at = indexOf(literal, from, size);
        return at < 0 ? -1 : at + int(std::strlen(literal));
    }
    int lineOf(int position) const
    {
        int line = 1;
        for (int i = 0; i < position && i < size; ++i) {
            if (at(i) == '\n')
                ++line;
        }
        return line;
    }
};

bool isNameEnd(uint c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>';
}

// Index of the ">" that ends a tag or a declaration begun before `from`,
// past quoted texts (attribute values may hold ">") and, in a declaration
// such as a DOCTYPE, past its internal subset in brackets; -1 when the text
// ends first.
template <typename Unit>
int closingBracket(const Units<Unit> &text, int from, bool declaration)
{
    uint quote = 0;
    int brackets = 0;
    for (int i = from; i < text.size; ++i) {
        const uint c = text.at(i);
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (declaration && c == '<' && (text.startsWith(i, "<!--") || text.startsWith(i, "<?"))) {
            // A comment or an instruction in the internal subset: a quote
            // there opens no value.
            const bool comment = text.at(i + 1) == '!';
            const int end = text.pastEnd(i + (comment ? 4 : 2), comment ? "-->" : "?>");
            if (end < 0)
                return -1;
            i = end - 1;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (declaration && c == '[') {
            ++brackets;
        } else if (declaration && c == ']') {
            --brackets;
        } else if (c == '>' && brackets <= 0) {
            return i;
        }
    }
    return -1;
}

// A tolerant scan of the markup: comments, CDATA, processing instructions
// and declarations are skipped, quoted attribute values may hold ">". It
// does not judge whether the text is well-formed (the parser does that
// afterwards); for any text the parser accepts it counts the nesting the
// parser will meet.
template <typename Unit>
ZorXmlNesting::Result scan(const Units<Unit> &text, int maxModuleDepth, int *line)
{
    const auto refuse = [&](ZorXmlNesting::Result result, int at) {
        if (line)
            *line = text.lineOf(at);
        return result;
    };
    QVector<bool> isModule;   // the open elements, innermost last
    isModule.reserve(ZorXmlNesting::MaxElementDepth);
    int moduleDepth = 0;
    int i = 0;
    const int size = text.size;
    while (i >= 0 && i < size) {
        i = text.indexOf('<', i);
        if (i < 0)
            break;
        if (text.startsWith(i, "<!--")) {
            i = text.pastEnd(i + 4, "-->");
        } else if (text.startsWith(i, "<![CDATA[")) {
            i = text.pastEnd(i + 9, "]]>");
        } else if (text.startsWith(i, "<?")) {
            i = text.pastEnd(i + 2, "?>");
        } else if (text.startsWith(i, "<!")) {
            const int end = closingBracket(text, i + 2, true);
            const int entity = text.indexOf("<!ENTITY", i, end < 0 ? size : end);
            if (entity >= 0)
                return refuse(ZorXmlNesting::DeclaresEntities, entity);
            i = end < 0 ? -1 : end + 1;
        } else if (text.startsWith(i, "</")) {
            if (!isModule.isEmpty() && isModule.takeLast())
                --moduleDepth;
            i = text.pastEnd(i + 2, ">");
        } else {
            int nameEnd = i + 1;
            while (nameEnd < size && !isNameEnd(text.at(nameEnd)))
                ++nameEnd;
            const bool module = nameEnd - i - 1 == 6 && text.startsWith(i + 1, "module");
            const int end = closingBracket(text, nameEnd, false);
            if (end < 0)
                break;
            const int modulesHere = moduleDepth + (module ? 1 : 0);
            if ((maxModuleDepth != AnyModuleDepth && modulesHere > maxModuleDepth)
                || isModule.size() + 1 > ZorXmlNesting::MaxElementDepth)
                return refuse(ZorXmlNesting::TooDeep, i);
            if (text.at(end - 1) != '/') {
                isModule.append(module);
                moduleDepth = modulesHere;
            }
            i = end + 1;
        }
    }
    return ZorXmlNesting::Allowed;
}

// The codec of a text in UTF-16 or UTF-32, told by its byte-order mark or,
// without one, by the "<" it must open with; none for the encodings whose
// markup is plain bytes.
QTextCodec *wideCodec(const QByteArray &bytes)
{
    if (bytes.size() < 4)
        return nullptr;
    const uchar *b = reinterpret_cast<const uchar *>(bytes.constData());
    const bool lowFirst = (b[0] == 0xFF && b[1] == 0xFE) || (b[0] == '<' && b[1] == 0);
    const bool highFirst = (b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0 && b[1] == '<');
    if (lowFirst)
        return QTextCodec::codecForName(b[2] == 0 && b[3] == 0 ? "UTF-32LE" : "UTF-16LE");
    if (highFirst)
        return QTextCodec::codecForName("UTF-16BE");
    if (b[0] == 0 && b[1] == 0 && ((b[2] == 0xFE && b[3] == 0xFF) || (b[2] == 0 && b[3] == '<')))
        return QTextCodec::codecForName("UTF-32BE");
    return nullptr;
}

// The text as the parser decodes it, where the parser would not read the
// bytes as they stand: UTF-16 and UTF-32, EBCDIC, and any encoding the
// declaration names but UTF-8 (a character of an encoding such as
// ISO-2022-JP may hold bytes that read as a quote or a bracket). False for
// the texts whose markup is the bytes themselves.
bool decodedAsTheParserReads(const QByteArray &bytes, QString &text)
{
    if (QTextCodec *codec = wideCodec(bytes)) {
        text = codec->toUnicode(bytes);
        return true;
    }
    // The declaration opens the text: "<?xml" in EBCDIC begins 4C 6F A7 94.
    QTextCodec *codec = bytes.startsWith("\x4c\x6f\xa7\x94") ? QTextCodec::codecForName("IBM037") : nullptr;
    const QByteArray start = bytes.startsWith("\xef\xbb\xbf") ? bytes.mid(3, 256) : bytes.left(256);
    const QString head = codec ? codec->toUnicode(start) : QString::fromLatin1(start);
    if (head.startsWith(QLatin1String("<?xml"))) {
        static const QRegularExpression encoding(QStringLiteral("^<\\?xml[^>]*\\sencoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
        const QRegularExpressionMatch m = encoding.match(head);
        QTextCodec *declared = m.hasMatch() ? QTextCodec::codecForName(m.captured(1).toLatin1()) : nullptr;
        if (declared)
            codec = declared->mibEnum() == 106 ? nullptr : declared;   // 106: UTF-8
    }
    if (!codec)
        return false;
    text = codec->toUnicode(bytes);
    return true;
}

template <typename Text>
bool readChecked(const Text &text, ZorXmlNesting::Result result, int line, QDomDocument &doc, QString *error,
                 ZorXmlNesting::Builder builder)
{
    doc = QDomDocument();
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (result != ZorXmlNesting::Allowed)
        return fail(ZorXmlNesting::refusal(result, line));
    QString message;
    int column = 0;
    QDomDocument read;
    bool parsed = false;
    if (builder == ZorXmlNesting::StreamReader) {
        QXmlStreamReader reader(text);
        parsed = read.setContent(&reader, false, &message, &line, &column);
    } else {
        parsed = read.setContent(text, false, &message, &line, &column);
    }
    if (!parsed)
        return fail(ZorXmlNesting::notWellFormed(message, line, column));
    doc = read;
    return true;
}

} // namespace

ZorXmlNesting::Result ZorXmlNesting::check(const QString &text, int *line)
{
    return scan(Units<QChar>{text.constData(), text.size()}, AnyModuleDepth, line);
}

ZorXmlNesting::Result ZorXmlNesting::checkProject(const QString &text, int maxModuleDepth)
{
    return scan(Units<QChar>{text.constData(), text.size()}, maxModuleDepth, nullptr);
}

ZorXmlNesting::Result ZorXmlNesting::check(const QByteArray &bytes, int *line)
{
    QString decoded;
    if (decodedAsTheParserReads(bytes, decoded))
        return check(decoded, line);
    return scan(Units<char>{bytes.constData(), bytes.size()}, AnyModuleDepth, line);
}

QString ZorXmlNesting::refusal(Result result, int line)
{
    switch (result) {
    case TooDeep:
        return tr("The XML is nested more than %1 elements deep (line %2); it is not read.")
            .arg(MaxElementDepth)
            .arg(line);
    case DeclaresEntities:
        return tr("The XML declares entities (line %1), which this file does not use; it is not read.").arg(line);
    case Allowed:
        break;
    }
    return QString();
}

QString ZorXmlNesting::notWellFormed(const QString &message, int line, int column)
{
    return tr("Not well-formed XML: %1 (line %2, column %3).").arg(message).arg(line).arg(column);
}

bool ZorXmlNesting::read(const QByteArray &text, QDomDocument &doc, QString *error, Builder builder)
{
    // A decoded text is parsed as it was scanned.
    QString decoded;
    if (decodedAsTheParserReads(text, decoded))
        return read(decoded, doc, error, builder);
    int line = 0;
    const Result result = check(text, &line);
    return readChecked(text, result, line, doc, error, builder);
}

bool ZorXmlNesting::read(const QString &text, QDomDocument &doc, QString *error, Builder builder)
{
    int line = 0;
    const Result result = check(text, &line);
    return readChecked(text, result, line, doc, error, builder);
}

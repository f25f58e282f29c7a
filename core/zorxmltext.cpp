#include "zorxmltext.h"

namespace {

// Whether the character at `i` is one XML holds; `length` becomes its
// length in UTF-16 units (2 for a pair of surrogates).
bool holdable(const QString &text, int i, int &length)
{
    const ushort c = text.at(i).unicode();
    length = 1;
    if (c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD))
        return true;
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
        length = 2;
        return true;
    }
    return false;
}

} // namespace

void ZorXmlText::dropCharactersXmlCannotHold(QString &text)
{
    int length = 1;
    int i = 0;
    while (i < text.size() && holdable(text, i, length))
        i += length;
    if (i == text.size())
        return;
    QString kept = text.left(i);
    kept.reserve(text.size());
    for (; i < text.size(); i += length) {
        if (holdable(text, i, length))
            kept += text.midRef(i, length);
    }
    text = kept;
}

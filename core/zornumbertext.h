// The text of a number as this system shows it wherever exactness matters:
// an integral value as the integer it is, any other with the fewest
// significant digits that read back as the same number.
#pragma once

#include <QString>

namespace ZorNumberText {

// An integral value below 2^53 as the integer it is ("2147483647", "0" for
// -0); empty for any other value.
QString integer(double value);

// integer() when the value is integral, otherwise the fewest significant
// digits, at most maxDigits, that read back as the same number; a value that
// needs more is written with maxDigits ('g' form). 17 digits write every
// double exactly; 15 write a computed value (a scaled one) without the
// noise of its last bits (0.1 * 3 reads 0.3). nan and inf as Qt writes them.
QString shortest(double value, int maxDigits = 17);

} // namespace ZorNumberText

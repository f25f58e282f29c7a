/*
 * Parses the whole text with ValueRangeSpec on each check, so every form fromString reads, long or
 * compact, is Acceptable.
 */
#include "valuesrangevalidator.h"

#include "valuerangespec.h"

ValuesRangeValidator::ValuesRangeValidator(QObject *parent)
    : QValidator(parent)
{
}

QValidator::State ValuesRangeValidator::validate(QString &input, int &) const
{
    ValueRangeSpec spec;
    spec.fromString(input);
    return spec.isValid() ? Acceptable : Intermediate;
}

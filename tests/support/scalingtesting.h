// For tests of value scaling whose subject is not the time limit.
#pragma once

#include "scalingevaluator.h"

// Formula calls may compute for 50 ms; a run slowed many times over (under
// ThreadSanitizer, say) must not refuse the formulas of a test about
// something else. While one of these lives, calls may compute for 5 s.
struct GenerousScalingLimit
{
    GenerousScalingLimit() { ScalingEvaluator::setTimeLimitMs(5000); }
    ~GenerousScalingLimit() { ScalingEvaluator::setTimeLimitMs(ScalingEvaluator::TimeLimitMs); }
    GenerousScalingLimit(const GenerousScalingLimit &) = delete;
    GenerousScalingLimit &operator=(const GenerousScalingLimit &) = delete;
};

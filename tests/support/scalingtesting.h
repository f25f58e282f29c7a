// For tests of value scaling whose subject is not the time limit.
#pragma once

#include "scalingevaluator.h"

// Formula calls are timed by the clock on the wall: on a machine loaded far
// beyond its cores a call of microseconds can be held off the processor past
// 50 ms and be refused. While one of these lives, calls may take 5 s.
struct GenerousScalingLimit
{
    GenerousScalingLimit() { ScalingEvaluator::setTimeLimitMs(5000); }
    ~GenerousScalingLimit() { ScalingEvaluator::setTimeLimitMs(ScalingEvaluator::TimeLimitMs); }
    GenerousScalingLimit(const GenerousScalingLimit &) = delete;
    GenerousScalingLimit &operator=(const GenerousScalingLimit &) = delete;
};

// Small array helpers.
#pragma once

#include "support/CommonTypes.h"

/// The largest of values[0..lastIndex]; the first element starts the running
/// maximum. Needs at least one element (throws std::out_of_range otherwise).
std::int32_t MaxOfArray(const TIArray& values, std::int32_t lastIndex);
/// The first index holding the maximum; -1 for an empty array or on any error.
std::int32_t IndexOfMax(const TIArray& values);

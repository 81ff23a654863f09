/*
 * Finds the largest value and its first position in two passes: IndexOfMax takes the maximum from
 * MaxOfArray, then searches for it, so {3, 7, 7} gives 1.
 */
#include "support/MatheModul.h"

std::int32_t MaxOfArray(const TIArray& values, std::int32_t lastIndex) {
  std::int32_t maximum = values.at(0);
  for (std::int32_t i = 1; i <= lastIndex; ++i) {
    const std::int32_t value = values.at(static_cast<std::size_t>(i));
    if (value > maximum) maximum = value;
  }
  return maximum;
}

std::int32_t IndexOfMax(const TIArray& values) {
  try {
    const auto high = static_cast<std::int32_t>(values.size()) - 1;
    // For an empty array high is -1 and at(0) throws in there.
    const std::int32_t maximum = MaxOfArray(values, high);
    for (std::int32_t i = 0; i <= high; ++i) {
      if (values[static_cast<std::size_t>(i)] == maximum) return i;
    }
  } catch (const std::exception&) {
    // An empty array, or anything else amiss, simply has no maximum.
  }
  return -1;
}

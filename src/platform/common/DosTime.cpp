#include "platform/Platform.h"

namespace platform {

std::uint32_t PackDosDateTime(int year, int month, int day, int hour, int minute, int second) {
  // Outside the format's years a stamp keeps its order: the first or the last one.
  if (year < 1980) return PackDosDateTime(1980, 1, 1, 0, 0, 0);
  if (year > 2107) return PackDosDateTime(2107, 12, 31, 23, 59, 58);
  const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  const auto time = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

}  // namespace platform

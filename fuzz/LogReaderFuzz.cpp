// Fuzzes the log's line-end normalising: any bytes become the written form,
// every byte but the line ends is kept, and the written form stays as it is.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/RunLog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string contents(reinterpret_cast<const char*>(data), size);
  const std::string written = NormaliseLineEnds(contents);
  WrittenFormCheck check;
  check.Feed(written);
  if (!check.Complete() || NormaliseLineEnds(written) != written) std::abort();
  const auto isLineEnd = [](char c) { return c == '\r' || c == '\n'; };
  std::string kept = contents;
  std::string keptWritten = written;
  kept.erase(std::remove_if(kept.begin(), kept.end(), isLineEnd), kept.end());
  keptWritten.erase(std::remove_if(keptWritten.begin(), keptWritten.end(), isLineEnd),
                    keptWritten.end());
  if (kept != keptWritten) std::abort();
  WrittenFormCheck original;
  original.Feed(contents);
  if (original.Complete() != (written == contents)) std::abort();
  return 0;
}

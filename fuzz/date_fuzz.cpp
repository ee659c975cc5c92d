// Feeds arbitrary text to the HTTP date readers, and checks that every date
// written by HttpDateText reads back as the same moment.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "NkGlobal.h"
#include "NkGlobalProtocols.h"
#include "NkSys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::string rest = text;
  const TDateTime date = ParseInternetDate(rest);
  Check(std::isfinite(date));
  Check(rest.size() <= text.size() + 1);  // a blank may be put after a day name's comma
  Check(std::isfinite(LocalTimeFromHttpDate(text)));
  const TDateTime zone = ZoneOffsetFromText(text);
  Check(zone > -1 && zone < 1);
  const int day = DayNameIndex(text);
  Check(day >= 0 && day <= 7);
  const int month = MonthIndex(text);
  Check(month >= 0 && month <= 12);

  if (size >= 6) {
    const int year = 1980 + data[0] % 100;
    const int month_number = 1 + data[1] % 12;
    const int day_number = 1 + data[2] % 28;
    const TDateTime moment = NkSys::EncodeDate(year, month_number, day_number) +
                             NkSys::EncodeTime(data[3] % 24, data[4] % 60, data[5] % 60, 0);
    std::string written = HttpDateText(moment);
    Check(std::fabs(ParseInternetDate(written) - moment) < 1e-8);
    Check(written == "GMT");
  }
  return 0;
}

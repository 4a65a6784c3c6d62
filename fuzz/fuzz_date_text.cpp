// Date texts: no crash on any text, and every day read is shown as a text that gives it back.
#include "conversions/conversions.h"
#include "fuzz/fuzz_text_input.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tallimor;
    if (size < 1)
        return 0;
    const QString text = fuzzing::LocaleAndText(data, size);

    const bool isDate = IsDateText(text);
    const auto day = DateTextToDay(text);
    if (day.has_value() != isDate)
        std::abort();
    if (day) {
        const QString shown = DayToDateText(*day);
        if (!IsDateText(shown) || DateTextToDay(shown) != day)
            std::abort();
    }
    if (size >= 5) {
        std::int32_t any;
        std::memcpy(&any, data + 1, sizeof any);
        const QString shown = DayToDateText(any);  // any day number: empty or a readable date
        if (!shown.isEmpty() && DateTextToDay(shown) != any)
            std::abort();
    }
    return 0;
}

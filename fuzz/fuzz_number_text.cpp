// Number and amount texts: no crash on any text, and every amount read formats to a text that
// reads back to the same amount at two decimals.
#include "conversions/conversions.h"
#include "fuzz/fuzz_text_input.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tallimor;
    if (size < 1)
        return 0;
    const QString text = fuzzing::LocaleAndText(data, size);

    const bool isNumber = IsNumberText(text);
    const auto asDouble = TextToDouble(text);
    if (asDouble && !isNumber)
        std::abort();
    if (asDouble && !std::isfinite(*asDouble))
        std::abort();
    (void)LeadingNumber(text);
    (void)TextToInt16(text);

    if (const auto amount = TextToAmount(text)) {
        if (!isNumber)
            std::abort();
        const QString shown = FormatAmount(*amount);
        const auto back = TextToAmount(shown);
        if (!back || !IsNumberText(shown))
            std::abort();
        // Two decimals: the difference is below half a cent, rounded away from zero.
        if (std::llabs(back->units - amount->units) > 50)
            std::abort();
    }
    if (asDouble) {
        const QString general = NumberText(*asDouble);
        if (!IsNumberText(general) || !TextToDouble(general))
            std::abort();
    }
    return 0;
}

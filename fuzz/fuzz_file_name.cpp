// The file-name check against the two wildcard patterns "*[;-?[* ]*" and "*]*" matched
// literally, character by character, and the typed-name normalisation.
#include "conversions/conversions.h"
#include "store/guarded_open.h"

#include <cstdlib>

namespace {

// "*[;-?[* ]*": some character in the range ';'..'?' or one of '[', '*', ' '.
// "*]*": some ']'.
bool MatchesRefusedPattern(const QString &name)
{
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if ((u >= u';' && u <= u'?') || u == u'[' || u == u'*' || u == u' ' || u == u']')
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tallimor;
    const QString name = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    if (IsIllegalFileName(name) != MatchesRefusedPattern(name))
        std::abort();
    const QString typed = TrimLeft(TrimRight(UpperCase(name)));
    if (typed.startsWith(u' ') || typed.endsWith(u' '))
        std::abort();
    return 0;
}

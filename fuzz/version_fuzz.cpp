// The version text: the version file, "ClientVersion" and
// "ClientMiniUpdateVersion" of the configuration, and the break-point file's
// download version.
#include "fuzz_support.h"
#include "install/local_client_version.h"

namespace {

bool Less(const LocalClientVersion& a, const LocalClientVersion& b) { return a < b; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    const std::wstring text = fuzz::ConsumeWide(fdp, 256);
    const LocalClientVersion parsed = Versions::Parse(text);

    // A parsed version prints to text that parses to the same version, and
    // that text is the canonical one.
    const std::wstring printed = Versions::ToText(parsed);
    FUZZ_CHECK(Versions::Parse(printed) == parsed);
    FUZZ_CHECK(Versions::ToText(Versions::Parse(printed)) == printed);

    // Any four numbers survive the same trip.
    LocalClientVersion any;
    any.major = fdp.ConsumeIntegral<int32_t>();
    any.minor = fdp.ConsumeIntegral<int32_t>();
    any.build = fdp.ConsumeIntegral<int32_t>();
    any.revision = fdp.ConsumeIntegral<int32_t>();
    FUZZ_CHECK(Versions::Parse(Versions::ToText(any)) == any);

    // The order is a strict total order.
    FUZZ_CHECK(!Less(parsed, parsed));
    const int relations = int(Less(parsed, any)) + int(Less(any, parsed)) + int(parsed == any);
    FUZZ_CHECK(relations == 1);

    // The number readers clamp instead of overflowing: a 64-bit reading of
    // the same text either fits the 32-bit one or sits beyond its limits.
    const int64_t wide = Versions::ParseInt64(text);
    const int32_t narrow = Versions::ParseInt32(text);
    if (wide >= INT32_MIN && wide <= INT32_MAX) {
        FUZZ_CHECK(narrow == wide);
    } else {
        FUZZ_CHECK(narrow == (wide < 0 ? INT32_MIN : INT32_MAX));
    }
    // The text after a fourth dot is ignored.
    FUZZ_CHECK(Versions::Parse(printed + L"." + text) == parsed);
    return 0;
}

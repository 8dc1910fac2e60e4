// GUID text forms: parsing, formatting, malformed texts.
#include <gtest/gtest.h>

#include "platform/com.h"

namespace {

// Checked while compiling, so a MakeGuid that parses wrongly, or can no longer run at compile
// time, breaks the build. The second line covers the braced form.
static_assert(MakeGuid("EFCE3213-5048-45C7-B510-689BE1ECEA44").Data1 == 0xEFCE3213);
static_assert(MakeGuid("{00000001-0000-0000-C000-000000000046}") == IID_IClassFactory);

// The texts are braced and in upper case because that is the form GuidToString writes; other
// spellings would parse but not compare equal.
TEST(GuidTest, FormatAndParseRoundTrip) {
    const char* texts[] = {
        "{EFCE3213-5048-45C7-B510-689BE1ECEA44}",
        "{00000000-0000-0000-0000-000000000000}",
        "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}",
        "{62BE5D10-60EB-11D0-BD3B-00A0C911CE86}",
    };
    for (const char* text : texts) {
        GUID g;
        ASSERT_TRUE(ParseGuid(text, &g)) << text;
        EXPECT_EQ(GuidToString(g), text);
    }
    const GUID prismo = MakeGuid("EFCE3213-5048-45C7-B510-689BE1ECEA44");
    EXPECT_EQ(prismo.Data2, 0x5048);
    EXPECT_EQ(prismo.Data3, 0x45C7);
    // The last two groups, B510 and 689BE1ECEA44, are stored byte by byte in the order written,
    // while the first three are numbers.
    const uint8_t data4[8] = {0xB5, 0x10, 0x68, 0x9B, 0xE1, 0xEC, 0xEA, 0x44};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(prismo.Data4[i], data4[i]);
}

TEST(GuidTest, LowerCaseAndUnbracedInput) {
    GUID a, b;
    ASSERT_TRUE(ParseGuid("efce3213-5048-45c7-b510-689be1ecea44", &a));
    ASSERT_TRUE(ParseGuid("{EFCE3213-5048-45C7-B510-689BE1ECEA44}", &b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(GuidToString(a), "{EFCE3213-5048-45C7-B510-689BE1ECEA44}");
}

TEST(GuidTest, MalformedTextsLeaveTheOutputAlone) {
    const char* bad[] = {
        "",
        "{}",
        "EFCE3213-5048-45C7-B510-689BE1ECEA4",     // short
        "EFCE3213-5048-45C7-B510-689BE1ECEA445",   // long
        "{EFCE3213-5048-45C7-B510-689BE1ECEA44",   // no closing brace
        "EFCE3213-5048-45C7-B510-689BE1ECEA44}",   // no opening brace
        "(EFCE3213-5048-45C7-B510-689BE1ECEA44)",  // wrong brackets
        "EFCE3213x5048-45C7-B510-689BE1ECEA44",    // dash replaced
        "EFCE32135-048-45C7-B510-689BE1ECEA44",    // dash moved
        "EFCE3213-5048-45C7-B510-689BE1ECEA4G",    // not hex
        "EFCE3213-5048-45C7-B510-689BE1ECEA 4",    // space
        "+FCE3213-5048-45C7-B510-689BE1ECEA44",    // sign
        "{{FCE3213-5048-45C7-B510-689BE1ECEA4}}",
    };
    // No field is zero, so an output that was cleared or half filled before the error was found
    // would differ from it.
    const GUID sentinel = MakeGuid("11111111-2222-3333-4444-555555555555");
    for (const char* text : bad) {
        GUID g = sentinel;
        EXPECT_FALSE(ParseGuid(text, &g)) << text;
        EXPECT_EQ(g, sentinel) << text;
    }
}

TEST(GuidTest, OrderingIsStrictAndTotal) {
    // The two differ only in the last byte, so the comparison has to reach the end of Data4 to
    // order them.
    const GUID a = MakeGuid("00000001-0000-0000-0000-000000000000");
    const GUID b = MakeGuid("00000001-0000-0000-0000-000000000001");
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a < a);
}

TEST(HResultTest, NamesAndHex) {
    EXPECT_EQ(HResultToString(REGDB_E_CLASSNOTREG), "REGDB_E_CLASSNOTREG");
    // A code without a known name comes out as 0x and eight hex digits.
    EXPECT_EQ(HResultToString(MakeHr(0x80041234)), "0x80041234");
}

}  // namespace

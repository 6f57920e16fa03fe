#include <gtest/gtest.h>

#include "common/text.hpp"

using namespace kestrova;

TEST(Text, LowerCasingIsFullUnicodeWithRootLocale) {
    EXPECT_EQ(to_lower("SKU编码"), "sku编码");
    EXPECT_EQ(to_lower("İ"), "i\xCC\x87");  // not the Turkish dotless rule
    EXPECT_EQ(to_lower("ΣΑΣ"), "σας");      // final sigma
    EXPECT_EQ(to_lower("ẞ"), "ß");
    EXPECT_EQ(to_lower("ＡＢ"), "ａｂ");
    EXPECT_EQ(to_lower("HTTP://X/IMAGE.JPG"), "http://x/image.jpg");
    // Ill-formed bytes pass through, the rest is still lower-cased.
    EXPECT_EQ(to_lower("A\xFF\xC3\x84"), "a\xFF\xC3\xA4");
}

TEST(Text, TrimRemovesExactlyTheWhiteSpaceSet) {
    // Removed: ASCII white space, U+0085, U+00A0, U+2028, U+2029, U+3000, U+001C..U+001F.
    EXPECT_EQ(trim(" \t\n\v\f\r a b \r\n"), "a b");
    EXPECT_EQ(trim("\xC2\x85\xC2\xA0x\xE2\x80\xA8\xE2\x80\xA9"), "x");
    EXPECT_EQ(trim("\xE3\x80\x80商品\xE3\x80\x80"), "商品");
    EXPECT_EQ(trim("\x1C\x1D\x1Ex\x1F"), "x");
    // Kept: byte-order mark, zero-width space, other controls.
    EXPECT_EQ(trim("\xEF\xBB\xBFsku "), "\xEF\xBB\xBFsku");
    EXPECT_EQ(trim("\xE2\x80\x8Bx\xE2\x80\x8B"), "\xE2\x80\x8Bx\xE2\x80\x8B");
    EXPECT_EQ(trim("\x01x\x7F"), "\x01x\x7F");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim(""), "");
}

TEST(Text, LengthsAndCutsCountCodePoints) {
    EXPECT_EQ(char_count("abc"), 3u);
    EXPECT_EQ(char_count("商品名"), 3u);
    EXPECT_EQ(char_count("😀a"), 2u);
    EXPECT_EQ(first_chars("商品名称", 2), "商品");
    EXPECT_EQ(first_chars("ab", 5), "ab");
}

TEST(Text, HttpSchemeIsCaseSensitive) {
    EXPECT_TRUE(starts_with_http_scheme("http://a"));
    EXPECT_TRUE(starts_with_http_scheme("https://a"));
    EXPECT_FALSE(starts_with_http_scheme("HTTP://a"));
    EXPECT_FALSE(starts_with_http_scheme(" http://a"));
    EXPECT_FALSE(starts_with_http_scheme("ftp://a"));
}

TEST(Text, WhatATerminalWouldObeyIsWrittenVisibly) {
    const std::pair<std::string, std::string> cases[] = {
        {"SKU\x1b[31mred\x1b[0m", "SKU\\x1b[31mred\\x1b[0m"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\r\x07\x1f\x7f", "\\x0d\\x07\\x1f\\x7f"},
        // Line feed and tab keep their meaning.
        {"two\nlines\tand tab", "two\nlines\tand tab"},
        // C1 as UTF-8; the characters beside them are not controls.
        {"\xC2\x85\xC2\x9b\xC2\x9f", "\\u0085\\u009b\\u009f"},
        {"\xC2\xA0商品", "\xC2\xA0商品"},
        // Bytes outside well-formed UTF-8, one by one: a lone 0x9B is an 8-bit CSI; a cut
        // character, an overlong form, a surrogate and a lead byte before ASCII.
        {"\x9b[31mred", "\\x9b[31mred"},
        {"\x85\xC2", "\\x85\\xc2"},
        {"货\xE5\x8F", "货\\xe5\\x8f"},
        {"\xC0\xAF\xED\xA0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},
        {"\xC2\x7f商品", "\\xc2\\x7f商品"},
        // The bidirectional embeddings, overrides and isolates, which would make the rest of a
        // line read backwards; their neighbours are ordinary characters.
        {"abc\xE2\x80\xAEgpj.exe", "abc\\u202egpj.exe"},
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202a\\u202b\\u202c\\u202d"},
        {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
        {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
         "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
        {"plain 文本 \\x1b", "plain 文本 \\x1b"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(escape_controls(in), out) << in;
}

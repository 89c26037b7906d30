#include "zanth_tessel/loader/html/utils/charset_labels.hpp"

#include <algorithm>
#include <initializer_list>

#include <string>

namespace zanth_tessel::loader {

namespace {

struct Family {
    CharsetLabels::Encoding encoding;
    std::initializer_list<std::string_view> labels;
};

// The web's label table. Several encodings are read wider than their names say, as browsers read
// them: Latin-1 and ASCII as windows-1252, ISO-8859-9 as windows-1254, TIS-620 as windows-874,
// EUC-KR as the Unified Hangul Code, Shift_JIS as windows-31j, GB2312 as GBK (decoded by the
// GB18030 superset), Big5 with the Hong Kong additions, EUC-JP with the vendor rows.
// A declared UTF-16 page has no zero bytes (those are caught before any label is read), so its
// labels read as UTF-8; x-user-defined declared in markup reads as windows-1252.
const Family kFamilies[] = {
    {{"UTF-8", "UTF-8"}, {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
    {{"IBM866", "CP866"}, {"866", "cp866", "csibm866", "ibm866"}},
    {{"ISO-8859-2", "ISO-8859-2"},
     {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
      "latin2"}},
    {{"ISO-8859-3", "ISO-8859-3"},
     {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
      "latin3"}},
    {{"ISO-8859-4", "ISO-8859-4"},
     {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
      "latin4"}},
    {{"ISO-8859-5", "ISO-8859-5"},
     {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
      "iso_8859-5:1988"}},
    {{"ISO-8859-6", "ISO-8859-6"},
     {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
      "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
    {{"ISO-8859-7", "ISO-8859-7"},
     {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
      "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
    {{"ISO-8859-8", "ISO-8859-8"},
     {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8",
      "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
    // The same bytes in logical order: the decoding is the same.
    {{"ISO-8859-8-I", "ISO-8859-8"}, {"csiso88598i", "iso-8859-8-i", "logical"}},
    {{"ISO-8859-10", "ISO-8859-10"},
     {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
    {{"ISO-8859-13", "ISO-8859-13"}, {"iso-8859-13", "iso8859-13", "iso885913"}},
    {{"ISO-8859-14", "ISO-8859-14"}, {"iso-8859-14", "iso8859-14", "iso885914"}},
    {{"ISO-8859-15", "ISO-8859-15"},
     {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
    {{"ISO-8859-16", "ISO-8859-16"}, {"iso-8859-16"}},
    {{"KOI8-R", "KOI8-R"}, {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
    {{"KOI8-U", "KOI8-RU"}, {"koi8-ru", "koi8-u"}},
    {{"macintosh", "MACINTOSH"}, {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
    {{"windows-874", "CP874"}, {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
    {{"windows-1250", "CP1250"}, {"cp1250", "windows-1250", "x-cp1250"}},
    {{"windows-1251", "CP1251"}, {"cp1251", "windows-1251", "x-cp1251"}},
    {{"windows-1252", "CP1252"},
     {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1",
      "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}},
    {{"windows-1253", "CP1253"}, {"cp1253", "windows-1253", "x-cp1253"}},
    {{"windows-1254", "CP1254"},
     {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989",
      "l5", "latin5", "windows-1254", "x-cp1254"}},
    {{"windows-1255", "CP1255"}, {"cp1255", "windows-1255", "x-cp1255"}},
    {{"windows-1256", "CP1256"}, {"cp1256", "windows-1256", "x-cp1256"}},
    {{"windows-1257", "CP1257"}, {"cp1257", "windows-1257", "x-cp1257"}},
    {{"windows-1258", "CP1258"}, {"cp1258", "windows-1258", "x-cp1258"}},
    {{"x-mac-cyrillic", "MAC-CYRILLIC"}, {"x-mac-cyrillic", "x-mac-ukrainian"}},
    {{"GBK", "GB18030"},
     {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
    {{"gb18030", "GB18030"}, {"gb18030"}},
    {{"Big5", "BIG5-HKSCS"}, {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
    {{"EUC-JP", "EUC-JP-MS"}, {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
    {{"ISO-2022-JP", "ISO-2022-JP"}, {"csiso2022jp", "iso-2022-jp"}},
    {{"Shift_JIS", "CP932"},
     {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
    {{"EUC-KR", "CP949"},
     {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
      "ksc_5601", "windows-949"}},
    {{"replacement", ""},
     {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
    {{"UTF-16BE", "UTF-8"}, {"unicodefffe", "utf-16be"}},
    {{"UTF-16LE", "UTF-8"},
     {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
    {{"x-user-defined", "CP1252"}, {"x-user-defined"}},
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

std::optional<CharsetLabels::Encoding> CharsetLabels::find(std::string_view label) {
    while (!label.empty() && is_blank(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_blank(label.back())) label.remove_suffix(1);
    // ASCII case only: a label is ASCII, and full case mapping would let the Kelvin sign stand for "k".
    std::string key(label);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const Family& family : kFamilies)
        if (std::find(family.labels.begin(), family.labels.end(), key) != family.labels.end()) return family.encoding;
    return std::nullopt;
}

}  // namespace zanth_tessel::loader

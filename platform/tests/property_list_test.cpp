// The string-array property list against outside readers and writers: python3's plistlib reads
// what we write and we read what it writes, xmllint finds our text well-formed, and the strict
// reader refuses every other form with a reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/PropertyList.h"
#include "testing/TestKit.h"

namespace platform {
namespace {

// Writes two lower-case digits for each byte, the same form as Python's bytes.hex(), so the
// results compare as text. The bytes are read as unsigned because a negative char would index
// outside the digits: 0xC3 gives "c3".
std::string PlistHex(const std::string& s) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : s) {
        hex.push_back(kDigits[c >> 4]);
        hex.push_back(kDigits[c & 15]);
    }
    return hex;
}

// Strings that need escaping, non-ASCII text, white space kept as is, and an empty string.
const std::vector<std::string> kPlistSamples = {
    "$HOME/Documents/com.kelbri.sdk/draft/m/3F2A",
    "$APP/a&b<c>d]]>e",
    "/x/\xC3\x9Cml\xC3\xA4ut/\xE8\x8D\x89\xE7\xA8\xBF/\xF0\x9F\x98\x80.mp4",
    "",
    "  tab\tline\nfeed\rreturn\r\nboth  ",
    "&amp; stays literal, \"quoted\" 'too'",
};

// Each list passes through the writer, then xmllint, Python and our own reader, so a mistake
// shared by our writer and reader still shows up.
TEST(PropertyListTest, PythonReadsWhatWeWriteAndXmllintAccepts) {
    testkit::TempDir dir("zanfo_plist");
    for (const std::vector<std::string>& strings :
         {kPlistSamples, std::vector<std::string>{}, std::vector<std::string>{"one"}}) {
        const std::optional<std::string> text = WriteStringArrayPropertyList(strings);
        ASSERT_TRUE(text);
        const std::string file = dir.File("list.plist");
        ASSERT_TRUE(testkit::WriteFileText(file, *text));
        // Error output is merged into the captured text, so a mere warning fails the check even
        // when xmllint exits with success.
        const testkit::CommandResult lint =
            testkit::RunCommand("xmllint --noout " + testkit::ShellQuote(file) + " 2>&1");
        EXPECT_TRUE(lint.ok() && lint.output.empty()) << lint.output << *text;
        // Python prints one line for each string, "=" and then its hex digits. Hex keeps line
        // feeds and other special characters inside a string from disturbing the comparison.
        const testkit::CommandResult read = testkit::RunCommand(
            "python3 -c 'import plistlib,sys\n"
            "v=plistlib.load(open(sys.argv[1],\"rb\"))\n"
            "assert isinstance(v,list)\n"
            "print(\"\\n\".join(\"=\"+s.encode().hex() for s in v))' " +
            testkit::ShellQuote(file));
        ASSERT_TRUE(read.ok()) << *text;
        // The leading "=" tells an empty string from no string: the list {""} gives "=" and an
        // empty list gives nothing, each followed by the one line feed print adds.
        std::string want;
        for (size_t i = 0; i < strings.size(); ++i)
            want += (i ? "\n=" : "=") + PlistHex(strings[i]);
        EXPECT_EQ(read.output, want + "\n") << *text;
        // And our own reader gives the strings back.
        const std::optional<std::vector<std::string>> back = ReadStringArrayPropertyList(*text);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, strings);
    }
}

TEST(PropertyListTest, ReadsWhatPythonWrites) {
    testkit::TempDir dir("zanfo_plist");
    // plistlib turns "\r" into "\n" itself, so the samples it writes carry none.
    const std::vector<std::vector<std::string>> lists = {
        {"$HOME/a b/c", "a&b<c>d", "\xE8\x8D\x89\xE7\xA8\xBF \xF0\x9F\x98\x80", "", "x\ty\nz"},
        {},
    };
    for (const std::vector<std::string>& strings : lists) {
        std::string args;
        // An empty string travels as "=", since an empty word would vanish from the command line,
        // and Python strips the sign again. The others are pure hex digits and need no quoting:
        // "x\ty\nz" becomes 7809790a7a.
        for (const std::string& s : strings) args += " " + (s.empty() ? "=" : PlistHex(s));
        const std::string file = dir.File("python.plist");
        const testkit::CommandResult write = testkit::RunCommand(
            "python3 -c 'import plistlib,sys\n"
            "v=[bytes.fromhex(a.strip(\"=\")).decode() for a in sys.argv[2:]]\n"
            "plistlib.dump(v,open(sys.argv[1],\"wb\"))' " +
            testkit::ShellQuote(file) + args);
        ASSERT_TRUE(write.ok());
        std::string reason;
        const std::optional<std::vector<std::string>> read =
            ReadStringArrayPropertyList(testkit::ReadFileText(file), &reason);
        // Fatal on purpose of the next line, which reads the optional's value.
        ASSERT_TRUE(read) << reason;
        EXPECT_EQ(*read, strings);
    }
}

TEST(PropertyListTest, AcceptsTheFormsOfTheFormat) {
    const std::string head = "<plist version=\"1.0\">";
    // The accepted variations are either quote style, spaces before a closing bracket, a missing
    // version, a document type with a system or public identifier, and both short and empty forms
    // of an element. Character references are decoded to UTF-8, so &#x1F600; becomes four bytes.
    // Literal line ends are normalised as XML demands, "\r\n" and a lone "\r" both to "\n", while
    // the reference &#13; keeps its carriage return.
    const struct {
        std::string text;
        std::vector<std::string> want;
    } cases[] = {
        {head + "<array><string>a</string></array></plist>", {"a"}},
        {"\n <?xml version='1.0' encoding='utf-8' standalone=\"yes\" ?>\n<!DOCTYPE plist SYSTEM "
         "'x.dtd' >\n<plist>\n<array >\n<string >a</string >\n<string/><string />\n</array>\n"
         "</plist >\n\n",
         {"a", "", ""}},
        {"<!DOCTYPE plist PUBLIC \"-//X//DTD//EN\" \"y.dtd\"><plist><array/></plist>", {}},
        {head + "<array><string>&#65;&#x42;&#x1F600;&quot;&apos;&amp;&lt;&gt;</string></array>"
                "</plist>",
         {"AB\xF0\x9F\x98\x80\"'&<>"}},
        {head + "<array><string>a\r\nb\rc&#13;</string></array></plist>", {"a\nb\nc\r"}},
    };
    for (const auto& c : cases) {
        std::string reason;
        const std::optional<std::vector<std::string>> read =
            ReadStringArrayPropertyList(c.text, &reason);
        ASSERT_TRUE(read) << c.text << ": " << reason;
        EXPECT_EQ(*read, c.want) << c.text;
    }
}

TEST(PropertyListTest, RefusesEveryOtherFormWithAReason) {
    const std::string head = "<plist version=\"1.0\"><array>";
    const std::string tail = "</array></plist>";
    // The cases go from the document inwards: its ends, the declaration, the document type, the
    // root and array, the string elements, references, and raw bytes. The last ones hold a control
    // character, a cut-off sequence, an overlong form, an encoded surrogate and a zero byte. That
    // final case passes its length, 8 + 3 + 9 = 20, because the text would otherwise end at the
    // zero.
    const std::string cases[] = {
        "",
        "<plist version=\"1.0\"><array>",
        head + "<string>a</string>" + tail + "x",
        head + "<string>a</string>" + tail + "<plist/>",
        "<?xml version=\"1.1\"?>" + head + tail,
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + head + tail,
        "<?xml encoding=\"UTF-8\"?>" + head + tail,
        "<!DOCTYPE plist [<!ENTITY e \"x\">]>" + head + "<string>&e;</string>" + tail,
        "<!DOCTYPE html>" + head + tail,
        "<plist version=\"2.0\"><array/></plist>",
        "<plist><dict/></plist>",
        "<plist><array/><array/></plist>",
        head + "<!-- note --><string>a</string>" + tail,
        head + "<string>a<!-- note --></string>" + tail,
        head + "<string><![CDATA[a]]></string>" + tail,
        head + "<string>a]]>b</string>" + tail,
        head + "<string id=\"1\">a</string>" + tail,
        head + "<integer>1</integer>" + tail,
        head + "<array/>" + tail,
        head + "text<string>a</string>" + tail,
        head + "<string>a</strong>" + tail,
        head + "<stringx>a</stringx>" + tail,
        head + "<string>a" + tail,
        head + "<string>&nbsp;</string>" + tail,
        head + "<string>&#0;</string>" + tail,
        head + "<string>&#xD800;</string>" + tail,
        head + "<string>&#x110000;</string>" + tail,
        head + "<string>&#xFFFE;</string>" + tail,
        head + "<string>&#;</string>" + tail,
        head + "<string>&#12a;</string>" + tail,
        head + "<string>& </string>" + tail,
        head + std::string("<string>a\x01</string>") + tail,
        head + "<string>\xC3</string>" + tail,
        head + "<string>\xC0\xAF</string>" + tail,
        head + "<string>\xED\xA0\x80</string>" + tail,
        head + std::string("<string>a\0b</string>", 20) + tail,
    };
    for (const std::string& text : cases) {
        // A fresh string for each case, so a reason left by an earlier refusal cannot satisfy the
        // check.
        std::string reason;
        EXPECT_FALSE(ReadStringArrayPropertyList(text, &reason)) << text;
        EXPECT_FALSE(reason.empty()) << text;
    }
}

TEST(PropertyListTest, WriterRefusesWhatXmlCannotCarry) {
    // Two control characters, a byte that UTF-8 never uses, a lead byte without its continuation,
    // and U+FFFE, which is well-formed UTF-8 but not an XML character.
    const std::string cases[] = {std::string("a\x01"), std::string("a\0b", 3), "\xFF", "\xC3",
                                 "\xEF\xBF\xBE"};
    for (const std::string& s : cases) {
        std::string reason;
        EXPECT_FALSE(WriteStringArrayPropertyList({"fine", s}, &reason)) << PlistHex(s);
        // The reason counts strings from zero, so the bad one after "fine" is string 1.
        EXPECT_NE(reason.find("string 1"), std::string::npos) << reason;
    }
}

}  // namespace
}  // namespace platform

// XML reader: documents of UTF-8 and UTF-16, nesting, text, comments and the
// failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "test_text_support.h"
#include "xuxml.h"

namespace {

// One '?' stands for each unit from 0x80 up, so an accented letter shows as one mark and a
// surrogate pair as two.
std::string N(const char16_t *t, uint64_t n) {
    std::string s;
    for (uint64_t i = 0; i < n; ++i)
        s.push_back(t[i] < 0x80 ? char(t[i]) : '?');
    return s;
}

// The tree as text: name(attr=value,...)[text]{children}.
std::string dump(const XuXmlNode *n) {
    std::string s;
    if (n->prefix)
        s += N(n->prefix, n->prefixLength) + ":";
    s += N(n->name, n->nameLength);
    // One cursor serves both the attribute walk and the child walk. They don't overlap, and each
    // first call sets it anew; the recursion has its own.
    uint64_t it;
    // The count decides whether brackets are written at all, so a node without attributes shows
    // just its name.
    if (n->attributes.count) {
        s += "(";
        for (XuXmlAttribute *a = n->firstAttribute(it); a; a = n->nextAttribute(it)) {
            if (s.back() != '(')
                s += ",";
            if (a->prefix)
                s += N(a->prefix, a->prefixLength) + ":";
            s += N(a->name, a->nameLength) + "=" + N(a->value, a->valueLength);
        }
        s += ")";
    }
    if (n->text)
        s += "[" + N(n->text, n->textLength) + "]";
    if (n->children.count) {
        s += "{";
        for (XuXmlNode *c = n->firstChild(it); c; c = n->nextChild(it)) {
            // Checked for every child on the way down, so each successful case also proves the
            // parent links.
            EXPECT_EQ(c->parent, n);
            if (s.back() != '{')
                s += ",";
            s += dump(c);
        }
        s += "}";
    }
    return s;
}

const char kDecl[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// One document and its outcome. Either tree or messages matters, depending on result: the tree is
// compared after a success and the messages after a failure.
struct XmlCase {
    const char *name;
    std::string document;
    int result;
    const char *tree;               // dump of the root on success
    std::vector<uint16_t> messages; // posted on failure
};

// The rows fix the subset of XML that is read. White space between elements makes no text node,
// comments vanish, and a pair of double quotes around a text is removed while a single one stays.
// Attribute values need double quotes; self-closed tags and text mixed with child elements are
// syntax errors. The ISO-8859-1 row gets 2806 although its <r/> would be refused too, because the
// declaration is judged first.
const XmlCase kCases[] = {
    {"nested",
     std::string(kDecl) + "<table name=\"t\" x:k=\"v\">\n <column id=\"1\">a b</column>\n"
                          " <column id=\"2\"><type>int</type></column>\n</table>\n",
     0,
     "table(name=t,x:k=v){column(id=1)[a b],column(id=2){type[int]}}",
     {}},
    {"bom_and_capital_encoding",
     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>x</r>",
     0,
     "r[x]",
     {}},
    {"no_declaration", "<r><a>1</a></r>", 0, "r{a[1]}", {}},
    {"quoted_text_unquoted", std::string(kDecl) + "<r>\"a;b\"</r>", 0, "r[a;b]", {}},
    {"single_quote_char_text", std::string(kDecl) + "<r>\"</r>", 0, "r[\"]", {}},
    {"apostrophe_in_text", std::string(kDecl) + "<r><a>it's</a><b>x</b></r>", 0, "r{a[it's],b[x]}", {}},
    {"comments",
     std::string(kDecl) + "<!-- head --><r><!-- a --><a>1</a><!-- b --></r><!-- tail -->",
     0,
     "r{a[1]}",
     {}},
    {"prefixed_end_tag", std::string(kDecl) + "<xs:r><xs:a>1</xs:a></xs:r>", 0, "xs:r{xs:a[1]}", {}},
    {"utf8_text", std::string(kDecl) + "<r>caf\xC3\xA9</r>", 0, "r[caf?]", {}},
    {"dashed_names",
     std::string(kDecl) + "<load-file><col.name>1</col.name></load-file>",
     0,
     "load-file{col.name[1]}",
     {}},
    {"other_encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>", 1, "", {2806}},
    {"text_and_child", std::string(kDecl) + "<r>t<a>1</a></r>", 1, "", {2705}},
    {"single_quoted_attribute", std::string(kDecl) + "<r a='1'>x</r>", 1, "", {2705}},
    {"unquoted_attribute", std::string(kDecl) + "<r a=1>x</r>", 1, "", {2705}},
    {"self_closed_tag", std::string(kDecl) + "<r><a/></r>", 1, "", {2705}},
    {"wrong_end_tag", std::string(kDecl) + "<r><a>1</b></r>", 1, "", {2705}},
    {"truncated_inside_element", std::string(kDecl) + "<r><a>1</a>", 1, "", {2705}},
    {"truncated_in_start_tag", std::string(kDecl) + "<r><a x=\"1", 1, "", {2705}},
    {"truncated_after_text", std::string(kDecl) + "<r>abc", 1, "", {2705}},
    {"truncated_comment", std::string(kDecl) + "<r><!-- never closed", 1, "", {2705}},
    {"not_xml", "hello", 1, "", {2705}},
    {"empty", "", 1, "", {2705}},
    {"two_roots", "<a>1</a><b>2</b>", 1, "", {2705}},
    {"invalid_utf8_name", std::string(kDecl) + "<r\xC3>1</r\xC3>", 1, "", {2705}},
};

class XmlCases : public testing::TestWithParam<XmlCase> {};

TEST_P(XmlCases, TreeOrFailure) {
    const XmlCase &c = GetParam();
    DiagnosticScope diags;
    // A pointer that is neither null nor valid, so the null expected after a failure has to be
    // written by the parser.
    XuXmlNode *root = reinterpret_cast<XuXmlNode *>(1);
    int rc = parseXmlBytes(root, c.document.data(), c.document.size());
    EXPECT_EQ(rc, c.result);
    if (rc == 0) {
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(dump(root), c.tree);
        EXPECT_EQ(diags.count(), 0u);
        // On success the tree belongs to the caller. After a failure there is nothing to delete.
        delete root;
    } else {
        EXPECT_EQ(root, nullptr);
        EXPECT_EQ(diags.messageNumbers(), c.messages);
        if (!c.messages.empty()) {
            EXPECT_EQ(diags.internalCode(0), 60);
        }
    }
}

// googletest builds the test names from these, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Documents, XmlCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<XmlCase> &i) { return std::string(i.param.name); });

TEST(XmlReader, SyntaxErrorNamesBytePositionAndText) {
    DiagnosticScope diags;
    std::string doc = std::string(kDecl) + "<r a='1'>x</r>";
    XuXmlNode *root = nullptr;
    ASSERT_EQ(parseXmlBytes(root, doc.data(), doc.size()), 1);
    ASSERT_EQ(diags.count(), 1u);
    // The offset counts the declaration too: 39 bytes with its line feed, then 5 for "<r a=",
    // which gives 44.
    uint64_t at = doc.find("'1'");
    // The second insert is the document text from the offending place on, here up to its end.
    EXPECT_EQ(diags.text(0), diags.expected(2705, {std::to_string(at).c_str(), "'1'>x</r>"}));
}

TEST(XmlReader, EncodingMessageNamesTheEncoding) {
    DiagnosticScope diags;
    std::string doc = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>1</r>";
    XuXmlNode *root = nullptr;
    ASSERT_EQ(parseXmlBytes(root, doc.data(), doc.size()), 1);
    // The name appears as the document spells it.
    EXPECT_EQ(diags.text(0), diags.expected(2806, {"ISO-8859-1"}));
}

TEST(XmlReader, PositionsAreByteOffsetsAfterTheMark) {
    std::string doc = "\xEF\xBB\xBF<r>\n  <a k=\"v\">1</a></r>";
    XuXmlNode *root = nullptr;
    ASSERT_EQ(parseXmlBytes(root, doc.data(), doc.size()), 0);
    // Offset 0 although three bytes of byte order mark come first: counting starts behind the
    // mark.
    EXPECT_EQ(root->position, 0u);
    uint64_t it;
    XuXmlNode *a = root->firstChild(it);
    ASSERT_NE(a, nullptr);
    // An element's position is that of its '<'. Here "<r>" takes 0 to 2, the line feed 3 and the
    // blanks 4 and 5.
    EXPECT_EQ(a->position, 6u);
    XuXmlAttribute *k = a->firstAttribute(it);
    ASSERT_NE(k, nullptr);
    // An attribute's position is that of its name: '<', a and a blank fill 6 to 8.
    EXPECT_EQ(k->position, 9u);
    delete root;
}

TEST(XmlReader, NestingDepthIsLimited) {
    // Gives depth + 1 levels, since the innermost element with the text comes on top of the loop.
    auto nested = [](uint64_t depth) {
        std::string d;
        for (uint64_t i = 0; i < depth; ++i)
            d += "<e>";
        d += "<e>x</e>";
        for (uint64_t i = 0; i < depth; ++i)
            d += "</e>";
        return d;
    };
    // Exactly kXmlMaxDepth levels, the deepest nesting that must still parse.
    std::string ok = nested(kXmlMaxDepth - 1);
    XuXmlNode *root = nullptr;
    ASSERT_EQ(parseXmlBytes(root, ok.data(), ok.size()), 0);
    delete root;

    DiagnosticScope diags;
    std::string deep = nested(100000);
    // Too deep a document ends as an ordinary syntax error instead of using up the stack.
    EXPECT_EQ(parseXmlBytes(root, deep.data(), deep.size()), 1);
    // root still held the address of the deleted tree, so the failing parse has to replace it with
    // null.
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(diags.messageNumbers(), std::vector<uint16_t>{2705});
}

// Writes each unit as two bytes in the chosen order, whatever the order of the machine. The mark
// goes the same way: U+FEFF becomes FF FE in little-endian and FE FF in big-endian.
std::string utf16(const std::u16string &s, bool bigEndian, bool mark) {
    std::string out;
    std::u16string all = mark ? u"\uFEFF" + s : s;
    for (char16_t c : all) {
        char hi = char(c >> 8), lo = char(c & 0xFF);
        // The brace form makes a string of exactly two characters, so the zero bytes of ASCII
        // letters are kept.
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

TEST(XmlReader, Utf16Documents) {
    std::u16string doc = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r "
                         u"a=\"\u00e9\">\U0001F600 x</r>";
    for (bool big : {false, true}) {
        // Without a mark, the byte order has to be found from the document's own bytes.
        for (bool mark : {true, false}) {
            std::string bytes = utf16(doc, big, mark);
            XuXmlNode *root = nullptr;
            ASSERT_EQ(parseXmlBytes(root, bytes.data(), bytes.size()), 0) << big << mark;
            // Lengths count UTF-16 units: two for the surrogate pair, one for the blank and one
            // for x.
            ASSERT_EQ(root->textLength, 4u);
            EXPECT_EQ(std::u16string(root->text, root->textLength), u"\U0001F600 x");
            uint64_t it;
            XuXmlAttribute *a = root->firstAttribute(it);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(std::u16string(a->value, a->valueLength), u"\u00e9");
            delete root;
        }
    }
    // A UTF-16 file that declares UTF-8, and one cut inside a character.
    DiagnosticScope diags;
    // The bytes are UTF-16 but the declaration says utf-8. The contradiction is reported as an
    // encoding error, 2806.
    std::string wrong = utf16(u"<?xml version=\"1.0\" encoding=\"utf-8\"?><r>1</r>", false, true);
    XuXmlNode *root = nullptr;
    EXPECT_EQ(parseXmlBytes(root, wrong.data(), wrong.size()), 1);
    std::string odd = utf16(u"<r>1</r>", false, true);
    // Leaves half of the last '>', so the byte count is odd.
    odd.pop_back();
    EXPECT_EQ(parseXmlBytes(root, odd.data(), odd.size()), 1);
    std::string lone = utf16(u"<r>\xD800</r>", false, true);
    EXPECT_EQ(parseXmlBytes(root, lone.data(), lone.size()), 1);
    // The list is not reset between the three parses, so it shows their errors in order.
    EXPECT_EQ(diags.messageNumbers(), (std::vector<uint16_t>{2806, 2705, 2705}));
}

TEST(XmlReader, ReadsFilesByUtf16AndNarrowPath) {
    // mkstemp replaces the X characters in place, so this must be a writable array.
    char path[] = "/tmp/xmlreaderXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string doc = std::string(kDecl) + "<r><a>1</a></r>";
    ASSERT_EQ(write(fd, doc.data(), doc.size()), ssize_t(doc.size()));
    close(fd);
    // Taken after mkstemp, when the name is final. Copying byte by byte is enough because the path
    // is ASCII.
    std::u16string wpath(path, path + strlen(path));

    XuXmlNode *root = nullptr;
    ASSERT_EQ(parseXmlFileW(root, wpath.c_str()), 0);
    EXPECT_EQ(dump(root), "r{a[1]}");
    delete root;
    ASSERT_EQ(parseXmlFile(root, path, 2000000000), 0);
    EXPECT_EQ(dump(root), "r{a[1]}");
    delete root;
    // The removal also sets up the next check: the same path now names no file, which gives 30040.
    unlink(path);

    DiagnosticScope diags;
    EXPECT_EQ(parseXmlFileW(root, wpath.c_str()), 1);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(diags.messageNumbers(), std::vector<uint16_t>{30040});
    diags.reset();
    // A folder exists but can't be read as a document, and this has its own message, 30041.
    EXPECT_EQ(parseXmlFile(root, "/tmp", 2000000000), 1);
    EXPECT_EQ(diags.messageNumbers(), std::vector<uint16_t>{30041});
}

} // namespace

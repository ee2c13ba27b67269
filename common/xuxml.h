// A small XML reader: a file of UTF-8 or UTF-16 becomes a tree of elements with their
// attributes and text. Names, values and text are kept as written (no entity decoding).
#pragma once

#include <cstdint>

#include "xuarray.h"
#include "xuscanne.h"

// Deepest element nesting accepted; deeper files are refused rather than recursed into.
constexpr uint64_t kXmlMaxDepth = 256;

struct XuXmlAttribute {
    char16_t *prefix;
    uint64_t prefixLength;
    char16_t *name;
    uint64_t nameLength;
    char16_t *value;
    uint64_t valueLength;
    uint64_t position;

    void freeBuffers();
};

class XuXmlNode : public XuObject {
public:
    XuXmlNode() = default;
    ~XuXmlNode() override;
    XuXmlNode(const XuXmlNode &) = delete;
    XuXmlNode &operator=(const XuXmlNode &) = delete;

    XuXmlNode *firstChild(uint64_t &iterator) const;
    XuXmlNode *nextChild(uint64_t &iterator) const;
    XuXmlAttribute *firstAttribute(uint64_t &iterator) const;
    XuXmlAttribute *nextAttribute(uint64_t &iterator) const;

    XuXmlNode *parent = nullptr;
    char16_t *name = nullptr;
    uint64_t nameLength = 0;
    char16_t *prefix = nullptr;
    uint64_t prefixLength = 0;
    char16_t *text = nullptr;
    uint64_t textLength = 0;
    XuArrayPVoid attributes;
    XuArrayPVoid children;
    uint64_t position = 0;
};

// Reads a whole file; 0 with the root stored, or 1 after a posted diagnostic.
int parseXmlFileW(XuXmlNode *&root, const char16_t *path);
// The narrow path is handed to the file system as it is; the code page is not needed for that.
int parseXmlFile(XuXmlNode *&root, const char *path, int64_t codePage);
// The same over bytes already in memory (the file's content, with or without a byte-order mark).
int parseXmlBytes(XuXmlNode *&root, const char *data, uint64_t size);

// One element and everything inside it; null after a failure (diagnostic posted).
XuXmlNode *parseXmlElement(XuScanner &scanner, XuXmlNode *parent);

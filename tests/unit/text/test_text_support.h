// Test helper: a current error list for the test's thread, and the records it collects.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xuerror.h"
#include "xuresmod.h"

// The message texts come from the resource library beside the driver, loaded once per program.
class TextResourceEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The folder has to be set before the load. A failed load is a fatal failure here, and
        // googletest then runs no tests.
        setResourceModuleFolder(GP_DRIVER_DIR);
        ASSERT_EQ(loadResourceModule(), 1);
    }
    void TearDown() override { unloadResourceModule(); }
};
// Being inline, the variable is initialised once however many test sources include the header, so
// the environment is registered once. googletest owns the object and deletes it.
inline ::testing::Environment *const kTextResourceEnvironment =
    ::testing::AddGlobalTestEnvironment(new TextResourceEnvironment);

// Errors posted on this thread go to list_ from construction to destruction. The pop names no
// list, so scopes have to nest.
class DiagnosticScope {
public:
    DiagnosticScope() { pushThreadErrorList(&list_); }
    ~DiagnosticScope() { popThreadErrorList(); }
    // A copy would pop a list that it had not pushed.
    DiagnosticScope(const DiagnosticScope &) = delete;
    DiagnosticScope &operator=(const DiagnosticScope &) = delete;

    void reset() { list_.clear(); }
    size_t count() const { return size_t(list_.count); }
    std::vector<uint16_t> messageNumbers() const {
        std::vector<uint16_t> v;
        for (XUSIZE_T i = 0; i < list_.count; ++i)
            v.push_back(list_.recordAt(i)->messageNumber);
        return v;
    }
    uint16_t internalCode(size_t i) const { return list_.recordAt(i)->internalCode; }
    std::string text(size_t i) const { return narrow(list_.recordAt(i)->messageTextW()); }

    // The text of message n as the library loads it, its placeholders filled in insert order.
    std::string expected(uint16_t n, std::initializer_list<const char *> inserts) const {
        // A scratch list takes the posted record, so asking for a text adds nothing to list_. The
        // text is copied out before the pop.
        XuErrorList scratch(nullptr);
        pushThreadErrorList(&scratch);
        std::string text = narrow(postError(n)->messageTextW());
        popThreadErrorList();
        int k = 0;
        for (const char *insert : inserts) {
            ++k;
            // Placeholders read %s1 or %d1 up to 9 and %sx10 from 10 on. The digit check below
            // keeps insert 1 from matching inside %s12.
            std::string number = (k >= 10 ? "x" : "") + std::to_string(k);
            std::string filled;
            size_t at = 0;
            while (at < text.size()) {
                if (text[at] == '%' && at + 1 < text.size() && (text[at + 1] == 's' || text[at + 1] == 'd') &&
                    text.compare(at + 2, number.size(), number) == 0 &&
                    (at + 2 + number.size() >= text.size() ||
                     !isdigit(uint8_t(text[at + 2 + number.size()])))) {
                    filled += insert;
                    at += 2 + number.size();
                } else {
                    filled += text[at++];
                }
            }
            text = filled;
        }
        return text;
    }

private:
    // A null text gives an empty string, and units from 0x80 up turn into '?'.
    static std::string narrow(const char16_t *t) {
        std::string s;
        for (; t && *t; ++t)
            s.push_back(*t < 0x80 ? char(*t) : '?');
        return s;
    }
    XuErrorList list_{nullptr};
};

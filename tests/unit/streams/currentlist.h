// Makes an error list current for the life of a test scope, as an ODBC call's entry guard does.
#pragma once

#include "xuerror.h"

#include <string>

struct CurrentList {
    XuErrorList list;
    CurrentList() { pushThreadErrorList(&list); }
    ~CurrentList() { popThreadErrorList(); }
    CurrentList(const CurrentList &) = delete;
    CurrentList &operator=(const CurrentList &) = delete;

    // The SQLSTATE of the last record, "" when there is none.
    static std::string lastState() {
        XuError *e = lastDiagnostic();
        if (!e)
            return "";
        char16_t s[6] = {};
        e->sqlState(s);
        return std::string(s, s + 5);
    }
};

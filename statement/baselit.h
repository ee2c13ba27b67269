// Parameter values written into the statement text as SQL literals, for servers or statements
// that take no bound values: each marker is replaced by the literal of its value, written so that
// no value can end its literal early or otherwise change the statement around it.
#pragma once

#include "basecvt.h"
#include "xustringw.h"

class BaseConnection;

// One parameter as the literal writer needs it.
struct BaseLiteralParameter {
    int32_t cType;        // SQL_C_DEFAULT already resolved
    BaseCvtColumn column; // SQL type, size, scale, unsigned flag
    int64_t length;       // the implementation record's length (character types' limit)
    int32_t numericScale; // scale of an SQL_C_NUMERIC value
};

// The literal of NULL for an SQL type.
const char16_t *nullLiteral(int32_t sqlType);

// A value's text (UTF-16, `units` long) as the literal of its SQL type at the window's write
// position; dates, times, timestamps, bits and binary values through the connection's escape
// translator. 0, or 1 after posting.
int appendLiteral(BaseConnection *connection, XuReplaceStringW *window, int32_t sqlType, const char16_t *text,
                  XUSIZE_T units);

// A character value in quotes: inner quotes doubled; a value with a backslash as an E'' string
// with its backslashes doubled too, so that it reads the same whatever the server's
// standard_conforming_strings. A NUL character is refused (22018). 0, or 1 after posting.
int appendQuotedLiteral(XuReplaceStringW *window, const char16_t *text, XUSIZE_T units, char16_t quote);

// Index of the next parameter marker in t[0, n) outside quoted stretches and comments, or n.
XUSIZE_T findParameterMarker(const BaseConnection *connection, const char16_t *t, XUSIZE_T n);

// The substitution of one execution: the prepared text is copied into the native text and each
// substitution replaces one marker, in increasing order of marker numbers.
class BaseParameterLiterals {
public:
    BaseParameterLiterals(BaseConnection *connection, const BaseCvtContext *ctx);
    ~BaseParameterLiterals();
    BaseParameterLiterals(const BaseParameterLiterals &) = delete;
    BaseParameterLiterals &operator=(const BaseParameterLiterals &) = delete;

    // Starts over on the prepared text. 0, or 1 after posting.
    int begin(const char16_t *text, XUSIZE_T length);
    // Marker `number` (1-based) replaced by the literal of the value (`length` bytes, SQL_NULL_DATA
    // for NULL, SQL_NTS for terminated character data). 0, or 1 after posting.
    int substitute(int32_t number, const BaseLiteralParameter &p, const void *data, int64_t length);
    // Closes the substitution: the native text holds the whole statement.
    void finish();

    XuStringW nativeText;

private:
    // `text` is the value as UTF-16; data and length the value as the application gave it.
    int appendDateOrQuoted(const BaseLiteralParameter &p, const char16_t *text, XUSIZE_T units,
                           const void *data, int64_t length);
    int convertAndAppend(const BaseLiteralParameter &p, const void *data, int64_t length);

    BaseConnection *connection_;
    const BaseCvtContext *ctx_;
    XuReplaceStringW *window_ = nullptr;
    int32_t lastMarker_ = 0;
    int32_t number_ = 0;
};

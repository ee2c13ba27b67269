// Row decoding helpers shared with the execution and the tests: the per-type fix-ups of fetched
// values and the translation of a fetched row.
#pragma once

#include <cstdint>

class DbSqlStatement;
class XuDataConverter;
class XuDataSink;
class XuDataSource;
struct ValueSlot;

// Fixes up one value, or one piece of a streamed value (carry: at least 16 zeroed bytes at the
// start of the value, kept across its pieces; null for a whole value). The slot's value class,
// or -1 after posting.
int32_t convertFetchedText(DbSqlStatement *statement, ValueSlot *slot, uint8_t *carry);
// Completes the fraction of a time or timestamp text to six digits; 0, or 1 when memory runs out.
int padFractionalSeconds(DbSqlStatement *statement, ValueSlot *slot, uint64_t minimumSize, uint64_t position);
// The escape form of bytea decoded in place; an escape cut at the end of a piece waits in carry.
void decodeByteaEscape(uint8_t *data, uint64_t *length, uint8_t *carry);
// The connection's translation library over every value of the row; 0, or 1 after posting.
int translateFetchedRow(DbSqlStatement *statement);
XuDataConverter *takeColumnCharConverter(DbSqlStatement *statement, XuDataSource *source, XuDataSink *sink,
                                         int64_t fromCodePage, int64_t toCodePage, int flag);

// Descriptors: the application descriptors (ARD, APD and explicitly allocated ones), the
// implementation row and parameter descriptors of a statement, and the current-of-cursor
// descriptor; their guard and the six ODBC descriptor calls.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "basedscr.h"
#include "baseerr.h"
#include "xuarray.h"
#include "xulist.h"

class BaseConnection;
class BaseStatement;
class XuCriticalSection;

// The SQL_API identifiers of the descriptor calls.
enum BaseDescriptorApi : uint16_t {
    kApiCopyDesc = 1004,
    kApiFreeDescHandle = 1006,
    kApiGetDescField = 1008,
    kApiGetDescRec = 1009,
    kApiSetDescField = 1017,
    kApiSetDescRec = 1018,
};

// Internal error codes of the descriptor calls.
enum BaseDescriptorCode : uint16_t {
    kErrInvalidDescriptorIndex = 19, // 07009
    kErrInvalidUseOfNull = 66,       // HY009
    kErrNotDescribed = 64,           // HY007
    kErrCannotModifyIrd = 73,        // HY016
    kErrInconsistentDescriptor = 78, // HY021
    kErrInvalidDescriptorField = 83, // HY091
    kErrInvalidParameterType = 95,   // HY105
};

// What the descriptors need of statements. The default link works on the statement object; tests
// put their own in (null puts the default back). A null entry answers as a statement that has
// nothing to say.
struct BaseDescStatementLink {
    // The statement state (0 allocated ... 6 cursor open).
    int (*state)(BaseStatement *statement);
    // Makes the IRD describe the result before it is copied; 0 or 1 after posting.
    int (*ensureDescribed)(BaseStatement *statement);
    // An explicit descriptor of the connection is going: statements using it as ARD or APD
    // fall back to their implicit ones.
    void (*explicitDescriptorFreed)(BaseConnection *connection, BaseDescriptor *descriptor);
    // The statement's current APD.
    BaseDescriptor *(*currentApd)(BaseStatement *statement);
    // An IRD field the framework does not know; 0 or 1 after posting.
    int (*extendedColumnAttribute)(BaseStatement *statement, SQLSMALLINT record, SQLSMALLINT field,
                                   SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER *length);
    // A result column's sink goes back to its pool (or stays with the open column stream).
    void (*releaseColumnSink)(BaseStatement *statement, XuDataSink *sink);
};
void setDescStatementLink(const BaseDescStatementLink *link);
const BaseDescStatementLink *descStatementLink();

class BaseDescriptor : public XuNode {
public:
    BaseDescriptor(BaseConnection *connection, int implicitlyAllocated, int implementation);
    ~BaseDescriptor() override;
    BaseDescriptor(const BaseDescriptor &) = delete;
    BaseDescriptor &operator=(const BaseDescriptor &) = delete;

    // The ODBC calls.
    virtual SQLRETURN copyDesc(BaseDescriptor *source);
    virtual SQLRETURN freeHandle();
    virtual SQLRETURN getDescField(SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                   SQLINTEGER bufferLength, SQLINTEGER *length);
    virtual SQLRETURN getDescRec(SQLSMALLINT record, SQLWCHAR *name, SQLSMALLINT bufferLength,
                                 SQLSMALLINT *nameLength, SQLSMALLINT *type, SQLSMALLINT *subType,
                                 SQLLEN *length, SQLSMALLINT *precision, SQLSMALLINT *scale,
                                 SQLSMALLINT *nullable);
    virtual SQLRETURN setDescField(SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                   SQLINTEGER bufferLength);
    virtual SQLRETURN setDescRec(SQLSMALLINT record, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                                 SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                                 SQLLEN *stringLength, SQLLEN *indicator);
    // 0 and the new record, or 1 when out of memory.
    virtual int newRecord(XUSIZE_T number, BaseRecord **record);
    virtual int copyFrom(BaseDescriptor *source);

    // The guard of the ODBC calls.
    int enterApi(uint16_t apiId);
    SQLRETURN exitApi(SQLRETURN code);

    // Records 0 to n exist afterwards; 0 or 1.
    int setCount(XUSIZE_T n);
    // Exactly n records exist, counting record 0; 0 or 1.
    int setRecordSlots(XUSIZE_T n);
    // SQL_DESC_COUNT.
    XUSIZE_T count() const { return records.count ? records.count - 1 : 0; }
    BaseRecord *record(XUSIZE_T number) const { return static_cast<BaseRecord *>(records.at(number)); }

    int isApplication() const { return !implementation; }
    int isRowImplementation() const { return rowImplementation != 0; }
    int isParameterImplementation() const { return implementation && !rowImplementation && !currentOfCursor; }
    // The statement whose implementation descriptor this is (null for application descriptors).
    virtual BaseStatement *owningStatement() const { return nullptr; }

    BaseConnection *connection;
    BaseErrorList errorList;
    SQLUSMALLINT *arrayStatusPtr = nullptr;
    XuArray records; // record N at index N, record 0 the bookmark record
    uint8_t implicitlyAllocated;
    uint8_t implementation;
    uint8_t rowImplementation = 0;
    uint8_t parameterApplication = 0;
    SQLULEN *rowsProcessedPtr = nullptr;
    uint8_t currentOfCursor = 0;

protected:
    // The record 0 that a work copy carries in itself: never deleted by the descriptor.
    void adoptInlineRecord(BaseRecord *record);
    void deleteRecord(BaseRecord *record);
    void deleteAllRecords();
    int copyRecords(BaseDescriptor *source);
    BaseRecord *inlineRecord = nullptr;

private:
    void *inlineSlots_[4] = {};
    SQLRETURN setField(SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufferLength);
    SQLRETURN getField(SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufferLength,
                       SQLINTEGER *length);
    int setRecordField(BaseRecord *r, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufferLength);
    int checkConsistency(const BaseRecord *r, XUSIZE_T number);
    void bindingChanged();
};

// An application descriptor: ARD or APD of a statement, or allocated by the application.
class BaseAXD : public BaseDescriptor {
public:
    BaseAXD(BaseConnection *connection, int implicitlyAllocated);
    ~BaseAXD() override;
    int newRecord(XUSIZE_T number, BaseRecord **record) override;
    int copyFrom(BaseDescriptor *source) override;

    void forgetStatements();
    int hasStatement(BaseStatement *statement) const;
    // 0, or 1 when out of memory.
    int addStatement(BaseStatement *statement);

    uint64_t arraySize = 1;
    SQLLEN *bindOffsetPtr = nullptr;
    int64_t bindType = SQL_BIND_BY_COLUMN;
    BaseStatement **examined = nullptr; // null-terminated
    uint16_t examinedCount = 0;
};

// Every application descriptor the driver makes: record 0 lives in the object.
class BaseAXDWR : public BaseAXD {
public:
    BaseAXDWR(BaseConnection *connection, int implicitlyAllocated);
    ~BaseAXDWR() override;
    BaseAXDRecord record0;
};

class BaseIXD : public BaseDescriptor {
public:
    BaseIXD(BaseConnection *connection, BaseStatement *statement);
    ~BaseIXD() override;
    int copyFrom(BaseDescriptor *source) override;
    BaseStatement *owningStatement() const override { return statement; }
    BaseStatement *statement;
};

class BaseIRD : public BaseIXD {
public:
    BaseIRD(BaseConnection *connection, BaseStatement *statement);
    ~BaseIRD() override;
    int newRecord(XUSIZE_T number, BaseRecord **record) override;
    // Entries from the first unfilled one up to count - 1 become SQL_ROW_NOROW; 0 or 1.
    int ensureRowStatusBuffer(XUSIZE_T count, int keep);

    uint16_t *rowStatus = nullptr;
    XUSIZE_T rowStatusCount = 0;
    XUSIZE_T rowStatusCapacity = 0;
};

class BaseIRDWR : public BaseIRD {
public:
    explicit BaseIRDWR(BaseStatement *statement, BaseConnection *connection);
    ~BaseIRDWR() override;
    BaseIRDRecord record0;
};

class BaseIPD : public BaseIXD {
public:
    BaseIPD(BaseConnection *connection, BaseStatement *statement);
    int newRecord(XUSIZE_T number, BaseRecord **record) override;
};

class BaseIPDWR : public BaseIPD {
public:
    explicit BaseIPDWR(BaseStatement *statement, BaseConnection *connection);
    ~BaseIPDWR() override;
    BaseIPDRecord record0;
};

// Key values of WHERE CURRENT OF, or the arguments of a procedure call.
class BaseCofC : public BaseDescriptor {
public:
    explicit BaseCofC(BaseConnection *connection);
    ~BaseCofC() override;
    int newRecord(XUSIZE_T number, BaseRecord **record) override;
    int copyFrom(BaseDescriptor *source) override;
};

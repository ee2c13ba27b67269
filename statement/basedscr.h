// The records of descriptors: the fields every record has, the application record with its
// row arithmetic, and the implementation records of result columns, parameters and the
// current-of-cursor key values.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "xuobject.h"

class BaseDescriptor;
class XuDataSink;

class BaseRecord : public XuObject {
public:
    // Bits of the flag word.
    static constexpr uint16_t kUnsigned = 1u << 0;
    static constexpr uint16_t kNoSignPlace = 1u << 1; // no room for a sign in the display size
    static constexpr uint16_t kCaseSensitive = 1u << 2;
    static constexpr uint16_t kFixedPrecScale = 1u << 3;
    static constexpr uint16_t kAutoUnique = 1u << 4;
    static constexpr uint16_t kNamed = 1u << 5;
    static constexpr uint16_t kApplicationMark = 1u << 6; // kept by copies between application records
    static constexpr uint16_t kRowVersion = 1u << 7;

    BaseRecord() = default;
    ~BaseRecord() override;
    BaseRecord(const BaseRecord &) = delete;
    BaseRecord &operator=(const BaseRecord &) = delete;

    // 0, or 1 when out of memory.
    virtual int copyFrom(const BaseRecord *source);

    int hasType() const { return type != 0; }
    int32_t numPrecRadix() const;
    int64_t displaySize() const;
    // The verbose type of SQL_DESC_TYPE: 9 for dates and times, 10 for intervals.
    int16_t verboseType() const;
    // Replaces the name by a private copy (null clears it); 0 or 1.
    int setName(const char16_t *text, XUSIZE_T units);
    void clearName();

    // Which kind of descriptor the record belongs to (its owner's flags).
    int isApplication() const;
    int isRowImplementation() const;
    int isParameterImplementation() const;
    int isCurrentOfCursor() const;

    uint16_t flags = 0;
    void *dataPtr = nullptr;
    int16_t datetimeIntervalCode = 0;
    int64_t datetimeIntervalPrecision = 0;
    SQLLEN *indicatorPtr = nullptr;
    int64_t length = 0;
    char16_t *name = nullptr;
    int16_t nullable = 0;
    int64_t octetLength = 0;
    SQLLEN *octetLengthPtr = nullptr;
    int64_t longDataLength = 0;
    int16_t precision = 0;
    int16_t scale = 0;
    int16_t type = 0; // the concise type; SQL_DESC_TYPE answers its verbose form
    BaseDescriptor *owner = nullptr;
    uint8_t nameBorrowed = 0;
};

class BaseAXDRecord : public BaseRecord {
public:
    BaseAXDRecord();
    int copyFrom(const BaseRecord *source) override;

    // Row arithmetic: bind type 0 is column-wise binding, else the row size in bytes.
    void applyBindOffset(int64_t bindType, int64_t row);
    void removeBindOffset(int64_t bindType, int64_t row);
    void saveAndOffset(int64_t bytes);
    void saveAndStep(int64_t bindType);
    void step(int64_t bindType);
    void restorePointers();

    int16_t conciseType = 0;
    int64_t bindOffset = 0;    // read at the last applyBindOffset
    int64_t appliedOffset = 0; // moved by it
    void *savedData = nullptr;
    SQLLEN *savedIndicator = nullptr;
    SQLLEN *savedOctetLength = nullptr;

private:
    void save();
    void moveBy(int64_t dataDelta, int64_t otherDelta);
};

// The descriptive texts of a type come from the database layer's type table, which the framework
// sees only as these borrowed texts; a type name set through the record is its own copy.
class BaseIXDRecord : public BaseRecord {
public:
    ~BaseIXDRecord() override;
    int copyFrom(const BaseRecord *source) override;

    // 0, or 1 (out of memory) with the record unchanged.
    int setTypeName(const char16_t *text);
    // Frees a private type name and forgets every borrowed type text.
    void releaseTypeInfo();
    void freeWorkBuffer();

    int64_t codePage = 0;
    void *workBuffer = nullptr;
    int64_t workBufferSize = 0;
    const void *typeInfo = nullptr; // the database layer's entry
    const char16_t *typeName = nullptr;
    const char16_t *localTypeName = nullptr;
    const char16_t *literalPrefix = nullptr;
    const char16_t *literalSuffix = nullptr;
    uint8_t ownsTypeInfo = 0; // typeName is the record's own copy
};

class BaseIRDRecord : public BaseIXDRecord {
public:
    BaseIRDRecord();
    ~BaseIRDRecord() override;
    int copyFrom(const BaseRecord *source) override;

    char16_t *baseColumnName = nullptr;
    char16_t *catalogName = nullptr;
    char16_t *label = nullptr;
    char16_t *schemaName = nullptr;
    char16_t *tableName = nullptr;
    int16_t searchable = 0;
    int16_t updatable = 0;
    XuDataSink *sink = nullptr;
    uint8_t baseColumnNameBorrowed = 0;
    uint8_t catalogNameBorrowed = 0;
    uint8_t labelBorrowed = 0;
    uint8_t schemaNameBorrowed = 0;
    uint8_t tableNameBorrowed = 0;
    uint8_t field1902 = 0;
    void *valueBuffer = nullptr;
    void *indicatorBuffer = nullptr;
    void *lengthBuffer = nullptr;
};

class BaseIPDRecord : public BaseIXDRecord {
public:
    BaseIPDRecord();
    ~BaseIPDRecord() override;
    int copyFrom(const BaseRecord *source) override;

    // The application's value of the parameter, read from APD record `apdRecord` of the
    // statement's current APD.
    virtual int16_t valueCType() const;
    virtual void *valueData() const;
    virtual SQLLEN *valueIndicatorPtr() const;
    virtual SQLLEN *valueLengthPtr() const;
    virtual int64_t valueBufferLength() const;
    virtual void *driverExtension();

    int16_t effectiveParameterType = SQL_PARAM_INPUT;
    // As last sent to the database layer.
    int16_t sentParameterType = 0;
    int16_t sentSqlType = 0;
    int16_t sentPrecision = 0;
    int16_t sentScale = 0;
    uint16_t apdRecord = 0;
    int16_t parameterType = SQL_PARAM_INPUT;
    int16_t savedPrecision = 0;
    int16_t savedScale = 0;
    uint8_t validated = 0;
    uint8_t inputOutputAsInput = 0;
    uint8_t marker = 0;
    // Data put by SQLPutData: accumulated length (-1 after SQL_NULL_DATA) and its buffer.
    int64_t putLength = 0;
    char *putBuffer = nullptr;

protected:
    const BaseRecord *apdValueRecord() const;
};

class BaseCofCRecord : public BaseIPDRecord {
public:
    BaseCofCRecord();
    ~BaseCofCRecord() override;
    int copyFrom(const BaseRecord *source) override;

    int16_t valueCType() const override;
    void *valueData() const override;
    SQLLEN *valueIndicatorPtr() const override;
    SQLLEN *valueLengthPtr() const override;
    int64_t valueBufferLength() const override;

    // Takes a private copy of the value; 0 or 1.
    int setValue(const void *data, int64_t n);

    void *value = nullptr;
    int64_t bufferLength = 0;
    int16_t cType = 0;
    SQLLEN valueLength = 0;
    uint16_t sourceColumn = 0;
    int64_t markerPosition = 0;
    uint8_t like = 0;
};

constexpr uint16_t kNoApdRecord = 0xFFFF;

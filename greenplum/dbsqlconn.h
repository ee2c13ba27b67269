// The Greenplum physical connection: the driver layer's hooks on the framework connection.
#pragma once

#include "baseconn.h"

class DbSqlConnection : public BaseConnection {
public:
    explicit DbSqlConnection(DummyEnv *environment);
    ~DbSqlConnection() override;

    int createStatement(BaseStatement **statement) override;
    int getDriverFileName(char16_t *name, XUSIZE_T capacity) override;
    int readConnectOptionsW(XuValueParserW *parsed) override;
    int openServerConnection() override;
    int closeServerConnection() override;
    int promptAndConnectW(SQLHWND window, SQLUSMALLINT completion, XuValueParserW *parsed) override;
    int getDriverResourceStrW(uint16_t number, char16_t *buffer) override;
    int translateEscapeW(char16_t *body, XUSIZE_T length, int kind, int functionNumber) override;
    int beginTransaction() override;
    int commitOrRollback(int completion) override;
    int getDriverInfo(uint16_t type, int64_t *value, int32_t *kind) override;
    int getAttribute(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                     SQLINTEGER *length) override;
    int setAttribute(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) override;
    int parameterTypeFlag(SQLSMALLINT sqlType) override;
    int isFunctionSupported(uint16_t function, int *supported) override;
    const char16_t *getServerAttributeNames() override;
    const char16_t *getServerAttributeAbbreviations() override;
    const char16_t *getServerAttributeDefaults() override;
    XuDataSource *makeDataSource(int kind) override;
    int closeLink() override;

    // Server attributes read by readConnectOptionsW.
    char16_t *hostName = nullptr;
    char16_t *portNumber = nullptr;
    char16_t *database = nullptr;
    int32_t enableDescribeParam = 0;
};

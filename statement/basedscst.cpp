// What descriptors ask of statements: the default link, over the statement object itself.
#include "baseconn.h"
#include "basedsc.h"
#include "basestmt.h"
#include "xudataconverter.h"

namespace {

int statementState(BaseStatement *s) { return s->state; }

// A prepared statement that has not run describes its result on request; an executed one
// already filled its IRD.
int ensureDescribed(BaseStatement *s) {
    if (s->state == kStatePrepared && !(s->flags1 & BaseStatement::kDescribed))
        return s->describeResult();
    return 0;
}

void explicitDescriptorFreed(BaseConnection *c, BaseDescriptor *d) {
    for (XuNode *n = c->statements.first(); n; n = n->next == c->statements.first() ? nullptr : n->next) {
        auto *s = static_cast<BaseStatement *>(n);
        if (s->currentApd == d)
            s->currentApd = s->implicitApd;
        if (s->currentArd == d) {
            s->currentArd = s->implicitArd;
            // The implicit ARD may remember this statement from before the switch.
            if (s->implicitArd)
                s->implicitArd->forgetStatements();
        }
    }
}

BaseDescriptor *currentApd(BaseStatement *s) { return s->currentApd; }

int extendedColumnAttribute(BaseStatement *s, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                            SQLINTEGER bufferLength, SQLINTEGER *length) {
    // Numeric answers go to the same buffer as text ones.
    return s->extendedColumnAttribute(uint16_t(record), uint16_t(field), value, bufferLength, length,
                                      static_cast<SQLLEN *>(value));
}

void releaseColumnSink(BaseStatement *s, XuDataSink *sink) {
    if (s->columnStream && s->columnStream->sink() == sink)
        return;
    s->returnDataSink(sink, sink->kind());
}

} // namespace

extern const BaseDescStatementLink kStatementDescLink = {
    statementState, ensureDescribed,         explicitDescriptorFreed,
    currentApd,     extendedColumnAttribute, releaseColumnSink,
};

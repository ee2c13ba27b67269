// Warnings for the connection-string keys that no option lookup used.
#include "baseerr.h"
#include "xuvaluep.h"

void warnUnrecognizedAttributes(XuValueParserW *parser) {
    if (!parser)
        return;
    while (XuSubStringW *key = parser->nextUnusedKey())
        postWarningCodeMessage(kErrUnrecognizedAttribute, 6015)->addSubStringW(*key);
}

/* A translation library for the connection tests. The option picks what SQLDataSourceToDriver
   does: 0 upper-cases ASCII letters, 1 reports a message, 2 shortens the data by one byte, 3
   returns FALSE without a message. SQLDriverToDataSource lower-cases. */
#include <string.h>

/* Offers the two translation entry points and changes bytes in the output buffer, so a test can
   tell from the result which direction and option ran. Both take the same parameters and set the
   output and message lengths themselves; they return 1 for success, and option 3 returns 0 for
   failure. */
typedef int BOOL;

__attribute__((visibility("default"))) BOOL
SQLDataSourceToDriver(unsigned int option, short sqlType, void *in, int inLength, void *out, int outMax,
                      int *outLength, unsigned char *message, short messageMax, short *messageLength) {
    (void)sqlType;
    (void)outMax;
    unsigned char *p = (unsigned char *)out;
    /* The later steps work on out alone, so the data are copied first when the buffers differ;
       with a shared buffer they are already there. */
    if (in != out)
        memmove(out, in, (size_t)inLength);
    *outLength = inLength;
    *messageLength = 0;
    switch (option) {
    case 1:
        strncpy((char *)message, "cannot translate", (size_t)messageMax);
        *messageLength = (short)strlen((char *)message);
        return 1;
    case 2:
        *outLength = inLength - 1;
        return 1;
    case 3:
        return 0;
    default:
        /* Option values above 3 also end up here. Only ASCII letters change, for example a, 97,
           becomes A, 65; bytes of multi-byte UTF-8 characters stay as they are. */
        for (int i = 0; i < inLength; ++i)
            if (p[i] >= 'a' && p[i] <= 'z')
                p[i] = (unsigned char)(p[i] - 32);
        return 1;
    }
}

__attribute__((visibility("default"))) BOOL
SQLDriverToDataSource(unsigned int option, short sqlType, void *in, int inLength, void *out, int outMax,
                      int *outLength, unsigned char *message, short messageMax, short *messageLength) {
    (void)option;
    (void)sqlType;
    (void)outMax;
    (void)message;
    (void)messageMax;
    unsigned char *p = (unsigned char *)out;
    if (in != out)
        memmove(out, in, (size_t)inLength);
    for (int i = 0; i < inLength; ++i)
        if (p[i] >= 'A' && p[i] <= 'Z')
            p[i] = (unsigned char)(p[i] + 32);
    *outLength = inLength;
    *messageLength = 0;
    return 1;
}

/* A translation library with only one of the two entry points. */
__attribute__((visibility("default"))) int SQLDataSourceToDriver(unsigned int option, short sqlType, void *in,
                                                                 int inLength, void *out, int outMax,
                                                                 int *outLength, unsigned char *message,
                                                                 short messageMax, short *messageLength) {
    (void)option, (void)sqlType, (void)in, (void)out, (void)outMax, (void)message, (void)messageMax;
    *outLength = inLength;
    *messageLength = 0;
    /* Reports success with the full input length although neither buffer is touched: with a shared
       buffer the data pass unchanged, and a separate out keeps what it held before. */
    return 1;
}

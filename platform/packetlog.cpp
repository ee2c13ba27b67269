/*
 * Turns network traffic into a readable log: a header line for each event and, for packets, rows
 * in hexadecimal, ASCII and EBCDIC. Text goes to the sink if one is set, otherwise to a dump file
 * that setPacketLogging opens. Sent bytes first pass through XuPacketMask, which follows message
 * boundaries across packets and hides the bodies of 'p' messages. Its state lives from call to
 * call, so sent packets must reach logPacket in stream order, each once.
 */
#include "packetlog.h"

#include "xuerror.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Protocol codes of the messages that precede the start-up message without a type byte.
constexpr uint32_t kCancelRequest = 80877102;
constexpr uint32_t kSslRequest = 80877103;
constexpr uint32_t kGssEncRequest = 80877104;
constexpr uint32_t kMaxMessage = 0x40000000; // longer than any message a client sends
constexpr int kMaxDumpFiles = 100000;

const char kColumns[] = "HEX\t\t\t\t\t\t\tASCII\t\t\t\t\tEBCDIC\r\n";
// Three columns, a tab after each of the first two, and CR LF: 48 + 1 + 32 + 1 + 32 + 2 = 116
// bytes, with no terminator.
constexpr size_t kRowLength = 16 * 3 + 1 + 16 * 2 + 1 + 16 * 2 + 2;

} // namespace

// Resets the state for the next message. After one of the three request codes the next message is
// again expected without a type byte; any other code ends that stage for good.
void XuPacketMask::endMessage() {
    if (untyped && code != kSslRequest && code != kGssEncRequest && code != kCancelRequest)
        untyped = false; // the start-up message: typed messages follow
    phase = untyped ? phaseLength : phaseType;
    lengthBytes = 0;
    length = 0;
    hiding = false;
}

// Works one byte at a time with all progress in members, so a message may be split between calls
// at any point, even inside its length.
void XuPacketMask::apply(const uint8_t *data, uint32_t count, uint8_t *out) {
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t b = data[i];
        out[i] = b;
        switch (phase) {
        case phaseType:
            type = b;
            phase = phaseLength;
            lengthBytes = 0;
            length = 0;
            break;
        case phaseLength:
            // The length arrives high byte first: 00 00 00 08 gives 8.
            length = (length << 8) | b;
            if (++lengthBytes < 4)
                break;
            // The length counts its own 4 bytes, and an untyped message also carries a 4-byte
            // code, hence the minimums of 4 and 8. After an impossible length the boundaries are
            // unknown, so the mask stays in phaseLost and hides all that follows.
            if (length < 4 || length > kMaxMessage || (untyped && length < 8)) {
                phase = phaseLost;
                break;
            }
            remaining = length - 4;
            hiding = !untyped && type == 'p';
            code = 0;
            codeBytes = 0;
            // A message of length 4 has no body and must end here; in phaseBody the decrement of
            // remaining would wrap below 0.
            if (remaining)
                phase = phaseBody;
            else
                endMessage();
            break;
        case phaseBody:
            // The first four body bytes form the code by which endMessage decides whether typed
            // messages follow.
            if (untyped && codeBytes < 4) {
                code = (code << 8) | b;
                ++codeBytes;
            }
            if (hiding)
                out[i] = maskByte;
            if (--remaining == 0)
                endMessage();
            break;
        case phaseLost:
            out[i] = maskByte;
            break;
        }
    }
}

// Tries the single characters, then the runs of letters and digits: 0xC3 lies in the run from
// 0xC1, so it gives 'A' + 2 = 'C'. Letters need several runs because their EBCDIC codes are not
// contiguous. Unlisted codes show as a dot.
char ebcdicCell(uint8_t b) {
    static const struct {
        uint8_t code;
        char c;
    } kSingles[] = {{0x40, ' '}, {0x4C, '<'},  {0x4D, '('}, {0x4E, '+'}, {0x4F, '|'},
                    {0x50, '&'}, {0x5A, '!'},  {0x5B, '$'}, {0x5C, '*'}, {0x5D, ')'},
                    {0x5E, ';'}, {0x60, '-'},  {0x61, '/'}, {0x6B, ','}, {0x6C, '%'},
                    {0x6D, '_'}, {0x6E, '>'},  {0x6F, '?'}, {0x7A, ':'}, {0x7B, '#'},
                    {0x7C, '@'}, {0x7D, '\''}, {0x7E, '='}, {0x7F, '"'}, {0xB9, '`'}};
    static const struct {
        uint8_t first, last;
        char c;
    } kRanges[] = {{0x81, 0x89, 'a'}, {0x91, 0x99, 'j'}, {0xA2, 0xA9, 's'}, {0xC1, 0xC9, 'A'},
                   {0xD1, 0xD9, 'J'}, {0xE2, 0xE9, 'S'}, {0xF0, 0xF9, '0'}};
    for (auto &s : kSingles)
        if (s.code == b)
            return s.c;
    for (auto &r : kRanges)
        if (b >= r.first && b <= r.last)
            return char(r.c + (b - r.first));
    return '.';
}

XuPacketLog::~XuPacketLog() { closeDumpFile(); }

// dumpFile holds the descriptor plus 1, so that 0 can mean none while descriptor 0 stays usable.
void XuPacketLog::closeDumpFile() {
    if (dumpFile) {
        ::close(dumpFile - 1);
        dumpFile = 0;
    }
}

// Copies the mask too, so this log continues at the same place in the stream. With takeOver the
// dump file moves and other gives it up, so it is closed once; otherwise the descriptor is
// duplicated and both logs write at one shared file offset. If duplication fails, this log has no
// dump file.
void XuPacketLog::copyFrom(XuPacketLog &other, bool takeOver) {
    if (&other == this)
        return;
    closeDumpFile();
    logSwitch = other.logSwitch;
    options = other.options;
    sink = other.sink;
    sendMask = other.sendMask;
    if (takeOver) {
        dumpFile = other.dumpFile;
        other.dumpFile = 0;
    } else if (other.dumpFile) {
        int fd = fcntl(other.dumpFile - 1, F_DUPFD_CLOEXEC, 0);
        dumpFile = fd >= 0 ? fd + 1 : 0;
    }
}

int XuPacketLog::setPacketLogging(uint16_t on) {
    logSwitch = on;
    // A sink takes precedence in writeLog, so no dump file is kept beside it.
    if (!on || sink) {
        closeDumpFile();
        return 0;
    }
    if (dumpFile)
        return 0;
    // A new file only: an existing file or link of the name is never opened.
    char name[32];
    // Takes the first free number: if 0.out and 1.out exist, 2.out is created. Only EEXIST moves
    // on to the next name; another error ends the search.
    for (int n = 0; n < kMaxDumpFiles; ++n) {
        std::snprintf(name, sizeof name, "%d.out", n);
        int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            dumpFile = fd + 1;
            return 0;
        }
        if (errno != EEXIST) {
            // Saved first, because posting the error may change errno.
            int error = errno;
            XuError *e = postError(uint16_t(XU_MSG_TRACE_OS_ERROR));
            e->addSigned(error);
            e->appendText(" ");
            e->appendText(name);
            return 1;
        }
    }
    postError(uint16_t(XU_MSG_TRACE_OS_ERROR))->addSigned(EEXIST);
    return 1;
}

int XuPacketLog::writeLog(const char *text, uint32_t length) {
    if (sink)
        return sink->write(text, length);
    if (!dumpFile)
        return 0;
    // write may accept only part of the text, so the loop continues with the rest, and a call
    // interrupted by a signal is repeated.
    while (length) {
        ssize_t n = ::write(dumpFile - 1, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 1;
        text += n;
        length -= uint32_t(n);
    }
    return 0;
}

// For buffer-size events, count and second are the old and new sizes. A failed write does not stop
// the output; failures are gathered in rc.
int XuPacketLog::logPacket(const uint8_t *data, int32_t count, int kind, uint64_t ticks, int32_t second) {
    char line[160];
    int n = 0;
    const bool timed = (options & XU_LOG_OPT_TICKS) != 0;
    const unsigned long long t = ticks;
    // Relies on the order of the kind constants: the send-buffer kinds must all be at or above
    // XU_LOG_SNDBUF_CHANGED and the receive-buffer kinds below it.
    const char *buffer = kind >= XU_LOG_SNDBUF_CHANGED ? "SO_SNDBUF" : "SO_RCVBUF";
    switch (kind) {
    case XU_LOG_SEND:
        n = timed ? std::snprintf(line, sizeof line, "Sending %d bytes [%llu]\r\n", count, t)
                  : std::snprintf(line, sizeof line, "Sending %d bytes\r\n", count);
        break;
    case XU_LOG_RECEIVE:
        n = timed ? std::snprintf(line, sizeof line, "Reading %d bytes (requested %d) [%llu]\r\n", count,
                                  second, t)
                  : std::snprintf(line, sizeof line, "Reading %d bytes (requested %d)\r\n", count, second);
        break;
    case XU_LOG_RCVBUF_CHANGED:
    case XU_LOG_SNDBUF_CHANGED:
        n = std::snprintf(line, sizeof line, "Changed %s from %d to %d\r\n", buffer, count, second);
        break;
    case XU_LOG_RCVBUF_FAILED:
    case XU_LOG_SNDBUF_FAILED:
        n = std::snprintf(line, sizeof line, "Failed to change %s from %d to %d\r\n", buffer, count, second);
        break;
    case XU_LOG_RCVBUF_IS:
    case XU_LOG_SNDBUF_IS:
        n = std::snprintf(line, sizeof line, "%s is %d\r\n", buffer, count);
        break;
    default:
        return 0;
    }
    int rc = writeLog(line, uint32_t(n));
    // Kinds above XU_LOG_RECEIVE carry no packet data, so the header line is all they write.
    if (kind > XU_LOG_RECEIVE)
        return rc;

    // A negative count or null data is treated as an empty packet.
    const uint32_t bytes = count > 0 && data ? uint32_t(count) : 0;
    const bool send = kind == XU_LOG_SEND;
    const bool rows = !(logSwitch & XU_LOG_HEADERS_ONLY) &&
                      !(options & (send ? XU_LOG_OPT_NO_SEND_ROWS : XU_LOG_OPT_NO_RECEIVE_ROWS));
    if (!rows) {
        // The mask still follows the stream, or it would lose its place.
        if (send)
            for (uint32_t at = 0; at < bytes; at += 16) {
                // The masked copy is discarded; only the advance of the mask's state matters.
                uint8_t scratch[16];
                sendMask.apply(data + at, bytes - at < 16 ? bytes - at : 16, scratch);
            }
        return rc;
    }

    rc |= writeLog(kColumns, sizeof kColumns - 1);
    static const char hex[] = "0123456789ABCDEF";
    // The bound is inclusive, so 20 bytes give two rows, while 32 give three, the last one blank;
    // an empty packet gives one blank row.
    for (uint32_t start = 0; start <= bytes; start += 16) {
        uint8_t row[16];
        uint32_t have = bytes - start < 16 ? bytes - start : 16;
        // All three columns are built from row, not data, so masked bytes stay hidden in each of
        // them.
        if (send)
            sendMask.apply(data + start, have, row);
        else
            std::memcpy(row, data + start, have);
        char text[kRowLength];
        char *o = text;
        for (uint32_t i = 0; i < 16; ++i) {
            // Missing cells are filled with blanks, which keeps the columns aligned and each row
            // exactly kRowLength long.
            o[0] = i < have ? hex[row[i] >> 4] : ' ';
            o[1] = i < have ? hex[row[i] & 0xF] : ' ';
            o[2] = ' ';
            o += 3;
        }
        *o++ = '\t';
        for (uint32_t i = 0; i < 16; ++i) {
            o[0] = i < have ? (row[i] < 0x20 || row[i] >= 0x80 ? '.' : char(row[i])) : ' ';
            o[1] = ' ';
            o += 2;
        }
        *o++ = '\t';
        for (uint32_t i = 0; i < 16; ++i) {
            o[0] = i < have ? ebcdicCell(row[i]) : ' ';
            o[1] = ' ';
            o += 2;
        }
        *o++ = '\r';
        *o++ = '\n';
        rc |= writeLog(text, uint32_t(o - text));
    }
    rc |= writeLog("\r\n", 2);
    // Marks the end of the packet, so a sink set to flush by packet does so once the rows are
    // complete.
    if (sink)
        sink->endPacket();
    return rc;
}

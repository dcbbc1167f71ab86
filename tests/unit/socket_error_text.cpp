// Tests of the socket error table: the exact titles of its 30 rows, the
// shape of the explanations after them, and the text of unknown codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/diag.h"

namespace {

// A known code and the start of its text, up to the full stop that ends the title. The explanation
// that follows is checked by shape and not by wording.
struct row {
    int32_t code;
    const char *title;
};

// Codes 10060 and 11001 are not listed because their texts do not have the shape of a title
// followed by an explanation; WholeTextRowsAndUnknownCodes compares them in full.
constexpr row rows[] = {
    {10004, "WSAEINTR: Interrupted function call."},
    {10013, "WSAEACCES: Permission denied."},
    {10014, "WSAEFAULT: Bad address."},
    {10022, "WSAEINVAL: Invalid argument."},
    {10024, "WSAEMFILE: Too many open files."},
    {10036, "WSAEINPROGRESS: Operation now in progress."},
    {10037, "WSAEALREADY: Operation already in progress."},
    {10038, "WSAENOTSOCK: Socket operation on non-socket."},
    {10039, "WSAEDESTADDRREQ: Destination address required."},
    {10040, "WSAEMSGSIZE: Message too long."},
    {10042, "WSAENOPROTOOPT: Bad protocol option."},
    {10043, "WSAEPROTONOSUPPORT: Protocol not supported."},
    {10045, "WSAEOPNOTSUPP: Operation not supported."},
    {10046, "WSAEPFNOSUPPORT: Protocol family not supported."},
    {10047, "WSAEAFNOSUPPORT: Address family not supported by protocol family."},
    {10048, "WSAEADDRINUSE: Address already in use."},
    {10049, "WSAEADDRNOTAVAIL: Cannot assign requested address."},
    {10050, "WSAENETDOWN: Network is down."},
    {10051, "WSAENETUNREACH: Network is unreachable."},
    {10053, "WSAECONNABORTED: Software caused connection abort."},
    {10054, "WSAECONNRESET: Connection reset by peer."},
    {10055, "WSAENOBUFS: No buffer space available."},
    {10056, "WSAEISCONN: Socket is already connected."},
    {10057, "WSAENOTCONN: Socket is not connected."},
    {10061, "WSAECONNREFUSED: Connection refused."},
    {10064, "WSAEHOSTDOWN: Host is down."},
    {10065, "WSAEHOSTUNREACH: No route to host."},
    {10067, "WSAEPROCLIM: Too many processes."},
};

}  // namespace

TEST(SocketErrorText, EachRowStartsWithItsTitleAndExplainsBriefly)
{
    for (const row &r : rows) {
        SCOPED_TRACE(r.code);
        std::string text = norv::socket_error_text(r.code);
        // Fatal, because substr on the next line throws if the text is shorter than the title.
        ASSERT_EQ(text.compare(0, std::strlen(r.title), r.title), 0) << text;
        std::string rest = text.substr(std::strlen(r.title));
        // The shortest rest that can pass is a blank, one character and a full stop. This also
        // makes sure that back() is not called on an empty string.
        ASSERT_GE(rest.size(), 3u);
        // The position of the first non-blank equals the number of leading blanks, and either one
        // or two are accepted.
        size_t blanks = rest.find_first_not_of(' ');
        EXPECT_TRUE(blanks == 1 || blanks == 2) << text;
        EXPECT_EQ(rest.back(), '.');
        size_t sentences = 0;
        // Sentences are counted by full stops, so an abbreviation with a stop inside an
        // explanation counts as one more.
        for (char c : rest)
            sentences += c == '.';
        EXPECT_GE(sentences, 1u);
        EXPECT_LE(sentences, 3u);
        EXPECT_LT(text.size(), norv::socket_error_text_limit);
    }
}

TEST(SocketErrorText, WholeTextRowsAndUnknownCodes)
{
    EXPECT_STREQ(norv::socket_error_text(10060), "WSATIMEOUT");
    EXPECT_STREQ(norv::socket_error_text(11001),
                 " WSAHOSTNOTFOUND: The specified host cannot be found.");
    // The codes lie outside the known ones on every side: zero and negative, below the first row,
    // in gaps such as 10035 and 10058, and above 11001. All of them share one fixed text.
    for (int32_t code : {0, -1, 10001, 10035, 10058, 10062, 11002, 10000 + 4 * 1000})
        EXPECT_STREQ(norv::socket_error_text(code), "(?)") << code;
}

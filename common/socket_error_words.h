/*
 * The few lower-case words for the common Winsock codes ("connection
 * refused"), shared as data by the library (socket_error_brief.cpp) and the
 * host kit (kit/client_error_text.c), so that both print the same words.
 * Plain C; each includer defines SOCKET_ERROR_WORD(code, text) for a row.
 */
SOCKET_ERROR_WORD(10004, "interrupted")
SOCKET_ERROR_WORD(10013, "permission denied")
SOCKET_ERROR_WORD(10022, "invalid argument")
SOCKET_ERROR_WORD(10024, "too many open sockets")
SOCKET_ERROR_WORD(10035, "operation would block")
SOCKET_ERROR_WORD(10038, "not a socket")
SOCKET_ERROR_WORD(10040, "message too long")
SOCKET_ERROR_WORD(10047, "address family not supported")
SOCKET_ERROR_WORD(10048, "address already in use")
SOCKET_ERROR_WORD(10049, "address not available")
SOCKET_ERROR_WORD(10050, "network is down")
SOCKET_ERROR_WORD(10051, "network unreachable")
SOCKET_ERROR_WORD(10053, "connection aborted")
SOCKET_ERROR_WORD(10054, "connection reset")
SOCKET_ERROR_WORD(10055, "no buffer space")
SOCKET_ERROR_WORD(10057, "not connected")
SOCKET_ERROR_WORD(10060, "timed out")
SOCKET_ERROR_WORD(10061, "connection refused")
SOCKET_ERROR_WORD(10064, "host is down")
SOCKET_ERROR_WORD(10065, "host unreachable")
SOCKET_ERROR_WORD(11001, "host not found")

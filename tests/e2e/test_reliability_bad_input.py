"""Hostile and broken input over real sockets: oversized and malformed
requests, odd queries and bodies, huge URLs, clients that stall, vanish or
idle by the hundred. The service answers what it can, refuses the rest, and
never stops serving the others."""

import select
import urllib.parse

import pytest

from service_process import (check_target, is_ok, note, post_bytes, read_reply, record_body, reset, send,
                             send_request, store_locked, store_rows, url_key, wait_for, wait_until_read)
from service_process import saved_file, service, services  # noqa: F401  (fixtures)

HEAD_LIMIT = 1024 * 1024
BAD_REQUEST = (400, b"400 Bad Request")
URL_REQUIRED = (400, b'{"error":"url required"}')
NEW = (200, b'{"exists":false,"status":"new"}')
OK = (200, b'{"status":"ok"}')
TOO_LARGE = (413, b"413 Payload Too Large")


# The last log line of a service that has done nothing since it became ready:
# the access line of its readiness probe.
READY_LINE_END = ' GET      "/check"'


def status_and_body(reply):
    return None if reply is None else (reply.status, reply.body)


@pytest.mark.parametrize("head", [
    pytest.param(b"GET /check?url=a HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + b"a" * HEAD_LIMIT + b"\r\n\r\n",
                 id="one long header"),
    pytest.param(b"GET /check?url=a HTTP/1.1\r\n" + b"".join(b"X-%d: %s\r\n" % (i, b"b" * 1000) for i in range(1100))
                 + b"\r\n", id="many headers"),
    pytest.param(b"GET /check?url=" + b"c" * HEAD_LIMIT + b" HTTP/1.1\r\n\r\n", id="long target"),
    pytest.param(b"GET /check?url=a HTTP/1.1\r\nX-Endless: " + b"d" * (4 * HEAD_LIMIT), id="a head that never ends"),
])
def test_heads_over_one_mebibyte_are_refused_by_the_server_itself(request, service, head):
    reply = service.raw(head)
    log = service.settled_log()
    note(request, "Bad input", "request heads over 1 MiB",
         "431 from the server itself, no access-log line, service still serving")
    assert status_and_body(reply) == (431, b"431 Request Header Fields Too Large")
    assert log.lines[-1].endswith(READY_LINE_END)


@pytest.mark.parametrize("data, expected", [
    pytest.param(b"GARBAGE\r\n\r\n", BAD_REQUEST, id="not a request line"),
    pytest.param(b"GET\r\n\r\n", BAD_REQUEST, id="method only"),
    pytest.param(b"GET /check?url=a HTTP/9.9\r\n\r\n", BAD_REQUEST, id="unknown version"),
    pytest.param(b"GET /check?url=a HTTP/1.1 extra\r\n\r\n", BAD_REQUEST, id="extra word"),
    pytest.param(b"GET /check?url=a b HTTP/1.1\r\n\r\n", BAD_REQUEST, id="blank in target"),
    pytest.param(b"GET /check?url=a\x00b HTTP/1.1\r\n\r\n", BAD_REQUEST, id="NUL in target"),
    pytest.param(b"GET check HTTP/1.1\r\n\r\n", BAD_REQUEST, id="relative target"),
    pytest.param(b"GET /%zz HTTP/1.1\r\n\r\n", BAD_REQUEST, id="bad escape in path"),
    pytest.param(b"GET / HTTP/1.1\r\nno colon here\r\n\r\n", BAD_REQUEST, id="header without colon"),
    pytest.param(b"GET / HTTP/1.1\r\nHost: a\rX: b\r\n\r\n", BAD_REQUEST, id="bare CR"),
    pytest.param(b"POST /record HTTP/1.1\r\nContent-Length: ten\r\n\r\n", BAD_REQUEST, id="bad Content-Length"),
    pytest.param(b"POST /record HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
                 BAD_REQUEST, id="two Content-Lengths"),
    pytest.param(b"POST /record HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
                 BAD_REQUEST, id="bad chunk size"),
    pytest.param(b"\r\n\r\n", BAD_REQUEST, id="blank lines"),
    pytest.param(b"POST /record HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % (64 << 30), TOO_LARGE,
                 id="body of 64 GiB announced"),
    pytest.param(b"POST /record HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n%x\r\n" % (33 << 20)
                 + b"x" * (33 << 20) + b"\r\n0\r\n\r\n", TOO_LARGE, id="chunked body of 33 MiB"),
    pytest.param(b'POST /record HTTP/1.1\r\nContent-Length: 60\r\n\r\n{"url":"https://img.example/cut-short.jpg"',
                 None, id="body cut short by the client"),
])
def test_malformed_requests_are_refused_by_the_server_itself(request, service, data, expected):
    reply = service.raw(data)
    log = service.settled_log()
    note(request, "Bad input", "malformed requests",
         "refused by the server itself (400, 413 for a body over 32 MiB, closed when cut short), "
         "no access-log line, nothing stored, service still serving")
    assert status_and_body(reply) == expected
    assert log.lines[-1].endswith(READY_LINE_END)
    assert store_rows(service.db_path) == []


KNOWN = "https://img.example/a b&c=d;e.jpg"


@pytest.mark.parametrize("query, expected", [
    pytest.param(b"url=" + urllib.parse.quote(KNOWN, safe="").encode(), "present", id="all escaped"),
    pytest.param(b"url=" + urllib.parse.quote_plus(KNOWN, safe=":/").encode(), "present", id="plus for blank"),
    pytest.param(b"url=%zz", URL_REQUIRED, id="bad escape"),
    pytest.param(b"url=abc%", URL_REQUIRED, id="escape cut short"),
    pytest.param(b"url=%zz&url=" + urllib.parse.quote(KNOWN, safe="").encode(), "present",
                 id="bad pair dropped, next one taken"),
    pytest.param(b"url=a;b", URL_REQUIRED, id="semicolon"),
    pytest.param(b"v=1;2&url=" + urllib.parse.quote(KNOWN, safe="").encode(), "present",
                 id="semicolon in another pair"),
    pytest.param(b"url=https://img.example/a%20b%26c%3Dd;e.jpg", URL_REQUIRED, id="unescaped semicolon in the URL"),
    pytest.param(b"url=%FF%FE%00", NEW, id="escaped invalid UTF-8 and NUL"),
    pytest.param(b"url=\xff\xfe\x80", NEW, id="raw invalid UTF-8"),
    pytest.param(b"url=%E2%82", NEW, id="cut UTF-8 sequence"),
    pytest.param(b"url=&url=" + urllib.parse.quote(KNOWN, safe="").encode(), URL_REQUIRED,
                 id="empty first value counts"),
])
def test_odd_queries(request, service, saved_file, query, expected):
    assert is_ok(service.record(KNOWN, "known.jpg", saved_file))
    reply = service.raw(b"GET /check?" + query + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    if expected == "present":
        expected = (200, b'{"exists":true,"id":1,"path":"%s","status":"present"}' % saved_file.encode())
    note(request, "Bad input", "odd /check queries",
         "bad pairs dropped, the first value taken, invalid UTF-8 keyed as sent; logged as received")
    assert status_and_body(reply) == expected
    # The access log shows the query as received, with bytes that are not
    # printable text escaped.
    service.access_line("GET", "/check?" + query.decode("utf-8", "backslashreplace"))
    assert len(store_rows(service.db_path)) == 1


def refused_body(message):
    return 400, b'{"error":"%s"}' % message.encode()


@pytest.mark.parametrize("body, expected, stored_url", [
    pytest.param(b"", refused_body("EOF"), None, id="empty"),
    pytest.param(b"null", OK, "", id="null"),
    pytest.param(b"true", refused_body("json: cannot unmarshal bool into value of type object"), None, id="bool"),
    pytest.param(b"12.5", refused_body("json: cannot unmarshal number into value of type object"), None, id="number"),
    pytest.param(b'"https://img.example/x.jpg"', refused_body("json: cannot unmarshal string into value of type object"),
                 None, id="string"),
    pytest.param(b'["https://img.example/x.jpg"]', refused_body("json: cannot unmarshal array into value of type object"),
                 None, id="array"),
    pytest.param(b"{}", OK, "", id="empty object"),
    pytest.param(b'{"url":1}', refused_body("json: cannot unmarshal number into field url of type string"), None,
                 id="number as url"),
    pytest.param(b'{"url":["a"]}', refused_body("json: cannot unmarshal array into field url of type string"), None,
                 id="array as url"),
    pytest.param(b'{"url":{"a":1}}', refused_body("json: cannot unmarshal object into field url of type string"), None,
                 id="object as url"),
    pytest.param(b'{"url":true}', refused_body("json: cannot unmarshal bool into field url of type string"), None,
                 id="bool as url"),
    pytest.param(b'{"url":null,"filepath":"/p.jpg"}', OK, "", id="null as url"),
    pytest.param(b'{"url":"https://img.example/x.jpg"', refused_body("unexpected EOF"), None, id="truncated"),
    pytest.param(b'{"url":"https://img.exa', refused_body("unexpected EOF"), None, id="truncated in a string"),
    pytest.param(b'{"url":"a",}', refused_body("invalid character '}' looking for beginning of object key string"),
                 None, id="trailing comma"),
    pytest.param(b'{"url":"a\x01"}', refused_body("invalid character '\\\\x01' in string literal"), None,
                 id="control character"),
    pytest.param(b"[" * 100000, refused_body("exceeded max depth"), None, id="100000 nested arrays"),
    pytest.param(b'{"x":' + b"[" * 100000 + b"]" * 100000 + b',"url":"deep"}', refused_body("exceeded max depth"), None,
                 id="deep value of another member"),
    pytest.param(b'{"url":"https://img.example/\xff\xfe.jpg"}', OK, "https://img.example/\ufffd\ufffd.jpg",
                 id="invalid UTF-8"),
    pytest.param(b'{"url":"https://img.example/\xed\xa0\x80.jpg"}', OK, "https://img.example/\ufffd\ufffd\ufffd.jpg",
                 id="encoded surrogate"),
    pytest.param(b'{"url":"\\ud800.jpg"}', OK, "\ufffd.jpg", id="lone surrogate escape"),
    pytest.param(b'{"url":"a\\u0000b"}', OK, "a\x00b", id="escaped NUL"),
    pytest.param(b'{"url":"first"} {"url":"second"}', OK, "first", id="two values"),
    pytest.param(b'{"url":"first"} garbage', OK, "first", id="garbage after the value"),
])
def test_bodies_of_every_kind(request, service, body, expected, stored_url):
    reply = service.raw(post_bytes(body))
    rows = store_rows(service.db_path)
    note(request, "Bad input", "POST /record bodies of every JSON kind",
         "400 with the decoder's message and nothing stored, or \"ok\" and stored as decoded "
         "(invalid UTF-8 as U+FFFD)")
    assert status_and_body(reply) == expected
    assert [row["url"] for row in rows] == ([] if stored_url is None else [stored_url])
    for row in rows:
        assert row["url_md5"] == url_key(row["url"])


@pytest.mark.parametrize("url", [
    pytest.param("https://img.example/" + "\u732b\u00e9/" * 17000, id="100 KB of non-ASCII"),
    pytest.param("https://img.example/" + "a" * (HEAD_LIMIT - 1000), id="1 MiB minus 1000 bytes, in a 1 MiB head"),
])
def test_very_long_urls_are_stored_and_found(request, service, saved_file, url):
    recorded = service.record(url, "long.jpg", saved_file)
    found = service.check(url)
    rows = store_rows(service.db_path)
    note(request, "Bad input", "very long URLs", "stored whole and found by /check")
    assert is_ok(recorded)
    assert found.json() == {"exists": True, "id": 1, "path": saved_file, "status": "present"}
    assert [row["url"] for row in rows] == [url]
    assert rows[0]["url_md5"] == url_key(url)


def unanswered(sock):
    return not select.select([sock], [], [], 0)[0]


STALLED_BODY = record_body("https://img.example/stalled.jpg", "stalled.jpg", "/pictures/stalled.jpg")


@pytest.mark.parametrize("first, rest, expected", [
    pytest.param(b"GET /check?url=stal", b"led HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", NEW, id="in the request line"),
    pytest.param(b"GET /check?url=stalled HTTP/1.1\r\nHost: 127.0", b".0.1\r\n\r\n", NEW, id="in the head"),
    pytest.param(post_bytes(STALLED_BODY)[:-10], post_bytes(STALLED_BODY)[-10:], OK, id="in the body"),
])
def test_stalled_clients_do_not_hold_up_others(request, service, saved_file, first, rest, expected):
    stalled = [send_request(service.port, first) for _ in range(8)]
    for sock in stalled:
        wait_until_read(service.port, sock)
    served = []
    connection = service.connection()
    for i in range(20):
        url = "https://img.example/meanwhile-%d.jpg" % i
        served.append(send(connection, "POST", "/record", record_body(url, "m.jpg", saved_file)))
        served.append(service.check(url))
    connection.close()
    still_waiting = all(unanswered(sock) for sock in stalled)
    finished = []
    for sock in stalled:
        sock.sendall(rest)
        finished.append(status_and_body(read_reply(sock)))
        sock.close()

    note(request, "Bad input", "8 clients stalling half-way through a request while 40 other requests come",
         "the others answered at once; the stalled ones answered once they go on")
    assert all(reply.status == 200 for reply in served)
    assert still_waiting
    assert finished == [expected] * len(stalled)


def test_client_gone_before_its_reply(request, service, saved_file):
    url = "https://img.example/nobody-waits.jpg"
    # The lock keeps the reply back until the client has reset its connection.
    with store_locked(service.db_path, "IMMEDIATE"):
        sock = send_request(service.port, post_bytes(record_body(url, "gone.jpg", saved_file)))
        wait_until_read(service.port, sock)
        client_port = sock.getsockname()[1]
        reset(sock)

    def error_line():
        lines = service.log().lines
        for index, line in enumerate(lines[1:], 1):
            if line.startswith("Error #01: ") and '"/record"' in lines[index - 1]:
                return lines[index - 1], line
        return None

    access_line, error = wait_for(error_line, "the access-log line of the lost reply")
    after = service.check(url)
    note(request, "Bad input", "client resets its connection before its POST is answered",
         "access-log line followed by \"Error #01: write tcp ...\"; the record kept; service still serving")
    assert " | 200 | " in access_line
    prefix = "Error #01: write tcp 127.0.0.1:%d->127.0.0.1:%d: write: " % (service.port, client_port)
    assert error in (prefix + "connection reset by peer", prefix + "broken pipe")
    assert after.json() == {"exists": True, "id": 1, "path": saved_file, "status": "present"}


def test_hundreds_of_idle_connections(request, service, saved_file):
    count = 400
    idle = []
    try:
        for i in range(count):
            connection = service.connection()
            assert send(connection, "GET", check_target("https://img.example/idle-%d.jpg" % i)).status == 200
            idle.append(connection)
        # All of them stay open, idle, while new clients come and go.
        fresh = []
        for i in range(20):
            url = "https://img.example/fresh-%d.jpg" % i
            fresh += [service.record(url, "fresh.jpg", saved_file), service.check(url)]
        again = [send(connection, "GET", "/check?url=again").status for connection in idle]
        service.stop()
    finally:
        for connection in idle:
            connection.close()

    note(request, "Bad input", "%d idle kept-alive connections" % count,
         "new clients answered meanwhile; each idle one answered again; stop not held up by them")
    assert all(reply.status == 200 for reply in fresh)
    assert again == [200] * count
    assert "Server forced to shutdown" not in service.output()
